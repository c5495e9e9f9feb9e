// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

/**
 * The directory box keeps its items in alphabetical order itself, ignoring
 * case under the user's locale: adds text at its sorted place, returns the index.
 * The selection stays as it was (an empty box would select the newcomer itself).
 */
int addSortedItem(QComboBox* combo, const QString& text);

/**
 * Adds all texts at once, each at its sorted place as addSortedItem would put
 * it one after the other (equal texts in the order given, after equal items
 * already there), but sorted once: filling the box costs n log n, not n².
 */
void addSortedItems(QComboBox* combo, QStringList texts);

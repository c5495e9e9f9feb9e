#pragma once

#include <QString>

class QComboBox;

/**
 * The directory box keeps its items in alphabetical order itself, ignoring
 * case under the user's locale: adds text at its sorted place, returns the index.
 * The selection stays as it was (an empty box would select the newcomer itself).
 */
int addSortedItem(QComboBox* combo, const QString& text);

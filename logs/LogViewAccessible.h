// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAccessible>
#include <QtGlobal>
#include <algorithm>
#include <climits>

class QObject;
class QString;

/**
 * What a screen reader sees of a log view: a read-only, multi-line text with
 * the lines, the caret and the selection. The factory Qt asks for a widget's
 * accessible interface; it answers for a LogView only.
 */
QAccessibleInterface* logViewAccessible(const QString& className, QObject* object);

/** An offset in the log's text as the accessibility interfaces take it, which count in int. */
inline int accessibleOffset(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <functional>

/** Where the program reads the local time; tests put a time of their own in its place. */
class Clock final {
public:
    /** The current local date and time. */
    static QDateTime now();
    /** Seconds since the epoch of now(), cheap to ask: callers cache what they derive from now(). */
    static qint64 seconds();
    /** Tests give the time; an empty source restores the system clock. */
    static void setSource(std::function<QDateTime()> source);
};

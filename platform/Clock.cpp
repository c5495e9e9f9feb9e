// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Clock.h"

#include <ctime>

namespace {
std::function<QDateTime()>& source()
{
    // Built on the first call, so static initialisers in other files can already use it.
    static std::function<QDateTime()> instance;
    return instance;
}
} // namespace

QDateTime Clock::now()
{
    if (source())
        return source()();
    return QDateTime::currentDateTime();
}

qint64 Clock::seconds()
{
    // The same source as now() is asked, so a test's time moves both together.
    if (source())
        return source()().toSecsSinceEpoch();
    return qint64(std::time(nullptr));
}

void Clock::setSource(std::function<QDateTime()> s)
{
    source() = std::move(s);
}

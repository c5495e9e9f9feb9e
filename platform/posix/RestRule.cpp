// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/RestRule.h"

#include <atomic>
#include <climits>

namespace {

// The fixed time in nanoseconds, or LLONG_MIN for the system clock. An atomic
// rather than a function: the sweep reads it on its own thread.
std::atomic<long long>& fixedNow()
{
    static std::atomic<long long> instance {LLONG_MIN};
    return instance;
}

} // namespace

WallTime RestClock::now()
{
    const long long fixed = fixedNow().load(std::memory_order_relaxed);
    if (fixed != LLONG_MIN)
        return WallTime(fixed);
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return wallTime(t);
}

void RestClock::fix(std::optional<WallTime> at)
{
    fixedNow().store(at ? static_cast<long long>(at->count()) : LLONG_MIN, std::memory_order_relaxed);
}

Rest restOf(WallTime changed, WallTime now)
{
    return restOf(changed, now, restPeriod);
}

Rest restOf(WallTime changed, WallTime now, std::chrono::nanoseconds period)
{
    // Ahead by more than the short rest: the clock was set back, whatever the period.
    if (changed > now + restPeriod)
        return {};
    const WallTime ends = changed + period;
    if (now >= ends)
        return {};
    return {false, ends};
}

int restTimerDelay(WallTime end, WallTime now)
{
    // A few milliseconds past the end, so that the look after it sees the rest over.
    constexpr std::chrono::milliseconds margin {5};
    if (end <= now)
        return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(end - now) + margin;
    return wait.count() > INT_MAX ? INT_MAX : int(wait.count());
}

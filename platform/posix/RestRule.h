// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <sys/stat.h>

// An entry is moved only once its status has not changed for restPeriod: a
// download paused between two attempts, or a folder filled one file after
// another, is closed in the gaps, so a lease alone would let it go half done.

/** A time on the clock that stamps st_ctim (CLOCK_REALTIME), as nanoseconds since the epoch. */
using WallTime = std::chrono::nanoseconds;

/** How long an entry's status must stay unchanged before it is moved. */
inline constexpr std::chrono::seconds restPeriod {2};

/** "Now" for the rest rule. Tests fix it; safe to read on the sweep's thread while a test sets it. */
class RestClock final {
public:
    /** CLOCK_REALTIME, or the time a test fixed. */
    static WallTime now();
    /** Tests: fixes now() at the given time; nullopt gives the system clock back. */
    static void fix(std::optional<WallTime> at);
};

/** A timespec (st_ctim, clock_gettime) as a WallTime. */
constexpr WallTime wallTime(const timespec& t)
{
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

/** Whether an entry rests, and if not, when its rest ends. */
struct Rest {
    bool rests = true;
    /** changed + the rest period; the time to look again when !rests. */
    WallTime ends {};
};

/**
 * The rest of an entry whose status last changed at `changed` (its st_ctim; for
 * a folder the newest of its tree): it rests once restPeriod has passed. A
 * change stamped further ahead than restPeriod counts as resting: the clock was
 * set back since, and waiting for it to catch up could hold a file for hours.
 */
Rest restOf(WallTime changed, WallTime now);
/** The same for an entry that must stay unchanged for `period` (see Completion.h for who waits how long). */
Rest restOf(WallTime changed, WallTime now, std::chrono::nanoseconds period);

inline Rest restOf(const struct stat& st, WallTime now)
{
    return restOf(wallTime(st.st_ctim), now);
}

/** The newest status change over a walk's stat results (the tree walk of a folder move, see TreeLeases): feed it every entry of a tree, the top folder too. */
class NewestChange final {
public:
    void see(const struct stat& st) { see(wallTime(st.st_ctim)); }
    void see(WallTime changed)
    {
        if (!m_any || changed > m_newest)
            m_newest = changed;
        m_any = true;
    }
    bool any() const { return m_any; }
    WallTime newest() const { return m_newest; }

private:
    WallTime m_newest {};
    bool m_any = false;
};

/** The earliest rest end reported during a sweep: one single-shot timer is armed to it, none while nothing rests. */
class RestEnds final {
public:
    void add(WallTime end)
    {
        if (!m_earliest || end < *m_earliest)
            m_earliest = end;
    }
    void add(const Rest& rest)
    {
        if (!rest.rests)
            add(rest.ends);
    }
    std::optional<WallTime> earliest() const { return m_earliest; }
    void clear() { m_earliest.reset(); }

private:
    std::optional<WallTime> m_earliest;
};

/**
 * Milliseconds a single-shot timer started at `now` waits so that it fires
 * after `end`: rounded up, plus a small margin, at least 0. A timer that
 * fires early anyway only finds the entry resting a moment later.
 */
int restTimerDelay(WallTime end, WallTime now);

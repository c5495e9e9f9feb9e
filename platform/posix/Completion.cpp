// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/Completion.h"

#include <algorithm>
#include <ctime>

namespace {

// Enough for every download and unpacking under way; past it, the oldest go.
constexpr size_t keptEntries = 4096;

// Names the wait, for the logging category (tavrel.fs).
constexpr const char* restingWhole = "resting: arrived whole, 2 s";
constexpr const char* restingQuiet = "resting: written in place, 30 s of quiet";
constexpr const char* restingPaused = "resting: its writer came back after a pause, three times the longest pause";

} // namespace

CompletionEvidence& CompletionEvidence::shared()
{
    static CompletionEvidence instance;
    return instance;
}

void CompletionEvidence::arrivedWhole(EntryKey key, WallTime changed)
{
    const std::lock_guard lock(m_mutex);
    m_added.fetch_add(1, std::memory_order_release);
    State& state = m_states[key];
    state.wholeAt = changed;
    state.unfinished = false;
}

void CompletionEvidence::arrivedUnfinished(EntryKey key)
{
    const std::lock_guard lock(m_mutex);
    m_added.fetch_add(1, std::memory_order_release);
    State& state = m_states[key];
    state.wholeAt.reset();
    state.unfinished = true;
}

Completion CompletionEvidence::judge(const struct stat& st, WallTime now)
{
    const WallTime changed = wallTime(st.st_ctim);
    const bool setBack = wallTime(st.st_mtim) + timeSetBack <= changed;
    const std::lock_guard lock(m_mutex);
    m_added.fetch_add(1, std::memory_order_release);
    trim(now);
    return judgeLocked(m_states[entryKeyOf(st)], changed, setBack, now);
}

CompletionEvidence::BeforeMove CompletionEvidence::judgeBeforeMove(const struct stat& st, WallTime now)
{
    BeforeMove before;
    before.key = entryKeyOf(st);
    before.changed = wallTime(st.st_ctim);
    before.setBack = wallTime(st.st_mtim) + timeSetBack <= before.changed;
    before.now = now;
    const std::lock_guard lock(m_mutex);
    trim(now);
    if (const auto known = m_states.find(before.key); known != m_states.end()) {
        before.judged = judgeLocked(known->second, before.changed, before.setBack, now);
        return before;
    }
    State fresh;
    before.judged = judgeLocked(fresh, before.changed, before.setBack, now);
    if (!before.judged.rest.rests) {
        m_added.fetch_add(1, std::memory_order_release);
        m_states.emplace(before.key, fresh);
        return before;
    }
    before.remembered = false;
    before.added = m_added.load(std::memory_order_relaxed);
    return before;
}

void CompletionEvidence::afterMove(const BeforeMove& before, std::optional<EntryKey> moved)
{
    if (moved && *moved == before.key) {
        // Nothing added since a look that found nothing: nothing to forget.
        if (!before.remembered && m_added.load(std::memory_order_acquire) == before.added)
            return;
        forget(*moved);
        return;
    }
    // Not moved, or a copy under another inode: what judge would have kept stays.
    if (!before.remembered) {
        const std::lock_guard lock(m_mutex);
        m_added.fetch_add(1, std::memory_order_release);
        judgeLocked(m_states[before.key], before.changed, before.setBack, before.now);
    }
    if (moved)
        forget(*moved);
}

Completion CompletionEvidence::judgeFolder(const struct stat& st, WallTime treeChanged, WallTime now)
{
    // A folder's times say nothing of what is still created in its tree: only a notice is evidence.
    const std::lock_guard lock(m_mutex);
    m_added.fetch_add(1, std::memory_order_release);
    trim(now);
    return judgeLocked(m_states[entryKeyOf(st)], std::max(treeChanged, wallTime(st.st_ctim)), false, now);
}

Completion CompletionEvidence::judgeLocked(State& state, WallTime changed, bool timeSetBackSeen, WallTime now)
{
    // Seen again with a newer change: its writer came back, after at most this
    // long. Longer than any wait, it was judged whole then: another file now.
    if (state.seen && changed > state.lastChange) {
        const WallTime pause = changed - state.lastChange;
        state.longestPause = pause > WallTime(longestWait) ? WallTime {} : std::max(state.longestPause, pause);
    }
    if (!state.seen || changed > state.lastChange)
        state.lastChange = changed;
    state.seen = true;
    if (state.wholeAt && changed > *state.wholeAt) {
        state.wholeAt.reset(); // written again since it arrived
        state.unfinished = false;
    }

    Completion judged;
    judged.whole = state.wholeAt.has_value() || (timeSetBackSeen && !state.unfinished);
    std::chrono::nanoseconds period = restPeriod;
    judged.reason = restingWhole;
    if (!judged.whole) {
        period = quietPeriod;
        judged.reason = restingQuiet;
        const std::chrono::nanoseconds paused = pauseFactor * state.longestPause;
        if (paused > period) {
            period = std::min<std::chrono::nanoseconds>(paused, longestWait);
            judged.reason = restingPaused;
        }
    }
    judged.rest = restOf(changed, now, period);
    return judged;
}

void CompletionEvidence::trim(WallTime now)
{
    if (m_states.size() < keptEntries)
        return;
    // What has been quiet for longer than any wait has been judged for the last time.
    std::erase_if(m_states, [now](const auto& entry) { return entry.second.lastChange + longestWait < now; });
    if (m_states.size() >= keptEntries)
        m_states.clear(); // at worst a writer's pauses are learnt anew
}

CompletionEvidence::MarkersSeen CompletionEvidence::markersSeen(EntryKey folder) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_markers.find(folder);
    return found == m_markers.end() ? MarkersSeen {} : found->second;
}

void CompletionEvidence::setMarkersSeen(EntryKey folder, MarkersSeen seen)
{
    const std::lock_guard lock(m_mutex);
    if (seen.renamedWhenDone.empty() && seen.held.empty())
        m_markers.erase(folder);
    else if (m_markers.size() < keptEntries || m_markers.count(folder))
        m_markers[folder] = std::move(seen);
    m_foldersWithMarkers.store(m_markers.size(), std::memory_order_relaxed);
}

void CompletionEvidence::markerWent(EntryKey key)
{
    // Whole as of now: a write after this listing makes it a write in place again.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    arrivedWhole(key, wallTime(now));
}

void CompletionEvidence::forget(EntryKey key)
{
    const std::lock_guard lock(m_mutex);
    m_states.erase(key);
}

void CompletionEvidence::clear()
{
    const std::lock_guard lock(m_mutex);
    m_states.clear();
    m_markers.clear();
    m_foldersWithMarkers.store(0, std::memory_order_relaxed);
}

size_t CompletionEvidence::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_states.size();
}

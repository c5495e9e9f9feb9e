// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/FileSystem.h"
#include "platform/posix/RestRule.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

// Closed is not done, and quiet for a moment is not done either: wget waits up
// to 10 s between two tries with its file closed, curl in a retry loop as long
// as the loop sleeps, a torrent client between two pieces. An entry moves
// after the short rest only with evidence that its writer is done; without, it
// waits for a quiet time longer than such pauses.

/** How long an entry written in place, without evidence that it is whole, must stay unchanged. */
inline constexpr std::chrono::seconds quietPeriod {30};

/** A writer seen to come back after a pause: its file then waits this many times its longest pause. */
inline constexpr int pauseFactor = 3;

/** The longest wait any entry is given, however long its writer paused. */
inline constexpr std::chrono::minutes longestWait {10};

/**
 * Its modification time stands at least this far before its status change:
 * something other than a write came last (a rename from elsewhere, the writer
 * setting the time back as wget and curl -R do after the last write). A
 * rename right after the last write may carry the same time: notices tell.
 */
inline constexpr std::chrono::seconds timeSetBack {1};

/** How an entry's rest was judged: what the rest check and the logging category say. */
struct Completion {
    Rest rest;
    /** True: evidence that it is whole, the short rest; false: the quiet time (or longer). */
    bool whole = false;
    /** Why it waits, when it does: names the wait. */
    const char* reason = nullptr;
};

/**
 * What is known of entries that may still be written, by device and inode:
 * the notices' evidence (arrived by a rename, its marker went) and, per
 * entry the rest check has met, its last change and its writer's longest
 * pause. Memory only; safe from any thread (the notices come on the window
 * thread, the rest check runs on the sweep's).
 */
class CompletionEvidence final {
public:
    /** The one the file system and the notices share. */
    static CompletionEvidence& shared();

    /** Notices: the entry arrived whole (renamed in, its marker went); changed: its status change then. */
    void arrivedWhole(EntryKey key, WallTime changed);
    /** Notices: a copy's temporary was renamed into the entry, which says nothing about it being whole. */
    void arrivedUnfinished(EntryKey key);

    /**
     * The rest of a file (st from fstat under the lease) or a folder (st its
     * own status, treeChanged the newest status change over its tree).
     * Remembers the change for the next look.
     */
    Completion judge(const struct stat& st, WallTime now);
    Completion judgeFolder(const struct stat& st, WallTime treeChanged, WallTime now);

    /**
     * judge for a file that moves at once when it rests: a file met for the
     * first time whose rest is over is remembered only should its move not
     * come (see afterMove), so that most moves neither add nor take away.
     */
    struct BeforeMove {
        Completion judged;
        EntryKey key;
        bool remembered = true;
        // Not remembered: what remembering it takes, and how many were added before.
        WallTime changed {}, now {};
        bool setBack = false;
        std::uint64_t added = 0;
    };
    BeforeMove judgeBeforeMove(const struct stat& st, WallTime now);
    /** The move judged: moved, the key it arrived under (as forget); what judge would have kept stays otherwise. */
    void afterMove(const BeforeMove& before, std::optional<EntryKey> moved);

    /**
     * What a folder's listing showed of markers, for the next listing of it
     * to tell, without notices, that a marker went: a download's marker
     * renamed to its final name (the same inode under another name), or the
     * marker gone that held a file by its name.
     */
    struct MarkersSeen {
        std::vector<ino_t> renamedWhenDone; // download markers: renamed into the file once it is whole
        std::vector<std::string> held;      // names held by a download's marker or a lock
    };
    /** Whether any folder's last listing held a marker: else a listing needs not ask. */
    bool anyMarkersSeen() const { return m_foldersWithMarkers.load(std::memory_order_relaxed) > 0; }
    /** The markers the folder's last listing showed; empty when none. */
    MarkersSeen markersSeen(EntryKey folder) const;
    /** The markers this listing of the folder shows (none: forgets the folder). */
    void setMarkersSeen(EntryKey folder, MarkersSeen seen);
    /** A listing: the entry is whole as of now, its marker gone since the last listing. */
    void markerWent(EntryKey key);

    /** The entry has moved away: its inode may come back as another file's. */
    void forget(EntryKey key);

    /** Tests: forgets everything. */
    void clear();
    size_t size() const;

private:
    struct State {
        WallTime lastChange {};
        WallTime longestPause {};
        std::optional<WallTime> wholeAt; // evidence, while nothing changed after it
        bool unfinished = false;
        bool seen = false;
    };

    Completion judgeLocked(State& state, WallTime changed, bool timeSetBackSeen, WallTime now);
    void trim(WallTime now);

    mutable std::mutex m_mutex;
    std::unordered_map<EntryKey, State, EntryKeyHash> m_states;
    std::atomic<std::uint64_t> m_added = 0; // bumped, under the lock, by whatever may add to m_states
    std::unordered_map<EntryKey, MarkersSeen, EntryKeyHash> m_markers; // folders whose last listing held a marker
    std::atomic<size_t> m_foldersWithMarkers = 0;
};

/** Device and inode of a status. */
inline EntryKey entryKeyOf(const struct stat& st)
{
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

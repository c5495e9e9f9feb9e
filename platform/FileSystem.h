// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

/**
 * The start of every hidden name that the mover makes itself. Searches never
 * return such names and moves never take them.
 *
 * A copy across file systems has no name until it is whole (an unnamed file,
 * linked under its final name); only on a file system that cannot make one
 * is it written as prefix + 16 random hex digits, locked (flock) while
 * written. A source is set aside for a moment into a folder of ours, prefix +
 * "aside-" + 16 random hex digits, locked while in use. A crash can leave
 * either behind: a leftover whose lock is free, owned by the user, is deleted
 * (a copy: never the only one) or put back (what was set aside) by recover()
 * and by later searches of its folder. A move killed after its file took its
 * final name is finished there instead, when the record it left in that
 * folder shows the target to be its whole copy of the source. Names of any
 * other shape are never touched, whatever their start.
 */
inline constexpr std::string_view partialCopyPrefix = ".tavrel-part-";

/** What a move does when the name it is to take is in use. */
enum class OnClash {
    Fail,     ///< the move fails: nothing is ever replaced
    KeepBoth, ///< the entry takes the first free keepBothName(name, 1), (2), ...; nothing is ever replaced
};

/** The longest name, in bytes, that Linux's file systems take (NAME_MAX): numbered names are fitted to it. */
inline constexpr size_t maxNameBytes = 255;

/**
 * The name an entry takes when name is taken, number 1, 2, ...: before the
 * last extension, so that the entry still fits the rule that moved it
 * ("a.tar.gz" -> "a.tar (1).gz", "notes" -> "notes (1)"); a leading dot
 * belongs to the name (".bashrc" -> ".bashrc (1)"). A numbered name longer
 * than limit bytes is made to fit by shortening the part before the number
 * (never inside a UTF-8 character), the number and extension kept; an
 * extension too long to keep is shortened with the rest. 0: name itself.
 * The one maker of numbered names: what a move claims, what the log says,
 * what a set-aside entry goes back under.
 */
inline std::string keepBothName(std::string_view name, unsigned number, size_t limit = maxNameBytes)
{
    if (number == 0)
        return std::string(name);
    const std::string suffix = " (" + std::to_string(number) + ")";
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot + suffix.size() > limit)
        dot = name.size();
    std::string_view stem = name.substr(0, dot);
    const size_t room = limit > suffix.size() + (name.size() - dot) ? limit - suffix.size() - (name.size() - dot) : 0;
    if (stem.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut; // a continuation byte: the character starts before it
        stem = stem.substr(0, cut);
    }
    std::string result;
    result.reserve(stem.size() + suffix.size() + name.size() - dot);
    result.append(stem).append(suffix).append(name.substr(dot));
    return result;
}

/** The most numbered names a keep-both claim tries after the name itself. */
inline constexpr unsigned keepBothTries = 9999;

/** MoveOutcome::cause of a move whose target folder was deleted while the move held it open. */
inline constexpr const char* targetFolderGone = "target folder gone";

/** MoveOutcome::cause of a move into the folder the entry is in, under its own name: it is there already. */
inline constexpr const char* alreadyInTarget = "already in the target folder";

/** What became of one move. */
enum class MoveResult {
    Moved,     ///< the entry has its new path
    Failed,    ///< it could not be moved (the target name is taken, no space, ...)
    LeftAlone, ///< in use: being written or replaced meanwhile, changed too recently, a partial download or its placeholder; moves later
    Stopped,   ///< the stop flag was set during the move; the source is untouched
};

/**
 * What tells later that a name still holds the entry a move put there: the
 * device and inode, and for anything but a folder also the size and the
 * modification time. Not known: the file system could not tell.
 */
struct EntryIdentity {
    bool known = false;
    bool folder = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
};

/** True when now is still the entry then: a folder by device and inode (its size and time follow what it holds), anything else also by size and modification time. */
inline bool sameEntry(const EntryIdentity& then, const EntryIdentity& now)
{
    if (!then.known || !now.known || then.folder != now.folder || then.device != now.device
        || then.inode != now.inode)
        return false;
    return then.folder
        || (then.size == now.size && then.modifiedSeconds == now.modifiedSeconds
            && then.modifiedNanoseconds == now.modifiedNanoseconds);
}

/** Where an entry is, whatever path spells it: its device and inode. */
struct EntryKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const EntryKey&, const EntryKey&) = default;
};

struct EntryKeyHash {
    size_t operator()(const EntryKey& key) const
    {
        return std::hash<std::uint64_t>()(key.inode * 0x9e3779b97f4a7c15ULL ^ key.device);
    }
};

using EntryKeySet = std::unordered_set<EntryKey, EntryKeyHash>;

/**
 * What became of one move, and what a caller needs of it afterwards.
 * Cheap to pass around: no strings, the cause is a literal.
 */
struct MoveOutcome {
    MoveResult result = MoveResult::Failed;
    /**
     * Moved: the entry as it arrived at its target (across file systems the
     * copy); not known where the file system does not tell.
     */
    EntryIdentity arrived;
    /** errno of the call that failed; 0 when none did (moved, stopped, or left alone by its name). */
    int error = 0;
    /**
     * Not moved: the call that failed ("renameat2", "openat", ...) or why the
     * entry was left alone ("partial download", ...); null when moved.
     */
    const char* cause = nullptr;
    /**
     * Moved: 0 when the entry took its own name; n when that was taken and
     * it arrived as keepBothName(name, n) (OnClash::KeepBoth).
     */
    unsigned keptBoth = 0;
    /**
     * Left alone only because the entry (for a folder, its tree) changed too
     * recently: when its rest ends, on CLOCK_REALTIME (see RestRule.h); zero otherwise.
     */
    std::chrono::nanoseconds restEnds {0};
};

/**
 * A flag that another thread may set to end a move across file systems
 * early: the copy stops at its next chunk, its temporary file is removed, the
 * source stays untouched and the move gives MoveResult::Stopped. Passed with
 * each call and read only during it; null: never stopped.
 */
using StopFlag = const std::atomic<bool>*;

/**
 * The moves back of one job (an undo, a put back): each as
 * FileSystem::moveBack, but what a move back needs of a folder (its
 * descriptor, the locked aside folder) is made once for the job, not once
 * per file. Set aside entries a crash leaves are recovered as moveBack's are.
 */
class MoveBackRun {
public:
    virtual ~MoveBackRun() = default;
    virtual MoveOutcome moveBack(const std::string& current, const std::string& original,
                                 const EntryIdentity& expected, StopFlag stop) = 0;
};

/** One directory search: the entries of a folder whose names fit a pattern. */
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;

    /**
     * Steps to the next matching entry (the first call to the first one);
     * false when none is left. Every kind of entry counts, hidden ones
     * included; "." and ".." and the mover's own hidden names are never
     * returned. The names are those the folder held when the search began.
     */
    virtual bool next() = 0;

    /** The current entry's name: raw bytes, valid until the next call of next(). */
    virtual std::string_view name() const = 0;

    /** The index of the first pattern of the search that the current entry fits (0 for a single pattern). */
    virtual size_t patternIndex() const { return 0; }

    /**
     * Moves the current entry to targetFolder + separator + name(), never
     * replacing an existing entry.
     *
     * A regular file that another process holds open for writing, and a
     * browser's empty placeholder beside its partial download, are left alone.
     * A folder moves only when no regular file in its tree is open for
     * writing; a tree that cannot be tested fully fails. An entry whose
     * status changed less than restPeriod ago (a folder: any entry of its
     * tree) is left alone with its rest end (see RestRule.h): a download
     * paused between two tries is closed in the gap.
     *
     * Across file systems only a regular file moves, and only one whose use
     * can be tested and whose folder lets it be removed afterwards: it is
     * copied (sparse, with mode, times, its access list and `user.` extended
     * attributes; a target that cannot hold the access list fails the move)
     * when the target has room for it, and the source name is removed only
     * while it still names the file that was copied. A writer that opens the
     * file meanwhile ends the copy at its next chunk (left alone). A crash at
     * any moment leaves the file whole at the source or the target. stop (see
     * StopFlag) ends such a copy early.
     *
     * knownFailure: the entry could not be moved before; a target name that
     * is still taken then fails the move at once, before anything else is
     * tried (unless onClash keeps both). onClash KeepBoth: a taken name goes
     * on to the first free keepBothName(name(), n), each claimed by a call
     * that never replaces, so that two movers never take one name
     * (MoveOutcome::keptBoth says which).
     */
    virtual MoveOutcome moveTo(const std::string& targetFolder, bool knownFailure, StopFlag stop,
                               OnClash onClash = OnClash::Fail) = 0;

    /**
     * Moves the current entry as moveTo does, but to targetFolder + separator
     * + targetName. Failed where the file system cannot.
     */
    virtual MoveOutcome moveToName(const std::string& targetFolder, const std::string& targetName, bool knownFailure,
                                   StopFlag stop, OnClash onClash = OnClash::Fail)
    {
        (void)targetFolder, (void)targetName, (void)knownFailure, (void)stop, (void)onClash;
        return MoveOutcome{};
    }

    /** The current entry's inode as the listing gives it; 0: not known. */
    virtual std::uint64_t listedInode() const { return 0; }

    /** 1: the listing says the current entry is a folder; 0: it is not; -1: it does not say. */
    virtual int listedAsFolder() const { return -1; }

    /** What a rule beyond the name asks of the current entry (one lstat); false when not known. */
    struct Status {
        bool folder = false;
        bool regular = false;
        std::chrono::nanoseconds changed {0}; ///< st_ctim: written or arrived, whichever was last
        std::int64_t modifiedSeconds = 0;     ///< st_mtim
    };
    virtual bool status(Status& out) { (void)out; return false; }

    /** Up to bytes of the current entry's content when it is a regular file; empty otherwise. Never blocks. */
    virtual std::string head(size_t bytes) { (void)bytes; return {}; }

    /**
     * What moveTo would do now, moving nothing: every test of the move made
     * (a lease is taken and let go), the target's name looked up. A move
     * that would go through gives Moved with its keptBoth and no arrival.
     * Looks since FileSystem::forgetLooks count as done: a name an earlier
     * look would take is taken, one it would leave is free. folderMadeFirst:
     * a targetFolder that is missing would be made for the entry.
     * By default nothing can be told: Failed, "cannot be looked at".
     */
    virtual MoveOutcome lookAt(const std::string& targetFolder, bool knownFailure, OnClash onClash = OnClash::Fail,
                               bool folderMadeFirst = false)
    {
        (void)targetFolder;
        (void)knownFailure;
        (void)onClash;
        (void)folderMadeFirst;
        MoveOutcome outcome;
        outcome.cause = "cannot be looked at";
        return outcome;
    }

    /**
     * The current entry's device and inode, to tell whether it is a given
     * folder. Only a folder (or an entry whose kind the listing does not
     * tell) costs a stat: a mount point shows another inode in the listing.
     * False when not known; key is then unchanged.
     */
    virtual bool key(EntryKey& key) { (void)key; return false; }

    /** False when the listing tells that the current entry is no folder (a file, a link ...). */
    virtual bool mayBeFolder() const { return true; }
};

/**
 * The file system as the sweep needs it: a wildcard search whose entries
 * move without ever replacing anything, and a move taken back. One object serves one thread at a time; it keeps nothing
 * of one call for the next that a caller could rely on.
 */
class FileSystem {
public:
    static constexpr char separator = '/';

    virtual ~FileSystem() = default;

    /**
     * One search of folder for several name patterns (WildcardPattern: '*',
     * '?', letter case ignored): an entry belongs to the first pattern it fits
     * and is returned once, with that pattern's index. The entries of the
     * first pattern come first, then those of the second, and so on, each
     * group in the folder's order. Null when the folder is missing or cannot
     * be read.
     */
    virtual std::unique_ptr<DirectorySearch> findByPatterns(const std::string& folder,
                                                            const std::vector<std::string>& namePatterns) = 0;

    /** What a caller already knows it will leave alone: a search may drop such entries as it reads them. */
    class EntryFilter {
    public:
        virtual ~EntryFilter() = default;
        /** False for an entry (its name fits pattern; its inode as listed, 0 when not known) the caller leaves. */
        virtual bool keep(std::string_view name, std::uint64_t inode, size_t pattern) = 0;
    };

    /**
     * findByPatterns, where the search may drop what filter does not keep
     * before it stores anything of it. A search that keeps everything is as
     * right, only slower: by default, findByPatterns.
     */
    virtual std::unique_ptr<DirectorySearch> findByPatternsFiltered(const std::string& folder,
                                                                    const std::vector<std::string>& namePatterns,
                                                                    EntryFilter& filter)
    {
        (void)filter;
        return findByPatterns(folder, namePatterns);
    }

    /**
     * Resolves what killed moves (and undos) left in folders: copies under
     * way are removed, sources set aside are put back, and a move killed
     * once its target held the whole file is finished. Called once at
     * start-up with every folder a move may write to.
     */
    virtual void recover(const std::vector<std::string>& folders) { (void)folders; }

    /**
     * What the looks (DirectorySearch::lookAt) would have taken and left
     * counts no more: one run of looks, a preview, begins or ends.
     */
    virtual void forgetLooks() {}

    /** The entry at path as it is now (a link itself, not what it points to); not known when there is none. */
    virtual EntryIdentity identify(const std::string& path) const;

    /**
     * Takes back one move: moves the entry at current to original, never
     * replacing, only when it is still the entry that arrived there
     * (expected, see sameEntry). Anything else stays at current (failed,
     * "changed since it was moved"). The entry is first taken away from its
     * name, then checked and moved: something put under that name meanwhile
     * is never what goes back. It costs no listing of either folder.
     */
    virtual MoveOutcome moveBack(const std::string& current, const std::string& original,
                                 const EntryIdentity& expected, StopFlag stop) = 0;
    /** The moves back of one job; by default each is moveBack on its own. */
    virtual std::unique_ptr<MoveBackRun> beginMoveBack();

    /**
     * Adds the folder at path (links followed) and every folder above it, by
     * device and inode, to keys; the walk up ends at the first folder keys
     * already holds. False when path names no folder that can be reached.
     */
    virtual bool addFolderAndAbove(const std::string& path, EntryKeySet& keys) const;

    /** The system's own file system. */
    static FileSystem& system();
};

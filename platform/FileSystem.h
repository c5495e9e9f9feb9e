#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

/**
 * The start of every hidden name that the mover makes itself. Searches never
 * return such names and moves never take them.
 *
 * - prefix + pid + '-' + counter: the copy that a move across file systems
 *   writes in the target folder. A crash can leave one behind: it is only
 *   ever a second copy of a file that is still whole at its source or already
 *   linked under its final name, so it may be deleted. The first move across
 *   file systems of a process into a folder deletes those there whose writer
 *   (the process id in the name) is no longer running.
 * - prefix + "aside-" + pid + '-' + counter: a private folder in the source
 *   folder that holds the source for a moment, while the move checks that
 *   the name still holds the file it copied. A crash can leave one behind,
 *   holding a file that may exist nowhere else: a search of that folder puts
 *   it back under its own name (or beside it, if the name was taken) once its
 *   writer is no longer running.
 */
inline constexpr std::string_view partialCopyPrefix = ".tavrel-part-";

/** What a move does when the name it is to take is in use. */
enum class OnClash {
    Fail,     ///< the move fails: nothing is ever replaced
    KeepBoth, ///< the entry takes the first free keepBothName(name, 1), (2), ...; nothing is ever replaced
};

/**
 * The name an entry takes when name is taken, number 1, 2, ...: before the
 * last extension, so that the entry still fits the rule that moved it
 * ("a.tar.gz" -> "a.tar (1).gz", "notes" -> "notes (1)"); a leading dot
 * belongs to the name (".bashrc" -> ".bashrc (1)"). 0: name itself.
 */
inline std::string keepBothName(std::string_view name, unsigned number)
{
    if (number == 0)
        return std::string(name);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        dot = name.size();
    std::string result;
    result.reserve(name.size() + 16);
    result.append(name.substr(0, dot)).append(" (").append(std::to_string(number)).append(")").append(name.substr(dot));
    return result;
}

/** MoveOutcome::cause of a move whose target folder was deleted while the move held it open. */
inline constexpr const char* targetFolderGone = "target folder gone";

/** What became of one move. */
enum class MoveResult {
    Moved,     ///< the entry has its new path
    Failed,    ///< it could not be moved (the target name is taken, no space, ...)
    LeftAlone, ///< in use: being written or replaced meanwhile, a partial download or its placeholder; moves later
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
};

/**
 * A flag that another thread may set to end a move across file systems
 * early: the copy stops at its next chunk, its temporary file is removed, the
 * source stays untouched and the move gives MoveResult::Stopped. Passed with
 * each call and read only during it; null: never stopped.
 */
using StopFlag = const std::atomic<bool>*;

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

    /**
     * Moves the current entry to targetFolder + separator + name(), exactly
     * as FileSystem::renameFile would. knownFailure: the entry could not be
     * moved before; a target name that is still taken then fails the move at
     * once, before anything else is tried (unless onClash keeps both).
     * onClash KeepBoth: a taken name goes on to the first free
     * keepBothName(name(), n), each claimed by a call that never replaces, so
     * that two movers never take one name (MoveOutcome::keptBoth says which).
     */
    virtual MoveOutcome moveTo(const std::string& targetFolder, bool knownFailure, StopFlag stop,
                               OnClash onClash = OnClash::Fail) = 0;
};

/**
 * The file system as the sweep needs it: a wildcard search and a move that
 * never replaces. One object serves one thread at a time; it keeps nothing
 * of one call for the next that a caller could rely on.
 */
class FileSystem {
public:
    static constexpr char separator = '/';

    virtual ~FileSystem() = default;

    /**
     * Starts a search for pattern: a folder, the separator and a name pattern
     * (WildcardPattern: '*', '?', letter case ignored). Null when the folder
     * is missing or cannot be read.
     */
    virtual std::unique_ptr<DirectorySearch> findFirst(const std::string& pattern) = 0;

    /**
     * Moves source to target, never replacing an existing entry.
     *
     * A regular file that another process holds open for writing, and a
     * browser's empty placeholder beside its partial download, are left alone.
     * A folder moves only when no regular file in its tree is open for
     * writing; a tree that cannot be tested fully fails.
     *
     * Across file systems only a regular file moves, and only one whose use can
     * be tested: it is copied (sparse, with mode, times and `user.` extended
     * attributes) when the target has room for it, and the source name is
     * removed only while it still names the file that was copied. A crash at
     * any moment leaves the file whole at the source or the target. stop (see
     * StopFlag) ends such a copy early.
     */
    virtual MoveOutcome renameFile(const std::string& source, const std::string& target, StopFlag stop) = 0;

    /** The entry at path as it is now (a link itself, not what it points to); not known when there is none. */
    virtual EntryIdentity identify(const std::string& path) const;

    /** The system's own file system. */
    static FileSystem& system();
};

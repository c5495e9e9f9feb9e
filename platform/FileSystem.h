#pragma once

#include <memory>
#include <string>
#include <string_view>

/**
 * The start of the hidden name under which a move across file systems
 * writes its copy in the target folder. A crash can leave such a file
 * behind: it is only ever a second copy of a file that is still whole at
 * its source or already linked under its final name, so it may be deleted.
 * Searches never return these names and moves never take them. The first
 * move across file systems of a process into a folder deletes those there
 * whose writer (the process id in the name) is no longer running.
 */
inline constexpr std::string_view partialCopyPrefix = ".tavrel-part-";

/** One directory search: the entries of a folder whose names fit a pattern. */
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;

    /**
     * Steps to the next matching entry (the first call to the first one);
     * false when none is left. Every kind of entry counts, hidden ones
     * included; "." and ".." and partial copies are never returned.
     */
    virtual bool next() = 0;

    /** The current entry's name: raw bytes, valid until the next call of next(). */
    virtual std::string_view name() const = 0;

    /**
     * Moves the current entry to targetFolder + separator + name(), exactly
     * as FileSystem::renameFile would. knownFailure: the entry could not be
     * moved before; a target name that is still taken then fails the move at
     * once, before anything else is tried.
     */
    virtual bool moveTo(const std::string& targetFolder, bool knownFailure) = 0;
};

/** The file system as the sweep needs it: a wildcard search and a move that never replaces. */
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
     * Moves source to target, never replacing an existing entry. Across file
     * systems a regular file is copied and then removed, and a crash at any
     * moment leaves it whole at the source or the target; other kinds of
     * entry fail there. A regular file that another process holds open for
     * writing is not moved. False when nothing was moved.
     */
    virtual bool renameFile(const std::string& source, const std::string& target) = 0;

    /** The system's own file system. */
    static FileSystem& system();
};

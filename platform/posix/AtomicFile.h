// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

/**
 * Replaces the file at path with data only once data is wholly written and
 * flushed: written to a temporary file beside it, then renamed over it. On
 * any failure the old file is left as it was and no temporary stays behind.
 * (QSaveFile in Qt 6.4 commits a file whose write failed half-way.)
 */
class AtomicFile final {
public:
    enum class Result { Ok, CannotCreate, WriteFailed };

    /** What may stand at path already. */
    enum class Existing {
        Replace,      // anything: the user chose this name in a save dialog; a link is followed
        // Only a regular file the user may write and that has a write bit, and
        // a link is followed only when it is the user's or root's.
        OnlyWritable,
        Nothing,      // the name must still be free when the new file takes it
        Name,         // the name itself is replaced, a link too, never what a link points to
    };

    /**
     * A new file gets 0666 less the umask (and the folder's default ACL), as
     * open() gives it; a replaced one keeps the old file's mode. error, when
     * given, receives the errno of a failure (EEXIST: the name was taken, for
     * Existing::Nothing).
     */
    static Result write(const std::string& path, std::string_view data, Existing existing = Existing::Replace,
                        int* error = nullptr);

    /**
     * Reads a whole regular file into data. False, at once, for anything else
     * (missing, unreadable, a FIFO, a directory, a device, a path through a
     * link of another user than the user or root): it never blocks.
     */
    static bool read(const std::string& path, std::string& data);

    /**
     * Writes all of data to fd, going on after a short write or EINTR; false on
     * any failure, with errno saying why (ENOSPC for a write that took nothing).
     */
    static bool writeAll(int fd, std::string_view data);

    /** Makes the names made or removed in folder durable; a folder that cannot be opened is left. */
    static void syncFolder(const std::string& folder);
};

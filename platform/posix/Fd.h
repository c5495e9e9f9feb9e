// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Descriptor and name helpers shared by the parts of the POSIX file system.

#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFileSystem)

namespace posix {

class Fd final {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

inline bool isDotName(std::string_view name)
{
    return name == "." || name == "..";
}

inline bool isPartialCopy(std::string_view name)
{
    return name.substr(0, partialCopyPrefix.size()) == partialCopyPrefix;
}

inline bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

inline bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

inline bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A folder's listing, opened relative to at; null when it cannot be read.
inline DIR* openListing(int at, const char* name, int flags = 0)
{
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0)
        return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
}

/** A call that failed: its name and its errno. */
struct CallError {
    const char* call = nullptr;
    int error = 0;
};

inline CallError lastError(const char* call)
{
    return {call, errno};
}

/** How a name went to its new place without replacing anything. */
enum class Placed {
    Renamed, ///< renameat2 moved it
    Linked,  ///< the file system cannot rename without replacing: a hard link, the old name still there
    Failed,  ///< see the CallError
};

/**
 * renameat2 without replacing, else (a file system that cannot, or
 * linkOnly) a hard link, which never replaces either; the caller decides
 * how the old name of a link goes. beforeLink(to, failed) runs right before
 * the link is made; false from it fails the placing. failed: the last call
 * that failed.
 */
template <class BeforeLink>
Placed placeNoReplace(int fromDir, const char* from, int toDir, const char* to, CallError& failed, bool linkOnly,
                      BeforeLink&& beforeLink)
{
    if (!linkOnly) {
        if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
            return Placed::Renamed;
        failed = lastError("renameat2");
        if (failed.error != EINVAL && failed.error != ENOSYS)
            return Placed::Failed;
    }
    if (!beforeLink(to, failed))
        return Placed::Failed;
    if (linkat(fromDir, from, toDir, to, 0) == 0)
        return Placed::Linked;
    failed = lastError("linkat");
    return Placed::Failed;
}

inline Placed placeNoReplace(int fromDir, const char* from, int toDir, const char* to, CallError& failed,
                             bool linkOnly = false)
{
    return placeNoReplace(fromDir, from, toDir, to, failed, linkOnly, [](const char*, CallError&) { return true; });
}

/** A name claimed in a folder: the name asked for, or its keepBothName(name, number). */
struct Claim {
    Placed placed = Placed::Failed;
    unsigned number = 0;
    std::string numbered; // the name placed when number > 0
    const char* name(const char* asked) const { return number ? numbered.c_str() : asked; }
};

/**
 * The one way a move takes its final name. putAt(name, failed) puts the
 * entry at one name with a call that never replaces and fails with EEXIST
 * when the name is taken (renameat2 RENAME_NOREPLACE, linkat). keepBoth: a
 * taken name goes on to keepBothName(name, 1), (2), ...; the call itself is
 * the claim, so a second mover (another thread, another Tavrel) racing for
 * the same name gets the next one and nothing is ever replaced. first: the
 * number to begin with (see freeNameNumber).
 */
template <class Place>
Claim claimName(const char* name, OnClash onClash, CallError& failed, Place&& putAt, unsigned first = 0)
{
    Claim claim;
    claim.number = first;
    if (first > 0)
        claim.numbered = keepBothName(name, first);
    claim.placed = putAt(claim.name(name), failed);
    for (unsigned n = first + 1; onClash == OnClash::KeepBoth && claim.placed == Placed::Failed
         && failed.error == EEXIST && n <= keepBothTries;
         ++n) {
        claim.numbered = keepBothName(name, n);
        claim.number = n;
        claim.placed = putAt(claim.numbered.c_str(), failed);
    }
    if (claim.placed == Placed::Failed)
        claim.number = 0;
    return claim;
}

/**
 * The first number n whose keepBothName(name, n) is free in folder now (only
 * 0 unless onClash keeps both), by looking, not claiming: what a copy across
 * file systems learns before its first byte. Nullopt when none is (failed
 * says why: EEXIST, ENAMETOOLONG, ...).
 */
inline std::optional<unsigned> freeNameNumber(int folder, const char* name, OnClash onClash, CallError& failed)
{
    const unsigned last = onClash == OnClash::KeepBoth ? keepBothTries : 0;
    for (unsigned n = 0; n <= last; ++n) {
        struct stat st {};
        if (fstatat(folder, n == 0 ? name : keepBothName(name, n).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            failed = {"fstatat", EEXIST};
            continue;
        }
        if (errno == ENOENT)
            return n;
        failed = lastError("fstatat");
        return std::nullopt;
    }
    return std::nullopt;
}

inline EntryIdentity identityOf(const struct stat& st)
{
    return {true, S_ISDIR(st.st_mode), std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec)};
}

/** A move that went through: what arrived, from a stat the move has at hand (known: that stat worked). */
inline MoveOutcome arrived(bool known, const struct stat& st)
{
    return {MoveResult::Moved, known ? identityOf(st) : EntryIdentity{}, 0, nullptr};
}

inline MoveOutcome notMoved(MoveResult result, const CallError& failed)
{
    return {result, {}, failed.error, failed.call};
}

/** Not moved for a reason that is no failed call (a name, a writer that came). */
inline MoveOutcome notMoved(MoveResult result, const char* cause)
{
    return {result, {}, 0, cause};
}

} // namespace posix

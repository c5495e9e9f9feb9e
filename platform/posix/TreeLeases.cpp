// SPDX-License-Identifier: GPL-3.0-or-later
// A folder moves only when no file in it is written.
#include "platform/posix/TreeLeases.h"

#include <sys/resource.h>

namespace posix {

// Walks a folder tree depth first and holds a read lease on each regular file, stopping at the
// first state other than Quiet. lease() reads a folder and hands its entries to leaseEntry(),
// which recurses into lease() or calls leaseFile(). The entry count and held descriptors are
// shared by all depths. Leases last until the destructor closes the files, so the object must
// outlive the rename.
TreeLeases::~TreeLeases()
{
    for (const int fd : m_held)
        ::close(fd);
}

TreeLeases::State TreeLeases::fail(State state, const char* call)
{
    m_failed = lastError(call);
    return state;
}

TreeLeases::State TreeLeases::lease(int folder, int depth)
{
    if (m_newest) {
        struct stat st {};
        if (fstat(folder, &st) != 0) {
            // The error is recorded before close(), which may overwrite errno.
            const State state = fail(State::Untestable, "fstat");
            ::close(folder);
            return state;
        }
        m_newest->see(st);
    }
    // On success the stream owns the descriptor, so closedir() below closes both.
    DIR* dir = fdopendir(folder);
    if (!dir) {
        const State state = fail(State::Untestable, "fdopendir");
        ::close(folder);
        return state;
    }
    State state = State::Quiet;
    errno = 0;
    while (state == State::Quiet) {
        const dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0)
                state = fail(State::Untestable, "readdir");
            break;
        }
        if (isDotName(entry->d_name))
            continue;
        state = leaseEntry(dirfd(dir), *entry, depth);
        // readdir() returns null both at the end and on failure; only errno tells them apart, so
        // whatever leaseEntry() left there must go.
        errno = 0;
    }
    closedir(dir);
    return state;
}

// One entry of a folder being leased: a folder walked, a file leased, anything else only seen.
TreeLeases::State TreeLeases::leaseEntry(int folder, const dirent& entry, int depth)
{
    if (m_stop && m_stop->load(std::memory_order_relaxed)) {
        m_failed = {"stopped", 0};
        return State::Stopped;
    }
    if (++m_entries > m_entryBudget) {
        m_failed = {"too many entries to walk", 0};
        return State::Untestable;
    }
    unsigned char type = entry.d_type;
    // Folders and files are seen through their descriptors below; anything else here.
    if (type == DT_UNKNOWN || (m_newest && type != DT_DIR && type != DT_REG)) {
        struct stat st {};
        if (fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(State::Untestable, "fstatat");
        type = IFTODT(st.st_mode);
        if (m_newest && type != DT_DIR && type != DT_REG)
            m_newest->see(st);
    }
    if (type == DT_DIR) {
        // The top folder has depth 0: folders at depth 64 are still read, but one inside them ends
        // the walk.
        if (depth >= maxDepth) {
            m_failed = {"tree too deep", 0};
            return State::Untestable;
        }
        const int inner = openat(folder, entry.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        return inner < 0 ? fail(State::Untestable, "openat") : lease(inner, depth + 1);
    }
    return type == DT_REG ? leaseFile(folder, entry.d_name) : State::Quiet;
}

TreeLeases::State TreeLeases::leaseFile(int folder, const char* name)
{
    if (m_held.size() >= m_budget) {
        m_failed = {"too many files to lease", 0};
        return State::Untestable;
    }
    // O_NONBLOCK makes a conflicting lease fail with EWOULDBLOCK instead of waiting for its
    // holder.
    const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno == EWOULDBLOCK ? State::Busy : State::Untestable, "openat");
    // Stored before the lease is tried, so the destructor closes it on the failing returns too.
    m_held.push_back(fd);
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        // Under the lease: no writer changes it before the rename.
        if (m_newest) {
            struct stat st {};
            if (fstat(fd, &st) != 0)
                return fail(State::Untestable, "fstat");
            m_newest->see(st);
        }
        return State::Quiet;
    }
    return fail(errno == EAGAIN ? State::Busy : State::Untestable, "F_SETLEASE");
}

size_t leaseBudget()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 4096;
    constexpr rlim_t margin = 256;
    // A limit of 1024 gives 768; at 512 or below half is used, so 512 gives 256 and the
    // subtraction cannot wrap.
    return limit.rlim_cur > 2 * margin ? size_t(limit.rlim_cur - margin) : size_t(limit.rlim_cur / 2);
}

} // namespace posix

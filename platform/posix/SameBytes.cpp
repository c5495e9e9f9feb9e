// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/SameBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

// The kind is checked on the open descriptor, so it holds for the very file that will be read.
// O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
int openRegular(const std::string& path, struct stat& st)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Fills buffer from at unless the file ends first; the bytes read, -1 on error.
ssize_t readFull(int fd, char* buffer, size_t size, off_t at)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, buffer + got, size - got, at + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        // A short read is no end of file: the loop asks for the rest until size is reached or
        // pread gives 0.
        got += size_t(n);
    }
    return ssize_t(got);
}

} // namespace

bool sameBytes(int a, int b, off_t size)
{
    constexpr size_t chunk = 64 * 1024;
    // Kept off the stack, and one pair per thread, so that comparisons running in parallel do not
    // overwrite each other.
    static thread_local char left[chunk], right[chunk];
    for (off_t at = 0; at < size;) {
        const size_t want = size_t(std::min<off_t>(size - at, off_t(chunk)));
        const ssize_t na = readFull(a, left, want, at);
        // b must give exactly as many bytes as a did. With a size of 100000 the rounds compare
        // 65536 and then 34464 bytes; a size of 0 reads nothing and counts as the same.
        if (na <= 0 || readFull(b, right, size_t(na), at) != na || std::memcmp(left, right, size_t(na)) != 0)
            return false;
        at += na;
    }
    return true;
}

bool sameBytes(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    const int fa = openRegular(a, sa);
    if (fa < 0)
        return false;
    const int fb = openRegular(b, sb);
    const bool same = fb >= 0 && sa.st_size == sb.st_size && !(sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        && sameBytes(fa, fb, sa.st_size);
    close(fa);
    if (fb >= 0)
        close(fb);
    return same;
}

} // namespace posix

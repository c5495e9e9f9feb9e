/*
 * Gives a path new content by one rename, so that a reader opens either the old file or the new
 * one. The temporary shares the target's folder because rename cannot cross file systems. Its data
 * is flushed before the rename, since after a crash the name could otherwise stand for incomplete
 * data.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure too, or the loop could spin forever.
        if (n <= 0)
            return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

// A link is followed, so that the file it names is replaced, not the link.
std::string resolveLink(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

} // namespace

AtomicFile::Result AtomicFile::write(const std::string& requested, std::string_view data)
{
    const std::string path = resolveLink(requested);
    const size_t slash = path.rfind('/');
    // "/notes" gives folder "/" and name "notes"; a bare "notes" gives folder ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "/." + name + ".tmp-XXXXXX";

    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Result::CannotCreate;

    // The new file keeps the old one's permissions, or gets the usual ones.
    struct stat old {};
    mode_t mode;
    if (stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // umask can be read only by setting it, so it is put back at once. fchmod ignores the
        // mask, so it is applied by hand: 0666 & ~022 is 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);

    const bool written = writeAll(fd, data) && fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        // A failed rename counts as CannotCreate; a failed write, flush or close as WriteFailed.
        return written && closed ? Result::CannotCreate : Result::WriteFailed;
    }
    // Make the rename itself durable.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return Result::Ok;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/AtomicFile.h"

#include "platform/text/PathName.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {


// A link is followed, so that the file it names is replaced, not the link.
std::string resolveLink(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

void pushParts(std::vector<std::string>& pending, std::string_view path)
{
    // Last part first, so that the walk pops them in order.
    size_t end = path.size();
    while (end > 0) {
        const size_t slash = path.rfind('/', end - 1);
        const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > begin)
            pending.emplace_back(path.substr(begin, end - begin));
        if (slash == std::string_view::npos)
            break;
        end = slash;
    }
}

// The path with each link in it followed as open() would, but only links
// owned by the user or by root: the kernel's protected-symlinks rule, kept
// whatever the system's setting, so that a link another user planted in a
// shared folder never leads us to a file of ours. Empty when such a link
// stands in the way. What does not exist yet is taken as it is written.
std::string followTrustedLinks(const std::string& path)
{
    std::string done;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return {};
        done = cwd[1] ? cwd : "";
    }
    std::vector<std::string> pending;
    pushParts(pending, path);
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        // done never holds a link, so its parent is just one name shorter.
        if (part == "..") {
            done.erase(std::min(done.size(), done.rfind('/')));
            continue;
        }
        std::string next = done + "/" + part;
        struct stat st {};
        if (lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            done = std::move(next);
            continue;
        }
        if ((st.st_uid != getuid() && st.st_uid != 0) || ++links > 40)
            return {};
        char target[PATH_MAX];
        const ssize_t length = readlink(next.c_str(), target, sizeof target);
        if (length <= 0 || size_t(length) >= sizeof target)
            return {};
        if (target[0] == '/')
            done.clear();
        pushParts(pending, std::string_view(target, size_t(length)));
    }
    return done.empty() ? "/" : done;
}

// A file that is not a regular one (a FIFO, a device) is never replaced by
// one, and one the user made read-only stays as it is. Having no write bit
// at all counts as read-only even for root, who may write anything.
bool mayReplace(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0 && access(path.c_str(), W_OK) == 0;
}

// A name of its own beside the target, made with mode (less the umask) by open() itself.
int createTemporary(const std::string& prefix, mode_t mode, std::string& name)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getentropy(random, sizeof random) != 0)
            return -1;
        name = prefix;
        for (unsigned char byte : random)
            name += letters[byte % (sizeof letters - 1)];
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Moves temp to path unless something is there by then; 0 or the errno.
int renameNoReplace(const std::string& temp, const std::string& path)
{
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails just as well on an existing name.
    if (link(temp.c_str(), path.c_str()) != 0)
        return errno;
    unlink(temp.c_str());
    return 0;
}

} // namespace

AtomicFile::Result AtomicFile::write(const std::string& requested, std::string_view data, Existing existing,
                                     int* error)
{
    int ignored = 0;
    int& failure = error ? *error : ignored;
    failure = 0;
    std::string path = requested;
    if (existing == Existing::OnlyWritable)
        path = followTrustedLinks(requested);
    else if (existing == Existing::Replace)
        path = resolveLink(requested);
    if (path.empty() || (existing == Existing::OnlyWritable && !mayReplace(path))) {
        failure = EACCES;
        return Result::CannotCreate;
    }
    const PathName parts = splitPathName(path);
    const std::string& folder = parts.folder;

    // The new file keeps the old one's permissions; a first one gets what
    // open() makes of 0666, the umask read by the kernel and never changed
    // here, as another thread may be making files meanwhile.
    struct stat old {};
    const bool keepMode
        = (existing == Existing::Replace || existing == Existing::OnlyWritable) && stat(path.c_str(), &old) == 0;
    std::string temp;
    const int fd = createTemporary(folder + "/." + parts.name + ".tmp-", keepMode ? 0600 : 0666, temp);
    if (fd < 0) {
        failure = errno;
        return Result::CannotCreate;
    }
    if (keepMode)
        fchmod(fd, old.st_mode & 07777);

    errno = 0;
    const bool written = writeAll(fd, data) && fsync(fd) == 0;
    if (!written)
        failure = errno ? errno : EIO;
    const bool closed = ::close(fd) == 0;
    if (written && !closed)
        failure = errno;
    if (written && closed)
        failure = existing == Existing::Nothing ? renameNoReplace(temp, path)
                                                : (rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno);
    if (failure) {
        unlink(temp.c_str());
        return written && closed ? Result::CannotCreate : Result::WriteFailed;
    }
    syncFolder(folder);
    return Result::Ok;
}

bool AtomicFile::read(const std::string& requested, std::string& data)
{
    const std::string path = followTrustedLinks(requested);
    if (path.empty())
        return false;
    // Looked at before it is opened, as opening some devices does something;
    // looked at again after, in case the name was swapped meanwhile. A link
    // swapped in after the walk above is not opened at all.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    data.clear();
    if (ok)
        data.reserve(size_t(st.st_size));
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        data.append(buffer, size_t(n));
    }
    ::close(fd);
    return ok;
}

void AtomicFile::syncFolder(const std::string& folder)
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
}

bool AtomicFile::writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data.remove_prefix(size_t(n));
    }
    return true;
}

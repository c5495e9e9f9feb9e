#include "platform/posix/AtomicFile.h"

#include "platform/text/PathName.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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

} // namespace

AtomicFile::Result AtomicFile::write(const std::string& requested, std::string_view data, Existing existing)
{
    const std::string path = existing == Existing::OnlyWritable ? followTrustedLinks(requested) : resolveLink(requested);
    if (path.empty() || (existing == Existing::OnlyWritable && !mayReplace(path)))
        return Result::CannotCreate;
    const PathName parts = splitPathName(path);
    const std::string& folder = parts.folder;
    std::string temp = folder + "/." + parts.name + ".tmp-XXXXXX";

    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Result::CannotCreate;

    // The new file keeps the old one's permissions, or gets the usual ones.
    struct stat old {};
    mode_t mode;
    if (stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);

    const bool written = writeAll(fd, data) && fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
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

bool AtomicFile::writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

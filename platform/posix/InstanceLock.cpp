// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/InstanceLock.h"

#include "platform/posix/Folders.h"

#include <algorithm>
#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string errorText(int error)
{
    return std::strerror(error);
}

// An address for bind and connect: a path, or an abstract name starting with '\0'.
bool makeAddress(const std::string& address, sockaddr_un& out, socklen_t& length)
{
    std::memset(&out, 0, sizeof out);
    out.sun_family = AF_UNIX;
    if (address.size() >= sizeof out.sun_path)
        return false;
    std::memcpy(out.sun_path, address.data(), address.size());
    length = socklen_t(offsetof(sockaddr_un, sun_path) + address.size() + (address[0] == '\0' ? 0 : 1));
    return true;
}

// The user id of the process at the other end, or -1.
long peerUid(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return long(credentials.uid);
}

struct Connection {
    int fd = -1;
    int error = 0;
};

// Connects without ever blocking for long; a holder between bind and listen
// (or between lock and bind) is given a moment.
Connection connectTo(const std::string& address)
{
    sockaddr_un where {};
    socklen_t length = 0;
    if (!makeAddress(address, where, length))
        return {-1, ENAMETOOLONG};
    int error = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return {-1, errno};
        if (connect(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0)
            return {fd, 0};
        error = errno;
        if (error == EINPROGRESS || error == EAGAIN) {
            pollfd waiting {fd, POLLOUT, 0};
            int soError = 0;
            socklen_t size = sizeof soError;
            if (poll(&waiting, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) == 0
                && soError == 0)
                return {fd, 0};
            error = soError ? soError : ETIMEDOUT;
        }
        close(fd);
        if (error != ECONNREFUSED && error != ENOENT)
            break;
        usleep(20000);
    }
    return {-1, error};
}

bool safeNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

// The folder of the lock, made where missing: opened without following a
// link, then checked: ours, a folder, closed to others. -1 and why on failure.
int openPrivateFolder(const std::string& folder, std::string& failure)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = "cannot create " + folder + ": " + errorText(errno);
        return -1;
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int why = errno;
        struct stat link {};
        const bool isLink = lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        failure = "cannot open " + folder + ": " + (isLink ? std::string("it is a link") : errorText(why));
        return -1;
    }
    struct stat info {};
    if (fstat(dir, &info) != 0 || info.st_uid != getuid()) {
        failure = folder + " belongs to another user";
        close(dir);
        return -1;
    }
    if ((info.st_mode & 077) != 0 && fchmod(dir, 0700) != 0) {
        failure = folder + " is open to other users: " + errorText(errno);
        close(dir);
        return -1;
    }
    return dir;
}

// A lock file that is not ours (left by a run as another user) is replaced:
// in our own folder nobody else can have made it for a reason. -1 with errno.
int openLockFile(int dir, const std::string& name)
{
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat info {};
        if (fd >= 0 && (fstat(fd, &info) != 0 || info.st_uid != getuid() || !S_ISREG(info.st_mode))) {
            close(fd);
            fd = -1;
            errno = EPERM;
        }
        if (fd < 0 && attempt == 0) {
            const int why = errno;
            if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
                errno = why;
                break;
            }
        }
    }
    return fd;
}

} // namespace

std::string InstanceLock::lockName(const std::string& name)
{
    std::string full = name;
    if (const char* key = std::getenv("TAVREL_TEST_INSTANCE"); key && *key) {
        full += '-';
        for (const char* c = key; *c && full.size() < 80; ++c)
            full += safeNameCharacter(*c) ? *c : '_';
    }
    return full;
}

std::string InstanceLock::userRuntimeFolder(const std::string& runtimeRoot)
{
    const std::string folder = runtimeRoot + "/" + std::to_string(getuid());
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()
        || (info.st_mode & 077) != 0)
        return {};
    return folder;
}

std::string InstanceLock::userHomeFolder()
{
    return accountHomeFolder();
}

InstanceLock::InstanceLock(const std::string& name, const std::string& home, const std::string& runtimeRoot,
                           std::string message)
{
    // Only a short line of plain text goes out: it ends up in the other copy's environment.
    if (message.size() <= maxMessage
        && std::all_of(message.begin(), message.end(), [](char c) { return c > ' ' && c < 127; }))
        m_message = std::move(message);
    const std::string full = lockName(name);
    // Neither $XDG_RUNTIME_DIR nor $HOME: every copy of the user must find the
    // same lock. Only places no other user can make or take first: never /tmp,
    // never an abstract socket name.
    if (const std::string runtime = userRuntimeFolder(runtimeRoot); !runtime.empty()) {
        lockInFolder(runtime, "tavrel", full);
        return;
    }
    const std::string homeFolder = home.empty() ? userHomeFolder() : home;
    if (homeFolder.empty()) {
        m_failure = "no home folder for user id " + std::to_string(getuid()) + " in the password database";
        return;
    }
    const std::string cache = homeFolder + "/.cache";
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        m_failure = "cannot create " + cache + ": " + errorText(errno);
        return;
    }
    // The user may have made .cache a link of their own; only its owner matters.
    struct stat info {};
    if (stat(cache.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        m_failure = cache + " is not a folder of this user";
        return;
    }
    lockInFolder(cache, "tavrel", full);
}

bool InstanceLock::lockInFolder(const std::string& parent, const std::string& leaf, const std::string& name)
{
    const std::string folder = parent + "/" + leaf;
    const int dir = openPrivateFolder(folder, m_failure);
    if (dir < 0)
        return false;
    const int fd = openLockFile(dir, name);
    const int openError = errno;
    const std::string path = folder + "/" + name;
    if (fd < 0) {
        m_failure = "cannot open " + path + ": " + errorText(openError);
        close(dir);
        return false;
    }
    // A socket address holds 107 bytes; a longer path is reached through the folder we opened.
    const std::string socketAddress = path.size() + 5 < sizeof(sockaddr_un::sun_path)
        ? path + ".sock"
        : "/proc/self/fd/" + std::to_string(dir) + "/" + name + ".sock";
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        close(fd);
        if (why != EWOULDBLOCK) {
            m_failure = "cannot lock " + path + ": " + errorText(why);
            close(dir);
            return false;
        }
        // A running copy: tell it; it may be between the lock and its socket.
        const Connection told = connectTo(socketAddress);
        if (told.fd >= 0)
            tell(told.fd);
        close(dir);
        m_outcome = Outcome::RunningCopy;
        return true;
    }
    m_lockFd = fd;
    m_outcome = Outcome::Acquired;
    unlinkat(dir, (name + ".sock").c_str(), 0);
    listenOn(socketAddress);
    if (m_listenFd >= 0)
        m_socketPath = path + ".sock";
    close(dir);
    return true;
}

void InstanceLock::listenOn(const std::string& address)
{
    sockaddr_un where {};
    socklen_t length = 0;
    if (!makeAddress(address, where, length)) {
        errno = ENAMETOOLONG;
        return;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0 || listen(fd, 8) != 0) {
        const int why = errno;
        close(fd);
        errno = why;
        return;
    }
    m_listenFd = fd;
}

void InstanceLock::tell(int fd) const
{
    // A few bytes fit the socket's buffer at once; the other end reads until we hang up.
    if (!m_message.empty())
        [[maybe_unused]] const ssize_t sent = send(fd, m_message.data(), m_message.size(), MSG_NOSIGNAL);
    close(fd);
}

namespace {

// What the later copy wrote before it hung up; a copy that says nothing is
// not waited for long.
std::string readMessage(int client)
{
    std::string text;
    char buffer[256];
    while (text.size() <= InstanceLock::maxMessage) {
        pollfd waiting {client, POLLIN, 0};
        if (poll(&waiting, 1, 200) != 1)
            break;
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
    }
    if (text.size() > InstanceLock::maxMessage)
        text.clear();
    return text;
}

} // namespace

void InstanceLock::onSecondStart(QObject* context, std::function<void()> handler)
{
    onSecondStart(context, [handler = std::move(handler)](const std::string&) { handler(); });
}

void InstanceLock::onSecondStart(QObject* context, std::function<void(const std::string& message)> handler)
{
    if (m_listenFd < 0)
        return;
    auto* notifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, context);
    const int listenFd = m_listenFd;
    QObject::connect(notifier, &QSocketNotifier::activated, context, [listenFd, handler = std::move(handler)] {
        // One connection is one request; the other end need not say anything.
        // Several at once are one request, with the last message.
        bool asked = false;
        std::string message;
        for (int client; (client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            if (peerUid(client) == long(getuid())) {
                asked = true;
                message = readMessage(client);
            }
            close(client);
        }
        if (asked)
            handler(message);
    });
}

InstanceLock::~InstanceLock()
{
    // Never released by hand while the program runs; the kernel frees it at exit.
    if (m_listenFd >= 0)
        close(m_listenFd);
    if (!m_socketPath.empty())
        unlink(m_socketPath.c_str());
    if (m_lockFd >= 0)
        close(m_lockFd);
}

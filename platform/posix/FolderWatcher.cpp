#include "platform/posix/FolderWatcher.h"

#include "platform/posix/PosixFileSystem.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// Enough for hundreds of events per read; the kernel never splits one.
constexpr size_t bufferSize = 64 * 1024;
// Reads per wake-up: a flood of events (an archive unpacked) leaves the rest
// for the next turn of the event loop instead of holding it.
constexpr int readsPerTurn = 16;

constexpr uint32_t arrivals = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB;
// A download's marker going away (aria2 removes its control file after the
// last close) frees the file the marker held back; other departures, our own
// moves among them, free nothing.
constexpr uint32_t departures = IN_DELETE | IN_MOVED_FROM;
// The watch no longer follows the folder at its path.
constexpr uint32_t losses = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

bool freesAnEntry(const inotify_event& event, const char* name)
{
    return event.len > 0 && PosixFileSystem::isPartialDownloadName(std::string_view(name, strnlen(name, event.len)));
}

} // namespace

const uint32_t FolderWatcher::watchMask = arrivals | departures | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

InotifyCalls InotifyCalls::system()
{
    return {
        [](int flags) { return inotify_init1(flags); },
        [](int fd, const char* path, uint32_t mask) { return inotify_add_watch(fd, path, mask); },
        [](int fd, int wd) { return inotify_rm_watch(fd, wd); },
        [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); },
    };
}

std::string FolderWatcher::reason(int error)
{
    switch (error) {
    case ENOSPC:
        return "the limit of change notices per user is reached (fs.inotify.max_user_watches)";
    case EMFILE:
        return "the limit of change notice queues per user is reached (fs.inotify.max_user_instances)";
    case ENOENT:
        return "the folder does not exist";
    case ENOTDIR:
        return "not a folder";
    case EACCES:
    case EPERM:
        return "no permission to read the folder";
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
        return "its file system gives no change notices";
    default:
        return std::strerror(error);
    }
}

FolderWatcher::FolderWatcher(QObject* parent)
    : FolderWatcher(InotifyCalls::system(), parent)
{
}

FolderWatcher::FolderWatcher(InotifyCalls calls, QObject* parent)
    : QObject(parent)
    , m_calls(std::move(calls))
{
}

FolderWatcher::~FolderWatcher()
{
    delete m_notifier; // before its descriptor closes
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderWatcher::isFollowed(const std::string& folder) const
{
    const auto found = m_folders.find(folder);
    return found != m_folders.end() && found->second.wd >= 0;
}

// The queue is made when the first folder comes, and made again on a later
// look when the kernel refused it.
bool FolderWatcher::ensureInotify()
{
    if (m_fd >= 0)
        return true;
    const int fd = m_calls.init(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        for (auto& [path, folder] : m_folders)
            fail(path, folder, error);
        return false;
    }
    m_fd = fd;
    m_buffer.resize(bufferSize);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
    return true;
}

bool FolderWatcher::follow(const std::string& path, Folder& folder)
{
    const int wd = m_calls.addWatch(m_fd, path.c_str(), watchMask);
    if (wd < 0) {
        fail(path, folder, errno);
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        folder.device = st.st_dev;
        folder.inode = st.st_ino;
    } else {
        folder.device = 0; // replaced at once: the next look follows it again
        folder.inode = 0;
    }
    folder.wd = wd;
    std::vector<std::string>& paths = m_byWatch[wd];
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(path);
    return true;
}

void FolderWatcher::unfollow(const std::string& path, Folder& folder)
{
    const int wd = folder.wd;
    folder.wd = -1;
    if (wd < 0)
        return;
    const auto found = m_byWatch.find(wd);
    if (found == m_byWatch.end())
        return;
    std::vector<std::string>& paths = found->second;
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    // The kernel keeps one watch per folder: another path to it still needs it.
    if (paths.empty()) {
        m_byWatch.erase(found);
        (void)m_calls.removeWatch(m_fd, wd); // EINVAL once the kernel dropped it: nothing to do
    }
}

void FolderWatcher::fail(const std::string& path, Folder& folder, int error)
{
    if (std::find(folder.reported.begin(), folder.reported.end(), error) != folder.reported.end())
        return;
    folder.reported.push_back(error);
    m_failures.emplace_back(path, reason(error));
}

void FolderWatcher::setFolders(const std::vector<std::string>& folders)
{
    const std::unordered_set<std::string> wanted(folders.begin(), folders.end());
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (wanted.count(it->first) == 0) {
            unfollow(it->first, it->second);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string& path : folders)
        m_folders.try_emplace(path);
    if (!m_folders.empty() && ensureInotify())
        for (auto& [path, folder] : m_folders)
            if (folder.wd < 0)
                follow(path, folder);
    flush({});
}

void FolderWatcher::recheck()
{
    std::vector<std::string> changed;
    if (!m_folders.empty() && ensureInotify())
        verify(changed);
    flush(changed);
}

// Follows again each folder not followed, and each whose path now names
// another folder than its watch is on.
void FolderWatcher::verify(std::vector<std::string>& changed)
{
    for (auto& [path, folder] : m_folders) {
        if (folder.wd >= 0) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && st.st_dev == folder.device && st.st_ino == folder.inode)
                continue;
            unfollow(path, folder);
        }
        if (follow(path, folder))
            changed.push_back(path);
    }
}

void FolderWatcher::readEvents()
{
    std::vector<std::string> changed;
    std::unordered_set<std::string> seen;
    std::vector<int> lost;
    bool overflow = false;
    for (int reads = 0; reads < readsPerTurn;) {
        const ssize_t got = m_calls.read(m_fd, m_buffer.data(), m_buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        ++reads;
        for (size_t at = 0; at + sizeof(inotify_event) <= size_t(got);) {
            inotify_event event {};
            std::memcpy(&event, m_buffer.data() + at, sizeof event);
            const char* name = m_buffer.data() + at + sizeof event;
            at += sizeof event + event.len;
            if (event.mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const auto found = m_byWatch.find(event.wd);
            if (found == m_byWatch.end())
                continue; // a watch removed before its last events were read
            if (event.mask & losses) {
                if (std::find(lost.begin(), lost.end(), event.wd) == lost.end())
                    lost.push_back(event.wd);
            } else if ((event.mask & arrivals) || ((event.mask & departures) && freesAnEntry(event, name))) {
                for (const std::string& path : found->second)
                    if (seen.insert(path).second)
                        changed.push_back(path);
            }
        }
    }
    // A folder deleted, renamed away or unmounted: whatever now has its name
    // is followed if it is a folder, else it is looked for on the next tick.
    for (const int wd : lost) {
        const auto found = m_byWatch.find(wd);
        if (found == m_byWatch.end())
            continue;
        const std::vector<std::string> paths = found->second;
        for (const std::string& path : paths) {
            Folder& folder = m_folders[path];
            unfollow(path, folder);
            if (follow(path, folder) && seen.insert(path).second)
                changed.push_back(path);
        }
    }
    if (overflow) {
        // Lost events may have included a folder's deletion.
        std::vector<std::string> refollowed;
        verify(refollowed);
        flush({});
        Q_EMIT allChanged();
        return;
    }
    flush(changed);
}

// Signals go out only once the watch set is consistent: a receiver may call
// setFolders at once.
void FolderWatcher::flush(const std::vector<std::string>& changed)
{
    const std::vector<std::pair<std::string, std::string>> failures = std::move(m_failures);
    m_failures.clear();
    for (const auto& [path, why] : failures)
        Q_EMIT watchFailed(path, why);
    for (const std::string& path : changed)
        Q_EMIT folderChanged(path);
}

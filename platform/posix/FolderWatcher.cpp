// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/FolderWatcher.h"

#include "platform/posix/Completion.h"
#include "platform/posix/Markers.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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
// After a wake-up the next read waits this long, well under any rest: a
// burst of arrivals costs a few large reads, not a wake-up per file.
constexpr int batchMilliseconds = 30;

constexpr uint32_t arrivals = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB;
// A marker going away (aria2 removes its control file after the last close)
// frees the file the marker held back; other departures, our own moves among
// them, free nothing, so they are watched only while the folder holds a marker.
constexpr uint32_t departures = IN_DELETE | IN_MOVED_FROM;
// The watch no longer follows the folder at its path.
constexpr uint32_t losses = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// A missing folder's parent: the folder's name made again.
constexpr uint32_t returns = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

std::string_view eventName(const inotify_event& event, const char* name)
{
    return event.len > 0 ? std::string_view(name, strnlen(name, event.len)) : std::string_view();
}

bool holdsMarker(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir))
        if (isMarkerName(entry->d_name)) {
            found = true;
            break;
        }
    closedir(dir);
    return found;
}

std::pair<std::string, std::string> parentAndName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

const uint32_t FolderWatcher::watchMask = arrivals | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
const uint32_t FolderWatcher::departureMask = departures;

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
    , m_evidence(&CompletionEvidence::shared())
{
    m_batch = new QTimer(this);
    m_batch->setSingleShot(true);
    m_batch->setInterval(batchMilliseconds);
    connect(m_batch, &QTimer::timeout, this, &FolderWatcher::rest);
}

FolderWatcher::~FolderWatcher()
{
    delete m_notifier; // before its descriptor closes
    delete m_parentNotifier;
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_parentFd >= 0)
        ::close(m_parentFd);
}

// The batch's wait is over: what came meanwhile is read at once.
void FolderWatcher::rest()
{
    if (m_notifier)
        m_notifier->setEnabled(true);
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
    folder.departures = holdsMarker(path);
    const int wd = m_calls.addWatch(m_fd, path.c_str(), watchMask | (folder.departures ? departures : 0));
    if (wd < 0) {
        const int error = errno;
        fail(path, folder, error);
        if (error == ENOENT)
            watchParent(path, folder);
        return false;
    }
    unwatchParent(path, folder);
    folder.reported.clear(); // a later loss is said again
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
    unwatchParent(path, folder);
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

void FolderWatcher::watchDepartures(const std::string& path, Folder& folder, bool on)
{
    if (folder.wd < 0 || folder.departures == on)
        return;
    // Adding a watch again for the same folder replaces its mask and keeps its descriptor.
    if (m_calls.addWatch(m_fd, path.c_str(), watchMask | (on ? departures : 0)) == folder.wd)
        folder.departures = on;
}

// A folder deleted or renamed away comes back when its name is made again in
// its parent: followed then, not at the next tick.
void FolderWatcher::watchParent(const std::string& path, Folder& folder)
{
    if (folder.parentWd >= 0)
        return;
    if (m_parentFd < 0) {
        m_parentFd = m_calls.init(IN_NONBLOCK | IN_CLOEXEC);
        if (m_parentFd < 0)
            return; // the tick looks again
        m_parentNotifier = new QSocketNotifier(m_parentFd, QSocketNotifier::Read, this);
        connect(m_parentNotifier, &QSocketNotifier::activated, this, &FolderWatcher::readParentEvents);
    }
    const int wd = m_calls.addWatch(m_parentFd, parentAndName(path).first.c_str(), returns);
    if (wd < 0)
        return; // its parent is missing too: the tick looks again
    folder.parentWd = wd;
    std::vector<std::string>& paths = m_byParentWatch[wd];
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(path);
}

void FolderWatcher::unwatchParent(const std::string& path, Folder& folder)
{
    const int wd = std::exchange(folder.parentWd, -1);
    if (wd < 0)
        return;
    const auto found = m_byParentWatch.find(wd);
    if (found == m_byParentWatch.end())
        return;
    std::vector<std::string>& paths = found->second;
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    if (paths.empty()) {
        m_byParentWatch.erase(found);
        (void)m_calls.removeWatch(m_parentFd, wd);
    }
}

void FolderWatcher::readParentEvents()
{
    std::vector<std::string> changed;
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        const ssize_t got = m_calls.read(m_parentFd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (size_t at = 0; at + sizeof(inotify_event) <= size_t(got);) {
            inotify_event event {};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const std::string_view name = eventName(event, buffer.data() + at + sizeof event);
            at += sizeof event + event.len;
            const auto found = m_byParentWatch.find(event.wd);
            if (found == m_byParentWatch.end())
                continue;
            if (event.mask & IN_IGNORED) {
                // The parent went too: the tick looks for both.
                for (const std::string& path : found->second)
                    m_folders[path].parentWd = -1;
                m_byParentWatch.erase(found);
                continue;
            }
            const std::vector<std::string> paths = found->second;
            for (const std::string& path : paths) {
                Folder& folder = m_folders[path];
                if (parentAndName(path).second == name && folder.wd < 0 && follow(path, folder))
                    changed.push_back(path);
            }
        }
    }
    flush(changed);
}

// What an arrival or a departure proves about the entry it names.
void FolderWatcher::noteEvidence(const std::string& path, const inotify_event& event, std::string_view name,
                                 bool unfinished)
{
    Marker marker;
    const bool isMarker = markerOf(name, marker);
    std::string entry;
    if (event.mask & IN_MOVED_TO) {
        if (isMarker)
            return;
        entry = std::string(name);
    } else if (event.mask & departures) {
        // A download's marker or an editor's lock gone: the file it stood for is let go.
        if (!isMarker || marker.held.empty() || marker.kind == MarkerKind::Temporary)
            return;
        entry = std::string(marker.held);
    } else {
        return;
    }
    struct stat st {};
    if (fstatat(AT_FDCWD, (path + "/" + entry).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (unfinished)
        m_evidence->arrivedUnfinished(entryKeyOf(st));
    else
        m_evidence->arrivedWhole(entryKeyOf(st), wallTime(st.st_ctim));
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
        unwatchParent(path, folder); // watched again below, its parent may have changed
        if (follow(path, folder))
            changed.push_back(path);
    }
}

// What one wake-up's reads found, gathered before anything is followed again.
struct FolderWatcher::EventBatch {
    std::vector<std::string> changed;
    std::unordered_set<std::string> seen;
    std::vector<int> lost;
    // Renames out of a copy's temporary, by cookie: the name they arrive under is not whole.
    std::vector<uint32_t> fromTemporary;
    // Folders whose markers may all be gone: their departures are looked at once the read is done.
    std::vector<int> markerGone;
    bool overflow = false;

    void noteChanged(const std::string& path)
    {
        if (seen.insert(path).second)
            changed.push_back(path);
    }
};

void FolderWatcher::readEvents()
{
    EventBatch batch;
    m_notifier->setEnabled(false);
    m_batch->start();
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
            takeEvent(event, name, batch);
        }
    }
    endDepartures(batch.markerGone);
    followLost(batch);
    if (batch.overflow) {
        // Lost events may have included a folder's deletion.
        std::vector<std::string> refollowed;
        verify(refollowed);
        flush({});
        Q_EMIT allChanged();
        return;
    }
    flush(batch.changed);
}

void FolderWatcher::takeEvent(const inotify_event& event, const char* name, EventBatch& batch)
{
    if (event.mask & IN_Q_OVERFLOW) {
        batch.overflow = true;
        return;
    }
    const auto found = m_byWatch.find(event.wd);
    if (found == m_byWatch.end())
        return; // a watch removed before its last events were read
    if (event.mask & losses) {
        if (std::find(batch.lost.begin(), batch.lost.end(), event.wd) == batch.lost.end())
            batch.lost.push_back(event.wd);
        return;
    }
    const std::string_view entry = eventName(event, name);
    Marker marker;
    const bool isMarker = !entry.empty() && markerOf(entry, marker);
    bool unfinished = false;
    if ((event.mask & IN_MOVED_FROM) && isMarker && marker.kind == MarkerKind::Temporary)
        batch.fromTemporary.push_back(event.cookie);
    if (event.mask & IN_MOVED_TO)
        unfinished = std::find(batch.fromTemporary.begin(), batch.fromTemporary.end(), event.cookie)
            != batch.fromTemporary.end();
    const bool frees = (event.mask & departures) && isMarker;
    if (!(event.mask & arrivals) && !frees)
        return;
    const std::string& first = found->second.front();
    noteEvidence(first, event, entry, unfinished);
    if (isMarker && (event.mask & (IN_CREATE | IN_MOVED_TO)))
        watchDepartures(first, m_folders[first], true);
    if (frees && std::find(batch.markerGone.begin(), batch.markerGone.end(), event.wd) == batch.markerGone.end())
        batch.markerGone.push_back(event.wd);
    for (const std::string& path : found->second)
        batch.noteChanged(path);
}

void FolderWatcher::endDepartures(const std::vector<int>& markerGone)
{
    for (const int wd : markerGone) {
        const auto found = m_byWatch.find(wd);
        if (found != m_byWatch.end() && !holdsMarker(found->second.front()))
            watchDepartures(found->second.front(), m_folders[found->second.front()], false);
    }
}

// A folder deleted, renamed away or unmounted: whatever now has its name
// is followed if it is a folder, else it is looked for on the next tick.
void FolderWatcher::followLost(EventBatch& batch)
{
    for (const int wd : batch.lost) {
        const auto found = m_byWatch.find(wd);
        if (found == m_byWatch.end())
            continue;
        const std::vector<std::string> paths = found->second;
        for (const std::string& path : paths) {
            Folder& folder = m_folders[path];
            unfollow(path, folder);
            if (follow(path, folder))
                batch.noteChanged(path);
        }
    }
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

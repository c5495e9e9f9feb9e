// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

class CompletionEvidence;
class QSocketNotifier;
class QTimer;

/** The kernel calls the watcher makes; tests replace some to refuse watches or to feed events. */
struct InotifyCalls {
    std::function<int(int flags)> init;
    std::function<int(int fd, const char* path, uint32_t mask)> addWatch;
    std::function<int(int fd, int wd)> removeWatch;
    std::function<ssize_t(int fd, void* buffer, size_t size)> read;
    /** inotify_init1, inotify_add_watch, inotify_rm_watch and read. */
    static InotifyCalls system();
};

/**
 * Follows a set of folders (not their subfolders) with inotify and says when
 * something arrived in one: a file closed after writing, an entry created,
 * renamed or moved in, or its attributes changed, or a marker (Markers.h)
 * went. A notice only says when to look; what moves is decided by the sweep.
 * What a notice proves (an entry renamed in, its marker gone) goes to the
 * completion evidence. A folder deleted or renamed away is followed again as
 * soon as its name is a folder again. Lives on a thread with an event loop.
 */
class FolderWatcher final : public QObject {
    Q_OBJECT
public:
    explicit FolderWatcher(QObject* parent = nullptr);
    explicit FolderWatcher(InotifyCalls calls, QObject* parent = nullptr);
    ~FolderWatcher() override;

    /**
     * The folders to follow, exact paths. Watches are added and removed to
     * match; folders already followed are left as they are, so calling it
     * again with the same set costs nothing but a look at the folders that
     * could not be followed.
     */
    void setFolders(const std::vector<std::string>& folders);

    /**
     * Tries again the folders not followed (missing, refused) and checks that
     * each followed path still names the folder the watch is on (a parent
     * renamed, a file system mounted over it). The tick calls it; a folder
     * followed again is reported as changed.
     */
    void recheck();

    /** Whether notices currently come for this folder. */
    bool isFollowed(const std::string& folder) const;

    /** The words watchFailed gives for an errno of inotify_init1 or inotify_add_watch. */
    static std::string reason(int error);

    /** The inotify mask of every watch; departures are added while the folder holds a marker. */
    static const uint32_t watchMask;
    static const uint32_t departureMask;

    /** Where the notices' evidence goes; CompletionEvidence::shared() unless set. */
    void setEvidence(CompletionEvidence* evidence) { m_evidence = evidence; }

Q_SIGNALS:
    /** Something arrived in the folder: at most once per folder per turn of the event loop. */
    void folderChanged(const std::string& folder);
    /** The kernel's queue overflowed: notices were lost, any folder may have changed. */
    void allChanged();
    /** The folder gets no notices, only the interval sweeps it: once per folder and reason while it is in the set. */
    void watchFailed(const std::string& folder, const std::string& reason);

private:
    struct Folder {
        int wd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        bool departures = false; // the watch includes departures: the folder holds a marker
        int parentWd = -1;       // while it is missing: its parent's watch, for its return
        std::vector<int> reported; // errno values already said through watchFailed, while it gets no notices
    };

    bool ensureInotify();
    bool follow(const std::string& path, Folder& folder);
    void unfollow(const std::string& path, Folder& folder);
    void fail(const std::string& path, Folder& folder, int error);
    void verify(std::vector<std::string>& changed);
    struct EventBatch;
    void readEvents();
    void takeEvent(const struct inotify_event& event, const char* name, EventBatch& batch);
    void endDepartures(const std::vector<int>& markerGone);
    void followLost(EventBatch& batch);
    void readParentEvents();
    void rest();
    void watchParent(const std::string& path, Folder& folder);
    void unwatchParent(const std::string& path, Folder& folder);
    void watchDepartures(const std::string& path, Folder& folder, bool on);
    void noteEvidence(const std::string& path, const struct inotify_event& event, std::string_view name,
                      bool unfinished);
    void flush(const std::vector<std::string>& changed);

    InotifyCalls m_calls;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr; // a child, so that it moves with the watcher to another thread
    std::unordered_map<std::string, Folder> m_folders;
    // Two paths to one folder (a symbolic link) share one watch.
    std::unordered_map<int, std::vector<std::string>> m_byWatch;
    std::vector<std::pair<std::string, std::string>> m_failures; // to say once the state is consistent
    std::vector<char> m_buffer;
    // Folders' parents, watched while the folder is missing, on a queue of their own so that their masks never mix.
    int m_parentFd = -1;
    QSocketNotifier* m_parentNotifier = nullptr;
    std::unordered_map<int, std::vector<std::string>> m_byParentWatch;
    QTimer* m_batch = nullptr; // after a read, the next waits: a burst is read in a few large reads
    CompletionEvidence* m_evidence;
};

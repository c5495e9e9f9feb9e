// SPDX-License-Identifier: GPL-3.0-or-later
// Remove only what was copied; put back what a crash left set aside.
#include "platform/posix/SetAside.h"

#include <cstring>
#include <sys/file.h>
#include <vector>

namespace posix {
namespace {

// Copies under way keep their lock; one whose lock is free lost its writer,
// and is only ever a second copy of a file still whole elsewhere.
void removeStalePartialCopies(int folder)
{
    DIR* dir = openListing(folder, ".");
    if (!dir)
        return;
    std::vector<std::string> asides;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && isAsideName(entry->d_name))) {
            if (isAsideName(entry->d_name))
                asides.emplace_back(entry->d_name);
            continue;
        }
        Fd lock;
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && takeOrphan(folder, entry->d_name, false, lock)
            && unlinkat(folder, entry->d_name, 0) != 0)
            qCDebug(lcFileSystem, "cannot remove the stale copy %s: unlinkat: %s", entry->d_name, strerror(errno));
    }
    closedir(dir);
    for (const std::string& name : asides)
        recoverSetAside(folder, name.c_str());
}

// A move killed after its file took its second name: finished when the
// source is still the file the record names and the target still holds its
// whole copy; anything else is left to be put back.
void finishRecordedMove(int folder, int aside, const MoveRecord& record)
{
    const char* name = record.sourceName.c_str();
    struct stat st {};
    int holder = aside; // set aside already, or still under its name
    if (fstatat(aside, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        holder = folder;
        if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
    }
    if (!sameEntry(record.source, identityOf(st)) || !targetIsFinishedCopy(record, holder, name))
        return;
    CallError failed;
    const bool removed = holder == aside ? unlinkat(aside, name, 0) == 0
                                         : removeIfStillSame(folder, name, st, failed) == Removal::Removed;
    if (removed)
        qCInfo(lcFileSystem, "finished a move cut short: %s -> %s/%s", name, record.targetFolder.c_str(),
               record.targetName.c_str());
}

} // namespace

bool putBack(int from, const char* name, int to, std::string_view wanted)
{
    CallError failed;
    for (int k = 0; k < 100; ++k) {
        const std::string candidate = keepBothName(wanted, unsigned(k));
        switch (placeNoReplace(from, name, to, candidate.c_str(), failed)) {
        case Placed::Renamed:
            return true;
        case Placed::Linked:
            unlinkat(from, name, 0); // our private folder: the old name is nobody else's
            return true;
        case Placed::Failed:
            break;
        }
        if (failed.error != EEXIST)
            break;
    }
    qCDebug(lcFileSystem, "cannot put back %s: %s: %s", name, failed.call, strerror(failed.error));
    return false;
}

bool AsideFolder::make(int parent, CallError& failed)
{
    release();
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = makeOurName(true);
        if (mkdirat(parent, name.c_str(), 0700) != 0) {
            failed = lastError("mkdirat");
            if (failed.error == EEXIST)
                continue;
            return false;
        }
        m_parent = parent;
        m_name = std::move(name);
        m_fd.reset(openat(parent, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!m_fd || (flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0 && !cannotLock(errno))) {
            failed = lastError(m_fd ? "flock" : "openat");
            release();
            return false;
        }
        return true;
    }
    return false;
}

bool AsideFolder::record(const MoveRecord& record)
{
    m_recorded = m_fd && writeMoveRecord(m_fd.get(), record);
    if (!m_recorded && m_fd)
        removeMoveRecord(m_fd.get()); // cut short: no record at all rather than a stale one
    return m_recorded;
}

void AsideFolder::release()
{
    if (m_recorded && m_fd)
        removeMoveRecord(m_fd.get());
    m_recorded = false;
    if (!m_name.empty())
        unlinkat(m_parent, m_name.c_str(), AT_REMOVEDIR); // only when empty: a file that could not go back stays
    m_name.clear();
    m_fd.reset(-1);
}

bool takeOrphan(int folder, const char* name, bool directory, Fd& lock)
{
    if (directory ? !isAsideName(name) : !isTemporaryName(name))
        return false;
    lock.reset(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                                        | (directory ? O_DIRECTORY : 0)));
    struct stat st {};
    if (!lock || fstat(lock.get(), &st) != 0 || st.st_uid != geteuid()
        || (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        || (flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && !cannotLock(errno))) {
        lock.reset(-1);
        return false;
    }
    // Still the entry we locked under that name.
    struct stat named {};
    if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, st)) {
        lock.reset(-1);
        return false;
    }
    return true;
}

bool takeAside(int folder, const char* name, const AsideFolder& aside)
{
    if (renameat2(folder, name, aside.fd(), name, RENAME_NOREPLACE) == 0)
        return true;
    // Our new private folder: nothing there to replace.
    return (errno == EINVAL || errno == ENOSYS) && renameat(folder, name, aside.fd(), name) == 0;
}

// Removing a name by name would remove whatever it holds by then: a program
// that saves by renaming a new version over it may have replaced the file we
// copied. So the name is first renamed aside, atomically, into a private
// folder beside it; only when what came aside is the given file is it
// removed, anything else goes back. A crash while it is aside leaves the
// folder behind, its lock let go: the next start, or a later search of the
// folder, puts the file back.
Removal removeIfStillSame(int folder, const char* name, const struct stat& file, CallError& failed,
                          AsideFolder* prepared, const StageHook& stages)
{
    AsideFolder own;
    if (!prepared) {
        if (!own.make(folder, failed))
            return Removal::Failed;
        prepared = &own;
    }
    AsideFolder& aside = *prepared;
    if (!takeAside(folder, name, aside)) {
        // Gone meanwhile (deleted or moved by its owner): nothing of it is ours to keep.
        failed = lastError("renameat2");
        return Removal::Failed;
    }
    reach(stages, CopyStage::SourceSetAside);

    struct stat there {};
    if (fstatat(aside.fd(), name, &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, file)) {
        if (unlinkat(aside.fd(), name, 0) == 0) {
            aside.release();
            reach(stages, CopyStage::SourceRemoved);
            return Removal::Removed;
        }
        failed = lastError("unlinkat");
        putBack(aside.fd(), name, folder, name);
        return Removal::Failed;
    }
    // Not the file we copied: it goes back (beside its name, should that be taken by now).
    if (!putBack(aside.fd(), name, folder, name)) {
        failed = {"put back", 0};
        return Removal::Failed; // still aside: a search after this process ends puts it back
    }
    return Removal::Replaced;
}

void recoverSetAside(int folder, const char* asideName)
{
    Fd lock;
    if (!takeOrphan(folder, asideName, true, lock))
        return; // not ours, or a move that is still under way
    if (const std::optional<MoveRecord> record = readMoveRecord(lock.get()))
        finishRecordedMove(folder, lock.get(), *record);
    removeMoveRecord(lock.get());
    DIR* dir = openListing(lock.get(), ".");
    if (!dir) {
        qCDebug(lcFileSystem, "cannot open what was set aside in %s: openat: %s", asideName, strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        if (!isDotName(entry->d_name) && !isMoveRecordName(entry->d_name))
            names.emplace_back(entry->d_name);
    for (const std::string& name : names)
        putBack(dirfd(dir), name.c_str(), folder, name);
    closedir(dir);
    unlinkat(folder, asideName, AT_REMOVEDIR);
}

void StaleLeftovers::resolveOnce(int folder)
{
    struct stat st {};
    if (fstat(folder, &st) == 0 && m_resolved.emplace(st.st_dev, st.st_ino).second)
        removeStalePartialCopies(folder);
}

} // namespace posix

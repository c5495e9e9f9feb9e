// Remove only what was copied; put back what a crash left set aside.
#include "platform/posix/SetAside.h"

#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/Fd.h"
#include "platform/text/PathName.h"

#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <atomic>
#include <ctime>
#include <sys/file.h>
#include <sys/random.h>

namespace posix {
namespace {

constexpr std::string_view asideInfix = "aside-";
constexpr size_t randomDigits = 16;

bool isRandomPart(std::string_view text)
{
    if (text.size() != randomDigits)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// "movie.zip" with the number k: "movie (k).zip", shortened to fit a name.
std::string besideName(std::string_view name, int k)
{
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot != 0;
    std::string_view stem = hasExtension ? name.substr(0, dot) : name;
    const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
    const std::string number = " (" + std::to_string(k) + ")";
    const size_t room = NAME_MAX > number.size() + extension.size() ? NAME_MAX - number.size() - extension.size() : 0;
    if (stem.size() > room)
        stem = stem.substr(0, room);
    return std::string(stem).append(number).append(extension);
}

// Gives name in from back to the folder to under wanted, or beside it when that
// name is taken meanwhile: a file we did not copy is never replaced nor deleted.
bool putBack(int from, const char* name, int to, std::string_view wanted)
{
    CallError failed;
    for (int k = 0; k < 100; ++k) {
        const std::string candidate = k == 0 ? std::string(wanted) : besideName(wanted, k);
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

} // namespace

std::string makeOurName(bool aside)
{
    unsigned char bytes[randomDigits / 2] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR)
            break;
        got += n > 0 ? size_t(n) : 0;
    }
    if (got < sizeof bytes) { // no getrandom: still unlikely to be met by chance
        static std::atomic<unsigned> counter{0};
        const unsigned long long mixed = (static_cast<unsigned long long>(getpid()) << 32)
            ^ static_cast<unsigned long long>(clock()) ^ (static_cast<unsigned long long>(++counter) << 48)
            ^ reinterpret_cast<std::uintptr_t>(&got);
        std::memcpy(bytes, &mixed, sizeof bytes);
    }
    std::string name(partialCopyPrefix);
    if (aside)
        name.append(asideInfix);
    static constexpr char digits[] = "0123456789abcdef";
    for (const unsigned char byte : bytes) {
        name.push_back(digits[byte >> 4]);
        name.push_back(digits[byte & 15]);
    }
    return name;
}

bool isAsideName(std::string_view name)
{
    return isPartialCopy(name) && name.substr(partialCopyPrefix.size(), asideInfix.size()) == asideInfix
        && isRandomPart(name.substr(partialCopyPrefix.size() + asideInfix.size()));
}

bool isTemporaryName(std::string_view name)
{
    return isPartialCopy(name) && isRandomPart(name.substr(partialCopyPrefix.size()));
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

void AsideFolder::release()
{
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

} // namespace posix

using namespace posix;

// Checking the name and then moving it are two steps: a file swapped in
// between (RENAME_EXCHANGE) would go back in place of ours. So the entry is
// first taken off its name into a private folder, checked there, and moved
// from there; anything that is not ours goes back to its name. Nothing here
// lists a folder: an undo of many moves out of one folder stays linear.
MoveOutcome PosixFileSystem::moveBack(const std::string& current, const std::string& original,
                                      const EntryIdentity& expected, StopFlag stop)
{
    const auto [currentFolder, currentName] = splitPathName(current);
    const auto [originalFolder, originalName] = splitPathName(original);
    const char* name = currentName.c_str();
    MoveOutcome outcome;
    CallError failed;
    const Fd from(open(currentFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const CallError fromFailed = lastError("open");
    const Fd to(open(originalFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (currentName.empty() || isDotName(currentName) || isPartialCopy(currentName)
        || currentName.find('/') != std::string::npos) {
        outcome = notMoved(MoveResult::Failed, "not a name that moves");
    } else if (!from || !to) {
        outcome = notMoved(MoveResult::Failed, from ? lastError("open") : fromFailed);
    } else if (fstatat(from.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameEntry(expected, identityOf(st))) {
        // Not ours by now: nothing is set aside for it.
        outcome = notMoved(MoveResult::Failed, "changed since it was moved");
    } else {
        AsideFolder aside;
        int taken = -1;
        if (aside.make(from.get(), failed)) {
            taken = renameat2(from.get(), name, aside.fd(), name, RENAME_NOREPLACE);
            if (taken != 0 && (errno == EINVAL || errno == ENOSYS))
                taken = renameat(from.get(), name, aside.fd(), name); // our new private folder: nothing to replace
            if (taken != 0)
                failed = lastError("renameat2");
        }
        if (taken != 0) {
            outcome = notMoved(MoveResult::Failed, failed);
        } else {
            // What came aside is checked, not what the name held a moment before.
            if (fstatat(aside.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameEntry(expected, identityOf(st))) {
                outcome = notMoved(MoveResult::Failed, "changed since it was moved");
            } else {
                stage(CopyStage::MoveBackChecked);
                static const Downloads none;
                outcome = moveEntry(aside.fd(), name, to.get(), originalName.c_str(), DT_UNKNOWN, false, false, none, stop);
            }
            // Not moved: it goes back to its name (beside it, should that be taken by now). The folder
            // goes once empty; what could not go back stays in it for the next start's recovery.
            if (outcome.result != MoveResult::Moved)
                putBack(aside.fd(), name, from.get(), currentName);
        }
    }
    trace(outcome, current.c_str(), original.c_str());
    return outcome;
}

// Removing a name by name would remove whatever it holds by then: a program
// that saves by renaming a new version over it may have replaced the file we
// copied. So the name is first renamed aside, atomically, into a private
// folder beside it; only when what came aside is the given file is it
// removed, anything else goes back. A crash while it is aside leaves the
// folder behind, its lock let go: the next start, or a later search of the
// folder, puts the file back.
// source: the move's source (the stages are reported), else our own copy.
PosixFileSystem::Removal PosixFileSystem::removeIfStillSame(int srcDir, const char* srcName, const struct stat& copied,
                                                            bool source, CallError* failedCall, AsideFolder* prepared)
{
    CallError ignored;
    CallError& failed = failedCall ? *failedCall : ignored;
    AsideFolder own;
    if (!prepared) {
        if (!own.make(srcDir, failed))
            return Removal::Failed;
        prepared = &own;
    }
    AsideFolder& aside = *prepared;
    int moved = renameat2(srcDir, srcName, aside.fd(), srcName, RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
        moved = renameat(srcDir, srcName, aside.fd(), srcName); // our new private folder: nothing there to replace
    if (moved != 0) {
        // Gone meanwhile (deleted or moved by its owner): nothing of it is ours to keep.
        failed = lastError("renameat2");
        return Removal::Failed;
    }
    if (source)
        stage(CopyStage::SourceSetAside);

    struct stat there {};
    if (fstatat(aside.fd(), srcName, &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, copied)) {
        if (unlinkat(aside.fd(), srcName, 0) == 0) {
            aside.release();
            if (source)
                stage(CopyStage::SourceRemoved);
            return Removal::Removed;
        }
        failed = lastError("unlinkat");
        putBack(aside.fd(), srcName, srcDir, srcName);
        return Removal::Failed;
    }
    // Not the file we copied: it goes back (beside its name, should that be taken by now).
    if (!putBack(aside.fd(), srcName, srcDir, srcName)) {
        failed = {"put back", 0};
        return Removal::Failed; // still aside: a search after this process ends puts it back
    }
    return Removal::Replaced;
}

void PosixFileSystem::recoverSetAside(int folder, const char* asideName)
{
    Fd lock;
    if (!takeOrphan(folder, asideName, true, lock))
        return; // not ours, or a move that is still under way
    DIR* dir = openListing(lock.get(), ".");
    if (!dir) {
        qCDebug(lcFileSystem, "cannot open what was set aside in %s: openat: %s", asideName, strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        if (!isDotName(entry->d_name))
            names.emplace_back(entry->d_name);
    for (const std::string& name : names)
        putBack(dirfd(dir), name.c_str(), folder, name);
    closedir(dir);
    unlinkat(folder, asideName, AT_REMOVEDIR);
}

// Copies under way keep their lock; one whose lock is free lost its writer,
// and is only ever a second copy of a file still whole elsewhere.
void PosixFileSystem::removeStalePartialCopies(int folder)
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

void PosixFileSystem::recover(const std::vector<std::string>& folders)
{
    for (const std::string& path : folders) {
        const Fd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (folder && fstat(folder.get(), &st) == 0 && m_cleanedFolders.emplace(st.st_dev, st.st_ino).second)
            removeStalePartialCopies(folder.get());
    }
}

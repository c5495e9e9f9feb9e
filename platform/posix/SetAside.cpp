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

namespace posix {
namespace {

constexpr std::string_view asideInfix = "aside-";

// The process id in a partial copy's name (prefix, pid, '-', counter); 0 when the name is not one of ours.
pid_t partialCopyWriter(std::string_view name)
{
    if (!isPartialCopy(name))
        return 0;
    name.remove_prefix(partialCopyPrefix.size());
    long pid = 0;
    unsigned counter = 0;
    const char* end = name.data() + name.size();
    const auto [afterPid, pidError] = std::from_chars(name.data(), end, pid);
    if (pidError != std::errc() || afterPid == end || *afterPid != '-' || pid <= 0 || pid > INT_MAX)
        return 0;
    const auto [afterCounter, counterError] = std::from_chars(afterPid + 1, end, counter);
    if (counterError != std::errc() || afterCounter != end)
        return 0;
    return pid_t(pid);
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

pid_t setAsideWriter(std::string_view name)
{
    if (!isPartialCopy(name) || name.substr(partialCopyPrefix.size(), asideInfix.size()) != asideInfix)
        return 0;
    return partialCopyWriter(std::string(partialCopyPrefix).append(name.substr(partialCopyPrefix.size() + asideInfix.size())));
}

} // namespace posix

using namespace posix;

bool PosixFileSystem::makeAsideFolder(int folder, char* name, CallError& failed)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::snprintf(name, 96, "%.*s%.*s%ld-%u", int(partialCopyPrefix.size()), partialCopyPrefix.data(),
                      int(asideInfix.size()), asideInfix.data(), long(getpid()), ++m_temporaryCounter);
        if (mkdirat(folder, name, 0700) == 0)
            return true;
        failed = lastError("mkdirat");
        if (failed.error != EEXIST)
            return false;
    }
    return false;
}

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
    char asideName[96];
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
    } else if (!makeAsideFolder(from.get(), asideName, failed)) {
        outcome = notMoved(MoveResult::Failed, failed);
    } else {
        const Fd aside(openat(from.get(), asideName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        int taken = -1;
        if (aside) {
            taken = renameat2(from.get(), name, aside.get(), name, RENAME_NOREPLACE);
            if (taken != 0 && (errno == EINVAL || errno == ENOSYS))
                taken = renameat(from.get(), name, aside.get(), name); // our new private folder: nothing to replace
        }
        if (!aside || taken != 0) {
            outcome = notMoved(MoveResult::Failed, lastError(aside ? "renameat2" : "openat"));
            unlinkat(from.get(), asideName, AT_REMOVEDIR);
        } else {
            // What came aside is checked, not what the name held a moment before.
            if (fstatat(aside.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameEntry(expected, identityOf(st))) {
                outcome = notMoved(MoveResult::Failed, "changed since it was moved");
            } else {
                stage(CopyStage::MoveBackChecked);
                static const Downloads none;
                outcome = moveEntry(aside.get(), name, to.get(), originalName.c_str(), DT_UNKNOWN, false, none, stop);
            }
            // Not moved: it goes back to its name (beside it, should that be taken by now).
            if ((outcome.result == MoveResult::Moved || putBack(aside.get(), name, from.get(), currentName)))
                unlinkat(from.get(), asideName, AT_REMOVEDIR);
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
// folder behind, and a later search of the folder puts the file back.
// source: the move's source (the stages are reported), else our own copy.
PosixFileSystem::Removal PosixFileSystem::removeIfStillSame(int srcDir, const char* srcName, const struct stat& copied,
                                                            bool source, CallError* failedCall)
{
    CallError ignored;
    CallError& failed = failedCall ? *failedCall : ignored;
    char asideName[96];
    if (!makeAsideFolder(srcDir, asideName, failed))
        return Removal::Failed;
    const Fd aside(openat(srcDir, asideName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!aside) {
        failed = lastError("openat");
        unlinkat(srcDir, asideName, AT_REMOVEDIR);
        return Removal::Failed;
    }
    int moved = renameat2(srcDir, srcName, aside.get(), srcName, RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
        moved = renameat(srcDir, srcName, aside.get(), srcName); // our new private folder: nothing there to replace
    if (moved != 0) {
        // Gone meanwhile (deleted or moved by its owner): nothing of it is ours to keep.
        failed = lastError("renameat2");
        unlinkat(srcDir, asideName, AT_REMOVEDIR);
        return Removal::Failed;
    }
    if (source)
        stage(CopyStage::SourceSetAside);

    struct stat there {};
    if (fstatat(aside.get(), srcName, &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, copied)) {
        if (unlinkat(aside.get(), srcName, 0) == 0) {
            unlinkat(srcDir, asideName, AT_REMOVEDIR);
            if (source)
                stage(CopyStage::SourceRemoved);
            return Removal::Removed;
        }
        failed = lastError("unlinkat");
        if (putBack(aside.get(), srcName, srcDir, srcName))
            unlinkat(srcDir, asideName, AT_REMOVEDIR);
        return Removal::Failed;
    }
    // Not the file we copied: it goes back (beside its name, should that be taken by now).
    if (!putBack(aside.get(), srcName, srcDir, srcName)) {
        failed = {"put back", 0};
        return Removal::Failed; // still aside: a search after this process ends puts it back
    }
    unlinkat(srcDir, asideName, AT_REMOVEDIR);
    return Removal::Replaced;
}

void PosixFileSystem::recoverSetAside(int folder, const char* asideName)
{
    const pid_t writer = setAsideWriter(asideName);
    if (writer <= 0 || writer == getpid() || kill(writer, 0) == 0 || errno != ESRCH)
        return; // a move that may still be under way
    DIR* dir = openListing(folder, asideName, O_NOFOLLOW);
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

// Deleting a copy whose writer still runs (a process of another pid namespace
// or host) would only fail that move, whose source stays: a copy is linked
// under its final name before its source goes. Still, a writer that may be
// alive is left alone, our own process included.
void PosixFileSystem::removeStalePartialCopies(int folder)
{
    DIR* dir = openListing(folder, ".");
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        const pid_t writer = partialCopyWriter(entry->d_name);
        if (writer > 0 && kill(writer, 0) != 0 && errno == ESRCH && unlinkat(folder, entry->d_name, 0) != 0)
            qCDebug(lcFileSystem, "cannot remove the stale copy %s: unlinkat: %s", entry->d_name, strerror(errno));
    }
    closedir(dir);
}

// The moves themselves: by name or descriptor, a file or a folder.
#include "platform/posix/PosixFileSystem.h"

#include "platform/posix/RestRule.h"
#include "platform/text/PathName.h"
#include "platform/posix/Fd.h"
#include "platform/posix/Listing.h"
#include "platform/posix/TreeLeases.h"
#include "platform/text/Wildcard.h"

#include <csignal>
#include <cstring>
#include <optional>

Q_LOGGING_CATEGORY(lcFileSystem, "tavrel.fs", QtInfoMsg)

using namespace posix;

namespace {

// A name that a move may take or give: a single path component.
bool isMovableName(std::string_view name)
{
    return !name.empty() && !isDotName(name) && !isPartialCopy(name) && name.find('/') == std::string_view::npos;
}

const char* resultName(MoveResult result)
{
    switch (result) {
    case MoveResult::Moved:
        return "moved";
    case MoveResult::Failed:
        return "failed";
    case MoveResult::LeftAlone:
        return "left alone";
    case MoveResult::Stopped:
        return "stopped";
    }
    return "?";
}

// Left alone until the entry has rested; moved otherwise (nullopt).
std::optional<MoveOutcome> stillResting(WallTime changed)
{
    const Rest rest = restOf(changed, RestClock::now());
    if (rest.rests)
        return std::nullopt;
    MoveOutcome outcome = notMoved(MoveResult::LeftAlone, "resting");
    outcome.restEnds = rest.ends;
    return outcome;
}

} // namespace

FileSystem& FileSystem::system()
{
    static PosixFileSystem instance;
    return instance;
}

EntryIdentity FileSystem::identify(const std::string& path) const
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? identityOf(st) : EntryIdentity{};
}

MoveOutcome FileSystem::moveBack(const std::string& current, const std::string& original,
                                 const EntryIdentity& expected, StopFlag stop)
{
    if (!sameEntry(expected, identify(current)))
        return notMoved(MoveResult::Failed, "changed since it was moved");
    return renameFile(current, original, stop);
}

bool FileSystem::addFolderAndAbove(const std::string& path, EntryKeySet& keys) const
{
    Fd folder(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return false;
    // By "..": the kernel's own idea of what holds it, whatever links the path went through.
    for (;;) {
        struct stat st {};
        if (fstat(folder.get(), &st) != 0)
            return true;
        if (!keys.insert({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}).second)
            return true; // this one and all above it are known
        folder.reset(openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            return true;
    }
}

void PosixFileSystem::trace(const MoveOutcome& outcome, const char* source, const char* target)
{
    if (outcome.result == MoveResult::Moved || !lcFileSystem().isDebugEnabled())
        return;
    qCDebug(lcFileSystem, "%s: %s -> %s: %s%s%s", resultName(outcome.result), source, target,
            outcome.cause ? outcome.cause : "?", outcome.error ? ": " : "",
            outcome.error ? strerror(outcome.error) : "");
}

PosixFileSystem::PosixFileSystem()
{
    // A lease is broken with SIGIO, which ends a process by default. We hold a
    // lease only for the moment of a move and never wait for the notice: the
    // writer's open just waits until we let go.
    static const bool ignored = [] {
        struct sigaction current {};
        if (sigaction(SIGIO, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
            && current.sa_handler == SIG_DFL)
            signal(SIGIO, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

std::unique_ptr<DirectorySearch> PosixFileSystem::findFirst(const std::string& pattern)
{
    const auto [folder, namePattern] = splitPathName(pattern);
    DIR* dir = openListing(AT_FDCWD, folder.c_str());
    if (!dir) {
        qCDebug(lcFileSystem, "cannot list %s: openat: %s", folder.c_str(), strerror(errno));
        return nullptr;
    }
    const std::string_view names(namePattern);
    return makeSearch(*this, dir, std::span(&names, 1));
}

std::unique_ptr<DirectorySearch> PosixFileSystem::findByPatterns(const std::string& folder,
                                                                 const std::vector<std::string>& namePatterns)
{
    DIR* dir = openListing(AT_FDCWD, folder.c_str());
    if (!dir) {
        qCDebug(lcFileSystem, "cannot list %s: openat: %s", folder.c_str(), strerror(errno));
        return nullptr;
    }
    std::vector<std::string_view> patterns(namePatterns.begin(), namePatterns.end());
    return makeSearch(*this, dir, patterns);
}

MoveOutcome PosixFileSystem::renameFile(const std::string& source, const std::string& target, StopFlag stop)
{
    const auto [sourceFolder, sourceName] = splitPathName(source);
    const auto [targetFolder, targetName] = splitPathName(target);
    MoveOutcome outcome;
    if (!isMovableName(sourceName) || !isMovableName(targetName)) {
        outcome = notMoved(MoveResult::Failed, "not a name that moves");
    } else {
        const Fd from(open(sourceFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const CallError fromFailed = lastError("open");
        const Fd to(open(targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!from || !to) {
            outcome = notMoved(MoveResult::Failed, from ? lastError("open") : fromFailed);
        } else {
            // The source folder's listing, for the partial downloads beside the file.
            std::optional<Listing> listing;
            if (DIR* dir = openListing(from.get(), ".")) {
                listing.emplace(dir, std::span<const WildcardPattern>());
                closedir(dir);
            }
            static const Downloads none;
            outcome = moveEntry(from.get(), sourceName.c_str(), to.get(), targetName.c_str(), DT_UNKNOWN,
                                isPartialDownloadName(sourceName), false, listing ? listing->downloads() : none, stop);
        }
    }
    trace(outcome, source.c_str(), target.c_str());
    return outcome;
}

MoveOutcome PosixFileSystem::moveEntry(int srcDir, const char* srcName, int dstDir, const char* dstName,
                                       unsigned char type, bool partialDownload, bool knownFailure,
                                       const Downloads& downloads, StopFlag stop, bool restRule, OnClash onClash)
{
    // A download in progress, by its name: browsers close their partial file
    // now and then and rename it later by name; a lease cannot see that.
    const std::string_view name(srcName);
    if (partialDownload)
        return notMoved(MoveResult::LeftAlone, "partial download");
    for (const std::string_view file : downloads.aria2Files)
        if (file == name)
            return notMoved(MoveResult::LeftAlone, "aria2 download");

    struct stat st {}, other {};
    // Into its own folder an entry would only take a new name, sweep after sweep.
    if (onClash == OnClash::KeepBoth && fstat(srcDir, &st) == 0 && fstat(dstDir, &other) == 0 && sameFile(st, other))
        onClash = OnClash::Fail;
    if (knownFailure && onClash == OnClash::Fail && fstatat(dstDir, dstName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return notMoved(MoveResult::Failed, CallError{"fstatat", EEXIST});
    if (type == DT_UNKNOWN) {
        if (fstatat(srcDir, srcName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return notMoved(MoveResult::Failed, lastError("fstatat"));
        type = IFTODT(st.st_mode);
    }
    if (type == DT_DIR)
        return moveFolder(srcDir, srcName, dstDir, dstName, restRule, onClash);

    // A file still being written (a download) stays where it is: a read lease
    // is refused while anyone holds the file open for writing. Held through
    // the move, it also tells a copy across file systems whether a writer came.
    Fd file;
    // st holds the open file's status once read: a rename changes none of
    // what the arrival's identity takes, and a held lease keeps writers out.
    bool fileStat = false;
    bool leased = false;
    CallError leaseFailed{"no lease", 0};
    if (type == DT_REG) {
        file.reset(openat(srcDir, srcName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!file) {
            leaseFailed = lastError("openat");
            if (leaseFailed.error == EWOULDBLOCK)
                return notMoved(MoveResult::LeftAlone, leaseFailed); // someone else's lease: in use
        }
        if (file) {
            if (fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0)
                leased = true;
            else if ((leaseFailed = lastError("F_SETLEASE")).error == EAGAIN)
                return notMoved(MoveResult::LeftAlone, leaseFailed);
            // Otherwise (another owner's file, a network file system) a rename still goes ahead.
        }
        // A browser's empty placeholder under the final name, beside the partial download that replaces it.
        if (file && downloads.anyPartial && fstat(file.get(), &st) == 0) {
            fileStat = true;
            if (S_ISREG(st.st_mode) && st.st_size == 0)
                return notMoved(MoveResult::LeftAlone, "placeholder of a download");
        }
    }
    // Closed is not done: a download between two tries, an archive being
    // unpacked, are closed in the gaps. Read under the lease, which no writer passes.
    if (restRule) {
        if (!fileStat) {
            const bool known =
                file ? fstat(file.get(), &st) == 0 : fstatat(srcDir, srcName, &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (!known)
                return notMoved(MoveResult::Failed, lastError(file ? "fstat" : "fstatat"));
            fileStat = bool(file);
        }
        if (std::optional<MoveOutcome> resting = stillResting(wallTime(st.st_ctim)))
            return *resting;
    }

    CallError failed;
    const Claim claim = claimName(dstName, onClash, failed, [&](const char* name, CallError& placeFailed) {
        return placeNoReplace(srcDir, srcName, dstDir, name, placeFailed, m_linkInsteadOfRename);
    });
    const char* const claimed = claim.name(dstName);
    const auto numbered = [&claim](MoveOutcome outcome) {
        if (outcome.result == MoveResult::Moved)
            outcome.keptBoth = claim.number;
        return outcome;
    };
    switch (claim.placed) {
    case Placed::Renamed:
        return numbered(arrived((fileStat && leased)
                                    || (file ? fstat(file.get(), &st) == 0
                                             : fstatat(dstDir, claimed, &st, AT_SYMLINK_NOFOLLOW) == 0),
                                st));
    case Placed::Linked: {
        struct stat linked {};
        if (fstatat(dstDir, claimed, &linked, AT_SYMLINK_NOFOLLOW) != 0)
            return notMoved(MoveResult::Failed, lastError("fstatat")); // taken away at once: nothing of ours is left there
        stage(CopyStage::Linked);
        switch (removeIfStillSame(srcDir, srcName, linked, true, &failed)) {
        case Removal::Removed:
            return numbered(arrived(true, linked));
        case Removal::Replaced:
            removeIfStillSame(dstDir, claimed, linked, false);
            return notMoved(MoveResult::LeftAlone, "source replaced while linked"); // moves on a later sweep
        case Removal::Failed:
            removeIfStillSame(dstDir, claimed, linked, false);
            return notMoved(MoveResult::Failed, failed);
        }
        return notMoved(MoveResult::Failed, failed);
    }
    case Placed::Failed:
        break;
    }
    if (failed.error != EXDEV || type != DT_REG || !file)
        return notMoved(MoveResult::Failed, failed.error == EXDEV && type == DT_REG ? leaseFailed : failed);
    // Without a lease nothing tells whether a writer is still at it: a copy could be cut short.
    if (!leased)
        return notMoved(MoveResult::Failed, leaseFailed);
    return copyAcross(srcDir, srcName, dstDir, dstName, file.get(), stop, onClash);
}

// A folder moves only while no regular file in its tree is open for writing,
// the leases held through the rename. A tree that cannot be tested fully stays.
MoveOutcome PosixFileSystem::moveFolder(int srcDir, const char* srcName, int dstDir, const char* dstName,
                                        bool restRule, OnClash onClash)
{
    struct stat entry {}, target {};
    if (fstatat(srcDir, srcName, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return notMoved(MoveResult::Failed, lastError("fstatat"));
    if (!S_ISDIR(entry.st_mode))
        return notMoved(MoveResult::Failed, "no longer a folder");
    // A folder is never copied: across file systems there is nothing to test.
    if (fstat(dstDir, &target) == 0 && target.st_dev != entry.st_dev)
        return notMoved(MoveResult::Failed, "folder across file systems");
    const int top = openat(srcDir, srcName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return notMoved(MoveResult::Failed, lastError("openat"));
    // The walk that leases the tree also finds its newest change: a folder filled
    // one file after another has nothing open between two files.
    NewestChange newest;
    TreeLeases leases(leaseBudget(), restRule ? &newest : nullptr);
    switch (leases.lease(top)) {
    case TreeLeases::State::Busy:
        return notMoved(MoveResult::LeftAlone, leases.failed());
    case TreeLeases::State::Untestable:
        return notMoved(MoveResult::Failed, leases.failed());
    case TreeLeases::State::Quiet:
        break;
    }
    if (restRule && newest.any())
        if (std::optional<MoveOutcome> resting = stillResting(newest.newest()))
            return *resting;
    if (m_linkInsteadOfRename)
        return notMoved(MoveResult::Failed, CallError{"renameat2", EINVAL});
    CallError failed;
    const Claim claim = claimName(dstName, onClash, failed, [&](const char* name, CallError& placeFailed) {
        if (renameat2(srcDir, srcName, dstDir, name, RENAME_NOREPLACE) == 0)
            return Placed::Renamed;
        placeFailed = lastError("renameat2");
        return Placed::Failed;
    });
    if (claim.placed == Placed::Failed)
        return notMoved(MoveResult::Failed, failed);
    MoveOutcome outcome = arrived(true, entry);
    outcome.keptBoth = claim.number;
    return outcome;
}

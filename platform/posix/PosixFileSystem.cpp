// SPDX-License-Identifier: GPL-3.0-or-later
// The moves themselves, a file or a folder, and the searches that make them.
#include "platform/posix/PosixFileSystem.h"

#include "platform/posix/Fd.h"
#include "platform/posix/Completion.h"
#include "platform/posix/RestRule.h"
#include "platform/posix/TreeLeases.h"
#include "platform/text/PathName.h"
#include "platform/text/Wildcard.h"

#include <csignal>
#include <cstring>
#include <map>
#include <optional>

Q_LOGGING_CATEGORY(lcFileSystem, "tavrel.fs", QtInfoMsg)

using namespace posix;

namespace {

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

// Renamed, it keeps its inode: what was learnt of its writer goes with it (see CompletionEvidence::forget).
std::optional<EntryKey> arrivedKey(const MoveOutcome& outcome)
{
    if (outcome.result != MoveResult::Moved || !outcome.arrived.known)
        return std::nullopt;
    return EntryKey {outcome.arrived.device, outcome.arrived.inode};
}

// Left alone until the entry has rested as long as its evidence says (see
// Completion.h); moved otherwise (nullopt). The cause names the wait.
std::optional<MoveOutcome> stillResting(const Completion& judged)
{
    if (judged.rest.rests)
        return std::nullopt;
    MoveOutcome outcome = notMoved(MoveResult::LeftAlone, judged.reason);
    outcome.restEnds = judged.rest.ends;
    return outcome;
}

// A regular file opened for its move and read-leased: the lease is refused
// while anyone holds the file open for writing. Held through the move, it
// also tells a copy across file systems whether a writer came.
struct LeasedFile {
    Fd fd;
    bool leased = false;
    // st holds the open file's status once read: a rename changes none of
    // what the arrival's identity takes, and a held lease keeps writers out.
    bool statKnown = false;
    struct stat st {};
    CallError failed{"no lease", 0};
};

// Opens and leases the file of move; an outcome when it is in use (left alone).
std::optional<MoveOutcome> leaseFile(const MoveRequest& move, LeasedFile& file)
{
    file.fd.reset(openat(move.srcDir, move.srcName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.fd) {
        file.failed = lastError("openat");
        if (file.failed.error == EWOULDBLOCK)
            return notMoved(MoveResult::LeftAlone, file.failed); // someone else's lease: in use
        return std::nullopt;
    }
    if (fcntl(file.fd.get(), F_SETLEASE, F_RDLCK) == 0)
        file.leased = true;
    else if ((file.failed = lastError("F_SETLEASE")).error == EAGAIN)
        return notMoved(MoveResult::LeftAlone, file.failed);
    // Otherwise (another owner's file, a network file system) a rename still goes ahead.

    // A browser's empty placeholder under the final name, beside the partial download that replaces it.
    if (move.downloads && move.downloads->anyPartial && fstat(file.fd.get(), &file.st) == 0) {
        file.statKnown = true;
        if (S_ISREG(file.st.st_mode) && file.st.st_size == 0)
            return notMoved(MoveResult::LeftAlone, "placeholder of a download");
    }
    return std::nullopt;
}

// Before a link puts the name name on the file of move: the aside folder the
// source will be removed through (made once), and the record beside it that
// lets the next start finish a move killed after the link (see MoveRecord.h).
bool prepareLink(const MoveRequest& move, const char* name, AsideFolder& aside, MoveRecord& record, CallError& failed)
{
    if (aside.fd() < 0) {
        if (!aside.make(move.srcDir, failed))
            return false; // the source could not be removed after the link
        struct stat source {};
        if (fstatat(move.srcDir, move.srcName, &source, AT_SYMLINK_NOFOLLOW) != 0) {
            failed = lastError("fstatat");
            return false;
        }
        record.sourceName = move.srcName;
        record.source = identityOf(source);
        record.copy = {std::uint64_t(source.st_dev), std::uint64_t(source.st_ino)};
    }
    if (describeTarget(move.dstDir, name, record))
        aside.record(record);
    return true;
}

// The whole listing at once: the moves then see the folder as it was, and
// the names of partial downloads beside every entry.
class PosixDirectorySearch final : public DirectorySearch {
public:
    PosixDirectorySearch(PosixFileSystem& fileSystem, DIR* dir, std::vector<WildcardPattern> patterns,
                         FileSystem::EntryFilter* filter)
        : m_fileSystem(fileSystem)
        , m_dir(dir)
        , m_patterns(std::move(patterns))
        , m_listing(dir, m_patterns, filter)
    {
        // What a crashed move left aside goes back; it moves on a later sweep.
        for (const std::string& name : m_listing.setAside())
            recoverSetAside(dirfd(m_dir), name.c_str());
    }
    ~PosixDirectorySearch() override { closedir(m_dir); }

    bool next() override
    {
        const std::vector<Listing::Entry>& entries = m_listing.entries();
        if (m_next < entries.size()) {
            m_current = &entries[m_next++];
            return true;
        }
        m_current = nullptr;
        return false;
    }

    std::string_view name() const override { return m_current ? m_listing.name(*m_current) : std::string_view(); }
    size_t patternIndex() const override { return m_current ? m_current->pattern : 0; }

    MoveOutcome moveTo(const std::string& targetFolder, bool knownFailure, StopFlag stop, OnClash onClash) override
    {
        return move(targetFolder, {}, knownFailure, stop, onClash, false);
    }

    MoveOutcome moveToName(const std::string& targetFolder, const std::string& targetName, bool knownFailure,
                           StopFlag stop, OnClash onClash) override
    {
        return move(targetFolder, targetName, knownFailure, stop, onClash, false);
    }

    MoveOutcome lookAt(const std::string& targetFolder, bool knownFailure, OnClash onClash,
                       bool folderMadeFirst) override
    {
        return move(targetFolder, {}, knownFailure, nullptr, onClash, true, folderMadeFirst);
    }

    MoveOutcome move(const std::string& targetFolder, const std::string& targetName, bool knownFailure, StopFlag stop,
                     OnClash onClash, bool lookOnly, bool folderMadeFirst = false)
    {
        if (!m_current)
            return notMoved(MoveResult::Failed, "no current entry");
        // One open per rule, not per file; a folder that cannot be opened fails every move into it.
        if (!m_targetOpened || targetFolder != m_targetPath) {
            m_targetPath = targetFolder;
            m_target.reset(targetFolder.empty() ? -1 : open(targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            m_targetError = m_target ? 0 : targetFolder.empty() ? ENOENT : errno;
            m_targetOpened = true;
        }
        if (!m_sourceFolder)
            m_sourceFolder = PosixFileSystem::sourceFolderOf(dirfd(m_dir));
        const char* entryName = m_listing.cName(*m_current);
        const char* arrivalName = targetName.empty() ? entryName : targetName.c_str();
        const bool madeFirst = !m_target && lookOnly && folderMadeFirst && m_targetError == ENOENT;
        // Both folders' keys once per target, not once per entry.
        if (lookOnly && m_lookKeysFor != m_targetPath) {
            m_lookKeys[0] = m_fileSystem.lookKey(m_target ? m_target.get() : -1, targetFolder.c_str(), "");
            m_lookKeys[1] = m_fileSystem.lookKey(dirfd(m_dir), nullptr, "");
            m_lookKeysFor = m_targetPath;
        }
        MoveOutcome outcome = m_target || madeFirst
            ? m_fileSystem.moveEntry({dirfd(m_dir), entryName, m_target ? m_target.get() : -1, arrivalName,
                                      m_current->type, m_current->partialDownload, knownFailure,
                                      &m_listing.downloads(), stop, true, onClash, &*m_sourceFolder, lookOnly,
                                      madeFirst ? targetFolder.c_str() : nullptr, lookOnly ? m_lookKeys : nullptr})
            : notMoved(MoveResult::Failed, CallError{"open", m_targetError});
        // ENOENT says the same for an entry that vanished and a target folder deleted since it was opened.
        struct stat folder {};
        if (outcome.result == MoveResult::Failed && outcome.error == ENOENT && m_target
            && fstat(m_target.get(), &folder) == 0 && folder.st_nlink == 0)
            outcome.cause = targetFolderGone;
        PosixFileSystem::trace(outcome, entryName, targetFolder.c_str());
        return outcome;
    }

    std::uint64_t listedInode() const override { return m_current ? std::uint64_t(m_current->inode) : 0; }

    int listedAsFolder() const override
    {
        if (!m_current || m_current->type == DT_UNKNOWN)
            return -1;
        return m_current->type == DT_DIR ? 1 : 0;
    }

    bool status(Status& out) override
    {
        struct stat st {};
        if (!m_current || fstatat(dirfd(m_dir), m_listing.cName(*m_current), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        out.folder = S_ISDIR(st.st_mode);
        out.regular = S_ISREG(st.st_mode);
        out.changed = std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec);
        out.modifiedSeconds = st.st_mtim.tv_sec;
        return true;
    }

    std::string head(size_t bytes) override
    {
        if (!m_current)
            return {};
        // Non-blocking and without following a link: a FIFO or a device is never waited on.
        Fd file(openat(dirfd(m_dir), m_listing.cName(*m_current),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return {};
        std::string data(bytes, '\0');
        const ssize_t got = pread(file.get(), data.data(), bytes, 0);
        data.resize(got > 0 ? size_t(got) : 0);
        return data;
    }

    bool mayBeFolder() const override
    {
        return !m_current || m_current->type == DT_DIR || m_current->type == DT_UNKNOWN;
    }

    bool key(EntryKey& key) override
    {
        if (!m_current)
            return false;
        struct stat st {};
        if (m_current->type == DT_DIR || m_current->type == DT_UNKNOWN) {
            if (fstatat(dirfd(m_dir), m_listing.cName(*m_current), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            key = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
            return true;
        }
        // No folder: its listed inode on the folder's device, which no folder can share.
        if (!m_deviceKnown) {
            if (fstat(dirfd(m_dir), &st) != 0)
                return false;
            m_device = st.st_dev;
            m_deviceKnown = true;
        }
        key = {std::uint64_t(m_device), std::uint64_t(m_current->inode)};
        return true;
    }

private:
    PosixFileSystem& m_fileSystem;
    DIR* m_dir;
    std::vector<WildcardPattern> m_patterns;
    Listing m_listing;
    size_t m_next = 0;
    const Listing::Entry* m_current = nullptr;
    std::optional<SourceFolder> m_sourceFolder;
    std::string m_targetPath;
    Fd m_target;
    int m_targetError = 0;
    std::optional<std::string> m_lookKeysFor;
    std::string m_lookKeys[2];
    bool m_targetOpened = false;
    dev_t m_device = 0;
    bool m_deviceKnown = false;
};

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

std::unique_ptr<DirectorySearch> PosixFileSystem::findByPatterns(const std::string& folder,
                                                                 const std::vector<std::string>& namePatterns)
{
    return search(folder, namePatterns, nullptr);
}

std::unique_ptr<DirectorySearch> PosixFileSystem::findByPatternsFiltered(const std::string& folder,
                                                                         const std::vector<std::string>& namePatterns,
                                                                         EntryFilter& filter)
{
    return search(folder, namePatterns, &filter);
}

std::unique_ptr<DirectorySearch> PosixFileSystem::search(const std::string& folder,
                                                         const std::vector<std::string>& namePatterns,
                                                         EntryFilter* filter)
{
    DIR* dir = openListing(AT_FDCWD, folder.c_str());
    if (!dir) {
        qCDebug(lcFileSystem, "cannot list %s: openat: %s", folder.c_str(), strerror(errno));
        return nullptr;
    }
    std::vector<WildcardPattern> matchers;
    matchers.reserve(namePatterns.size());
    for (const std::string& pattern : namePatterns)
        matchers.emplace_back(pattern);
    return std::make_unique<PosixDirectorySearch>(*this, dir, std::move(matchers), filter);
}

void PosixFileSystem::recover(const std::vector<std::string>& folders)
{
    for (const std::string& path : folders) {
        const Fd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder)
            m_leftovers.resolveOnce(folder.get());
    }
}

MoveOutcome PosixFileSystem::moveEntry(const MoveRequest& request)
{
    MoveOutcome outcome = tryMove(request);
    // A rule whose target is the entry's own folder: the name is taken by the entry itself.
    struct stat from {}, to {};
    if (outcome.result == MoveResult::Failed && outcome.error == EEXIST
        && std::strcmp(request.srcName, request.dstName) == 0 && fstat(request.srcDir, &from) == 0
        && fstat(request.dstDir, &to) == 0 && sameFile(from, to))
        outcome = notMoved(MoveResult::Failed, alreadyInTarget);
    return outcome;
}

MoveOutcome PosixFileSystem::tryMove(const MoveRequest& request)
{
    // A download in progress, by its name: browsers close their partial file
    // now and then and rename it later by name; a lease cannot see that.
    const std::string_view name(request.srcName);
    if (request.partialDownload)
        return notMoved(MoveResult::LeftAlone, "partial download");
    if (request.downloads)
        for (const std::string_view file : request.downloads->heldFiles)
            if (file == name)
                return notMoved(MoveResult::LeftAlone, "held by its marker (a download's control file, a lock)");

    MoveRequest move = request;
    struct stat st {}, other {};
    // Into its own folder an entry would only take a new name, sweep after sweep.
    if (move.onClash == OnClash::KeepBoth && fstat(move.srcDir, &st) == 0 && fstat(move.dstDir, &other) == 0
        && sameFile(st, other))
        move.onClash = OnClash::Fail;
    if (move.knownFailure && move.onClash == OnClash::Fail
        && fstatat(move.dstDir, move.dstName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return notMoved(MoveResult::Failed, CallError{"fstatat", EEXIST});
    // A move that cannot be fails before any work on the entry: no walk of
    // its tree, no byte copied (an entry planted by another user in a shared
    // drop folder would else cost the whole walk on every sweep).
    const SourceFolder looked = move.sourceFolder ? SourceFolder{} : sourceFolderOf(move.srcDir);
    const SourceFolder& folder = move.sourceFolder ? *move.sourceFolder : looked;
    if (folder.error != 0)
        return notMoved(MoveResult::Failed, CallError{"faccessat", folder.error});
    if (move.type == DT_UNKNOWN || folder.othersProtected) {
        if (fstatat(move.srcDir, move.srcName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return notMoved(MoveResult::Failed, lastError("fstatat"));
        move.type = IFTODT(st.st_mode);
        if (folder.othersProtected && st.st_uid != geteuid())
            return notMoved(MoveResult::Failed, CallError{"sticky folder", EPERM});
    }
    if (move.type != DT_DIR)
        return moveFile(move);
    MoveOutcome outcome = moveFolder(move);
    // Renamed, it keeps its inode: what was learnt of its writer goes with it.
    if (const std::optional<EntryKey> key = arrivedKey(outcome))
        CompletionEvidence::shared().forget(*key);
    return outcome;
}

SourceFolder PosixFileSystem::sourceFolderOf(int folder)
{
    SourceFolder allows;
    // Renaming an entry out needs write and search access to its folder.
    if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        allows.error = errno;
    // In a sticky folder only the entry's owner, the folder's, or a process
    // that may act for any owner (root here) takes an entry away.
    struct stat st {};
    allows.othersProtected =
        fstat(folder, &st) == 0 && (st.st_mode & S_ISVTX) && st.st_uid != geteuid() && geteuid() != 0;
    return allows;
}

// A folder by its device and inode (a path for one not made yet), then a
// name; the folder as a number of four bytes, so that a short name's key
// needs no allocation of its own.
std::string PosixFileSystem::lookKey(int folder, const char* path, const char* name)
{
    std::string whole;
    struct stat st {};
    if (folder >= 0 && fstat(folder, &st) == 0)
        whole.append("@").append(std::to_string(st.st_dev)).append(":").append(std::to_string(st.st_ino));
    else
        whole.append("/").append(path ? path : "");
    const std::uint32_t number = m_lookFolders.try_emplace(std::move(whole), std::uint32_t(m_lookFolders.size()))
                                     .first->second;
    std::string key(reinterpret_cast<const char*>(&number), sizeof number);
    return key.append(name);
}

void PosixFileSystem::forgetLooks()
{
    m_lookTaken = {};
    m_lookLeft = {};
    m_lookFolders = {};
}

// A move that passed every test: the name it would take, by the same claim
// as a move's, each name only looked up; what earlier looks would take is
// taken, what they would leave is free, as it will be when the sweep comes.
MoveOutcome PosixFileSystem::lookedAt(const MoveRequest& move)
{
    CallError failed;
    std::string key = move.lookKeys ? move.lookKeys[0] : lookKey(move.dstDir, move.dstPath, "");
    const size_t folderPart = key.size();
    const Claim claim = claimName(move.dstName, move.onClash, failed, [&](const char* name, CallError& placeFailed) {
        key.resize(folderPart);
        key.append(name);
        if (m_lookTaken.contains(key)) {
            placeFailed = {"renameat2", EEXIST};
            return Placed::Failed;
        }
        struct stat there {};
        if (move.dstDir < 0 || m_lookLeft.contains(key))
            return Placed::Renamed;
        if (fstatat(move.dstDir, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
            placeFailed = {"renameat2", EEXIST};
            return Placed::Failed;
        }
        if (errno != ENOENT) {
            placeFailed = lastError("fstatat");
            return Placed::Failed;
        }
        return Placed::Renamed;
    });
    if (claim.placed == Placed::Failed)
        return notMoved(MoveResult::Failed, failed);
    m_lookLeft.erase(key);
    m_lookTaken.insert(std::move(key));
    std::string left = move.lookKeys ? move.lookKeys[1] + move.srcName : lookKey(move.srcDir, nullptr, move.srcName);
    m_lookTaken.erase(left);
    m_lookLeft.insert(std::move(left));
    MoveOutcome outcome;
    outcome.result = MoveResult::Moved;
    outcome.keptBoth = claim.number;
    return outcome;
}

// Anything but a folder: a file leased first (see LeasedFile), then renamed;
// across file systems a regular file is copied.
MoveOutcome PosixFileSystem::moveFile(const MoveRequest& move)
{
    LeasedFile file;
    if (move.type == DT_REG)
        if (std::optional<MoveOutcome> inUse = leaseFile(move, file))
            return *inUse;
    struct stat& st = file.st;
    // The rename (or link, or copy) once the file may move now.
    const auto place = [&]() -> MoveOutcome {
        // A file system that cannot rename without replacing gets a link and an unlink.
        AsideFolder aside;
        MoveRecord record;
        CallError failed;
        const Claim claim = claimName(move.dstName, move.onClash, failed, [&](const char* name, CallError& placeFailed) {
            return placeNoReplace(move.srcDir, move.srcName, move.dstDir, name, placeFailed, m_linkInsteadOfRename,
                                  [&](const char* linked, CallError& linkFailed) {
                                      return prepareLink(move, linked, aside, record, linkFailed);
                                  });
        });
        const char* const claimed = claim.name(move.dstName);
        MoveOutcome outcome;
        switch (claim.placed) {
        case Placed::Renamed:
            outcome = arrived((file.statKnown && file.leased)
                                  || (file.fd ? fstat(file.fd.get(), &st) == 0
                                              : fstatat(move.dstDir, claimed, &st, AT_SYMLINK_NOFOLLOW) == 0),
                              st);
            break;
        case Placed::Linked:
            outcome = removeLinkedSource(move, claimed, failed, aside);
            break;
        case Placed::Failed:
            if (failed.error != EXDEV || move.type != DT_REG || !file.fd)
                return notMoved(MoveResult::Failed, failed.error == EXDEV && move.type == DT_REG ? file.failed : failed);
            // Without a lease nothing tells whether a writer is still at it: a copy could be cut short.
            if (!file.leased)
                return notMoved(MoveResult::Failed, file.failed);
            return copyAcross(move, file.fd.get(), m_copyWay, m_leftovers, m_stageHook);
        }
        if (outcome.result == MoveResult::Moved)
            outcome.keptBoth = claim.number;
        return outcome;
    };
    // Closed is not done: a download between two tries, an archive being
    // unpacked, are closed in the gaps. Read under the lease, which no writer passes.
    if (move.restRule) {
        if (!file.statKnown) {
            const bool known = file.fd ? fstat(file.fd.get(), &st) == 0
                                       : fstatat(move.srcDir, move.srcName, &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (!known)
                return notMoved(MoveResult::Failed, lastError(file.fd ? "fstat" : "fstatat"));
            file.statKnown = bool(file.fd);
        }
        // A look remembers what it judged, as the sweep's look at a file that rests does.
        if (move.lookOnly) {
            if (std::optional<MoveOutcome> resting = stillResting(CompletionEvidence::shared().judge(st, RestClock::now())))
                return *resting;
            return lookedAt(move);
        }
        const CompletionEvidence::BeforeMove before = CompletionEvidence::shared().judgeBeforeMove(st, RestClock::now());
        if (std::optional<MoveOutcome> resting = stillResting(before.judged))
            return *resting;
        const MoveOutcome outcome = place();
        CompletionEvidence::shared().afterMove(before, arrivedKey(outcome));
        return outcome;
    }
    if (move.lookOnly)
        return lookedAt(move);
    const MoveOutcome outcome = place();
    if (const std::optional<EntryKey> key = arrivedKey(outcome))
        CompletionEvidence::shared().forget(*key);
    return outcome;
}

// A file system that cannot rename without replacing: the source was linked
// under linkedName; its old name goes only while it still holds that file.
MoveOutcome PosixFileSystem::removeLinkedSource(const MoveRequest& move, const char* linkedName, CallError& failed,
                                                AsideFolder& aside)
{
    struct stat linked {};
    if (fstatat(move.dstDir, linkedName, &linked, AT_SYMLINK_NOFOLLOW) != 0)
        return notMoved(MoveResult::Failed, lastError("fstatat")); // taken away at once: nothing of ours is left there
    reach(m_stageHook, CopyStage::Linked);
    CallError ignored;
    switch (removeIfStillSame(move.srcDir, move.srcName, linked, failed, &aside, m_stageHook)) {
    case Removal::Removed:
        return arrived(true, linked);
    case Removal::Replaced:
        removeIfStillSame(move.dstDir, linkedName, linked, ignored);
        return notMoved(MoveResult::LeftAlone, "source replaced while linked"); // moves on a later sweep
    case Removal::Failed:
        removeIfStillSame(move.dstDir, linkedName, linked, ignored);
        return notMoved(MoveResult::Failed, failed);
    }
    return notMoved(MoveResult::Failed, failed);
}

// A folder moves only while no regular file in its tree is open for writing,
// the leases held through the rename. A tree that cannot be tested fully stays.
MoveOutcome PosixFileSystem::moveFolder(const MoveRequest& move)
{
    struct stat entry {}, target {};
    if (fstatat(move.srcDir, move.srcName, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return notMoved(MoveResult::Failed, lastError("fstatat"));
    if (!S_ISDIR(entry.st_mode))
        return notMoved(MoveResult::Failed, "no longer a folder");
    // A folder is never copied: across file systems there is nothing to test.
    if (fstat(move.dstDir, &target) == 0 && target.st_dev != entry.st_dev)
        return notMoved(MoveResult::Failed, "folder across file systems");
    const int top = openat(move.srcDir, move.srcName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return notMoved(MoveResult::Failed, lastError("openat"));
    // The walk that leases the tree also finds its newest change: a folder filled
    // one file after another has nothing open between two files.
    NewestChange newest;
    TreeLeases leases(leaseBudget(), move.restRule ? &newest : nullptr, move.stop, m_walkBudget);
    switch (leases.lease(top)) {
    case TreeLeases::State::Busy:
        return notMoved(MoveResult::LeftAlone, leases.failed());
    case TreeLeases::State::Untestable:
        return notMoved(MoveResult::Failed, leases.failed());
    case TreeLeases::State::Stopped:
        return notMoved(MoveResult::Stopped, "stopped");
    case TreeLeases::State::Quiet:
        break;
    }
    if (move.restRule && newest.any())
        if (std::optional<MoveOutcome> resting =
                stillResting(CompletionEvidence::shared().judgeFolder(entry, newest.newest(), RestClock::now())))
            return *resting;
    if (m_linkInsteadOfRename)
        return notMoved(MoveResult::Failed, CallError{"renameat2", EINVAL});
    if (move.lookOnly)
        return lookedAt(move);
    CallError failed;
    const Claim claim = claimName(move.dstName, move.onClash, failed, [&](const char* name, CallError& placeFailed) {
        if (renameat2(move.srcDir, move.srcName, move.dstDir, name, RENAME_NOREPLACE) == 0)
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

// Checking the name and then moving it are two steps: a file swapped in
// between (RENAME_EXCHANGE) would go back in place of ours. So the entry is
// first taken off its name into a private folder, checked there, and moved
// from there; anything that is not ours goes back to its name. Nothing here
// lists a folder: an undo of many moves out of one folder stays linear.
namespace {
bool movableBackName(const std::string& name)
{
    return !name.empty() && !isDotName(name) && !isPartialCopy(name) && name.find('/') == std::string::npos;
}
} // namespace

MoveOutcome PosixFileSystem::moveBack(const std::string& current, const std::string& original,
                                      const EntryIdentity& expected, StopFlag stop)
{
    const auto [currentFolder, currentName] = splitPathName(current);
    const auto [originalFolder, originalName] = splitPathName(original);
    MoveOutcome outcome;
    const Fd from(open(currentFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const CallError fromFailed = lastError("open");
    const Fd to(open(originalFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!movableBackName(currentName)) {
        outcome = notMoved(MoveResult::Failed, "not a name that moves");
    } else if (!from || !to) {
        outcome = notMoved(MoveResult::Failed, from ? lastError("open") : fromFailed);
    } else {
        AsideFolder aside;
        outcome = moveBackBetween(from.get(), currentName, to.get(), originalName, expected, stop, aside);
    }
    trace(outcome, current.c_str(), original.c_str());
    return outcome;
}

MoveOutcome PosixFileSystem::moveBackBetween(int from, const std::string& currentName, int to,
                                             const std::string& originalName, const EntryIdentity& expected,
                                             StopFlag stop, AsideFolder& aside)
{
    const char* name = currentName.c_str();
    struct stat st {};
    if (fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameEntry(expected, identityOf(st)))
        return notMoved(MoveResult::Failed, "changed since it was moved"); // not ours by now: nothing set aside
    CallError failed;
    const bool ready = aside.fd() >= 0 || aside.make(from, failed);
    const bool taken = ready && takeAside(from, name, aside);
    if (!taken)
        return notMoved(MoveResult::Failed, ready ? lastError("renameat2") : failed);
    MoveOutcome outcome;
    // What came aside is checked, not what the name held a moment before.
    if (fstatat(aside.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameEntry(expected, identityOf(st))) {
        outcome = notMoved(MoveResult::Failed, "changed since it was moved");
    } else {
        reach(m_stageHook, CopyStage::MoveBackChecked);
        outcome = moveEntry({aside.fd(), name, to, originalName.c_str(), DT_UNKNOWN, false, false, nullptr, stop});
    }
    // Not moved: it goes back to its name (beside it, should that be taken by now). The folder
    // goes once empty; what could not go back stays in it for the next start's recovery.
    if (outcome.result != MoveResult::Moved)
        putBack(aside.fd(), name, from, currentName);
    return outcome;
}

// One job's moves back mostly leave one or two folders for one or two
// others: each folder is opened once, and each folder moved out of gets one
// locked aside folder for the whole job, where a move back on its own makes,
// locks and removes one per file.
class PosixFileSystem::PosixMoveBackRun final : public MoveBackRun {
public:
    explicit PosixMoveBackRun(PosixFileSystem& fileSystem)
        : m_fileSystem(fileSystem)
    {
    }

    MoveOutcome moveBack(const std::string& current, const std::string& original, const EntryIdentity& expected,
                         StopFlag stop) override
    {
        const auto [currentFolder, currentName] = splitPathName(current);
        const auto [originalFolder, originalName] = splitPathName(original);
        MoveOutcome outcome;
        Folder* from = folder(currentFolder);
        const CallError fromFailed = lastError("open");
        Folder* to = from ? folder(originalFolder) : nullptr;
        if (!movableBackName(currentName)) {
            outcome = notMoved(MoveResult::Failed, "not a name that moves");
        } else if (!from || !to) {
            outcome = notMoved(MoveResult::Failed, from ? lastError("open") : fromFailed);
        } else {
            outcome = m_fileSystem.moveBackBetween(from->fd.get(), currentName, to->fd.get(), originalName, expected,
                                                   stop, from->aside);
        }
        trace(outcome, current.c_str(), original.c_str());
        return outcome;
    }

private:
    struct Folder {
        Fd fd;
        AsideFolder aside; // made at the first move back out of it
    };
    // Null (errno set) when the folder cannot be opened; tried again at its next move.
    Folder* folder(const std::string& path)
    {
        const auto found = m_folders.find(path);
        if (found != m_folders.end())
            return found->second.get();
        auto made = std::make_unique<Folder>();
        made->fd.reset(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!made->fd)
            return nullptr;
        return m_folders.emplace(path, std::move(made)).first->second.get();
    }

    PosixFileSystem& m_fileSystem;
    std::map<std::string, std::unique_ptr<Folder>> m_folders;
};

std::unique_ptr<MoveBackRun> PosixFileSystem::beginMoveBack()
{
    return std::make_unique<PosixMoveBackRun>(*this);
}

namespace {
class EachOnItsOwn final : public MoveBackRun {
public:
    explicit EachOnItsOwn(FileSystem& fileSystem)
        : m_fileSystem(fileSystem)
    {
    }
    MoveOutcome moveBack(const std::string& current, const std::string& original, const EntryIdentity& expected,
                         StopFlag stop) override
    {
        return m_fileSystem.moveBack(current, original, expected, stop);
    }

private:
    FileSystem& m_fileSystem;
};
} // namespace

std::unique_ptr<MoveBackRun> FileSystem::beginMoveBack()
{
    return std::make_unique<EachOnItsOwn>(*this);
}

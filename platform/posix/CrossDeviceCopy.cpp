// SPDX-License-Identifier: GPL-3.0-or-later
// Sparse copy with extended attributes, for a move across file systems.
#include "platform/posix/CrossDeviceCopy.h"

#include "platform/posix/SetAside.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstring>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <vector>

namespace posix {

namespace {

// The bytes of one run of data, [start, end), a chunk at a time; sendfile
// until the file systems refuse it, then pread and pwrite.
CopyEnd copyRun(int in, int out, off_t start, off_t end, off_t chunk, bool& useSendfile,
                const std::function<bool()>& chunkDone, CallError& failed)
{
    const auto error = [&failed](const char* call) {
        failed = lastError(call);
        return CopyEnd::Error;
    };
    for (off_t offset = start; offset < end;) {
        const off_t want = std::min(chunk, end - offset);
        ssize_t done;
        const char* call;
        if (useSendfile) {
            if (lseek(out, offset, SEEK_SET) != offset)
                return error("lseek");
            off_t from = offset;
            call = "sendfile";
            done = sendfile(out, in, &from, size_t(want));
            if (done < 0 && (errno == EINVAL || errno == ENOSYS)) {
                useSendfile = false;
                continue;
            }
        } else {
            static thread_local char buffer[1 << 16];
            call = "pread";
            done = pread(in, buffer, size_t(std::min<off_t>(want, off_t(sizeof buffer))), offset);
            for (ssize_t written = 0; done > 0 && written < done;) {
                const ssize_t w = pwrite(out, buffer + written, size_t(done - written), offset + written);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    return error("pwrite");
                }
                written += w;
            }
        }
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return error(call);
        }
        if (done == 0) {
            failed = {"source shorter than it was", 0}; // a writer came
            return CopyEnd::Error;
        }
        offset += done;
        if (!chunkDone())
            return CopyEnd::Stopped;
    }
    return CopyEnd::Done;
}

} // namespace

CopyEnd copyData(int in, int out, off_t size, off_t chunk, const std::function<bool()>& chunkDone, CallError& failed)
{
    chunk = std::max<off_t>(chunk, 4096);
    bool useSendfile = true;
    for (off_t position = 0; position < size;) {
        off_t dataStart = lseek(in, position, SEEK_DATA);
        if (dataStart < 0) {
            if (errno == ENXIO)
                break; // only a hole is left
            dataStart = position; // no hole support: all of it is data
        }
        if (dataStart >= size)
            break;
        off_t dataEnd = lseek(in, dataStart, SEEK_HOLE);
        if (dataEnd <= dataStart || dataEnd > size)
            dataEnd = size;
        if (const CopyEnd end = copyRun(in, out, dataStart, dataEnd, chunk, useSendfile, chunkDone, failed);
            end != CopyEnd::Done)
            return end;
        position = dataEnd;
    }
    // The length, holes at the end included.
    if (ftruncate(out, size) == 0)
        return CopyEnd::Done;
    failed = lastError("ftruncate");
    return CopyEnd::Error;
}

void copyUserAttributes(int in, int out)
{
    ssize_t size = flistxattr(in, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(size_t(size) + 1);
    size = flistxattr(in, names.data(), names.size());
    if (size <= 0)
        return;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "user.", 5) != 0)
            continue;
        const ssize_t length = fgetxattr(in, name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(size_t(length) + 1);
        const ssize_t got = fgetxattr(in, name, value.data(), value.size());
        if (got >= 0 && fsetxattr(out, name, value.data(), size_t(got), 0) != 0)
            qCDebug(lcFileSystem, "fsetxattr %s: %s", name, strerror(errno));
    }
}

bool copyAccessList(int in, int out, CallError& failed)
{
    static constexpr const char* name = "system.posix_acl_access";
    std::vector<char> value;
    ssize_t got = -1;
    for (int attempt = 0; attempt < 4 && got < 0; ++attempt) {
        const ssize_t length = fgetxattr(in, name, nullptr, 0);
        if (length < 0)
            break;
        value.resize(size_t(length) + 1);
        got = fgetxattr(in, name, value.data(), value.size());
        if (got < 0 && errno != ERANGE)
            break;
    }
    if (got < 0) {
        if (errno != ENODATA && errno != EOPNOTSUPP) {
            failed = lastError("fgetxattr");
            return false;
        }
        // None at the source: none at the copy either, whatever its folder's default gave it.
        if (fremovexattr(out, name) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
            failed = lastError("fremovexattr");
            return false;
        }
        return true;
    }
    if (fsetxattr(out, name, value.data(), size_t(got), 0) != 0) {
        failed = {"the target cannot hold the access list (fsetxattr)", errno};
        return false;
    }
    return true;
}

TemporaryCopy::~TemporaryCopy()
{
    if (named())
        unlinkat(m_folder, m_name.c_str(), 0);
}

bool TemporaryCopy::create(int folder, bool unnamed, CallError& failed)
{
    m_folder = folder;
    if (unnamed) {
        m_fd.reset(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (m_fd)
            return true;
        failed = lastError("openat");
        if (failed.error != EOPNOTSUPP && failed.error != EISDIR && failed.error != EINVAL)
            return false;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = makeOurName(false);
        m_fd.reset(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!m_fd) {
            failed = lastError("openat");
            if (failed.error == EEXIST)
                continue;
            return false;
        }
        m_name = std::move(name);
        // Held for the copy's life: a copy whose lock is free lost its writer.
        if (flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0 && !cannotLock(errno)) {
            failed = lastError("flock");
            return false;
        }
        return true;
    }
    return false;
}

bool TemporaryCopy::linkAs(const char* dstName, CallError& failed)
{
    if (!named()) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd.get());
        if (linkat(AT_FDCWD, self, m_folder, dstName, AT_SYMLINK_FOLLOW) == 0)
            return true;
        failed = lastError("linkat");
        if (failed.error != ENOENT) // no /proc: the same by AT_EMPTY_PATH, where the process may
            return false;
        if (linkat(m_fd.get(), "", m_folder, dstName, AT_EMPTY_PATH) == 0)
            return true;
        failed = lastError("linkat");
        return false;
    }
    if (linkat(m_folder, m_name.c_str(), m_folder, dstName, 0) == 0) {
        unlinkat(m_folder, m_name.c_str(), 0);
        m_name.clear();
        return true;
    }
    failed = lastError("linkat");
    if (failed.error == EEXIST)
        return false;
    // A file system without hard links; the rename still never replaces.
    if (renameat2(m_folder, m_name.c_str(), m_folder, dstName, RENAME_NOREPLACE) == 0) {
        m_name.clear();
        return true;
    }
    failed = lastError("renameat2");
    return false;
}

namespace {

// Whether a file fits in the folder's free room (holes take none); true when the room cannot be told.
bool fitsIn(int folder, const struct stat& file)
{
    struct statvfs space {};
    if (fstatvfs(folder, &space) != 0 || space.f_blocks == 0)
        return true;
    const unsigned long long needed = std::min<unsigned long long>(
        static_cast<unsigned long long>(file.st_size), static_cast<unsigned long long>(file.st_blocks) * 512);
    return needed <= static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
}

// Everything of the source (before: its status) into the empty copy out:
// mode, access list and attributes first, then the data, the times, the
// flush. Nullopt when the copy is whole and the source unchanged since.
std::optional<MoveOutcome> copyContent(int source, const struct stat& before, TemporaryCopy& out, const CopyWay& way,
                                       StopFlag stop, const StageHook& stages)
{
    // Before the data: a target that cannot hold the access list fails with
    // nothing copied. The list must arrive, or the file would be open to more users there.
    CallError failed;
    (void)fchmod(out.fd(), before.st_mode & 0777);
    if (!copyAccessList(source, out.fd(), failed))
        return notMoved(MoveResult::Failed, failed);
    copyUserAttributes(source, out.fd());

    // A writer that wants the file gets it after one chunk at most: the
    // pending break of our lease ends the copy, which is then left alone.
    bool writerCame = false;
    const CopyEnd copied = copyData(
        source, out.fd(), before.st_size, way.chunk,
        [&stages, stop, &writerCame, source] {
            reach(stages, CopyStage::DataPartlyCopied);
            if (fcntl(source, F_GETLEASE) != F_RDLCK) {
                writerCame = true;
                return false;
            }
            return !(stop && stop->load(std::memory_order_relaxed));
        },
        failed);
    if (copied == CopyEnd::Stopped)
        return writerCame ? notMoved(MoveResult::LeftAlone, "a writer wants the file")
                          : notMoved(MoveResult::Stopped, "stopped");
    if (copied != CopyEnd::Done)
        return notMoved(MoveResult::Failed, failed);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    (void)futimens(out.fd(), times);
    if (fsync(out.fd()) != 0)
        return notMoved(MoveResult::Failed, lastError("fsync"));
    reach(stages, CopyStage::DataSynced);

    // A writer that came meanwhile breaks the lease or changes the file: then the copy may be short.
    struct stat after {};
    if (fstat(source, &after) != 0)
        return notMoved(MoveResult::LeftAlone, lastError("fstat"));
    if (after.st_size != before.st_size || !sameTime(after.st_mtim, before.st_mtim))
        return notMoved(MoveResult::LeftAlone, "changed while copied");
    if (fcntl(source, F_GETLEASE) != F_RDLCK)
        return notMoved(MoveResult::LeftAlone, "lease broken while copied");
    return std::nullopt;
}

// The whole copy takes its final name (from the number first on), the
// target folder is flushed, and only then the source goes, only while its
// name still holds the file that was copied; else the copy is taken back.
MoveOutcome linkAndRemoveSource(const MoveRequest& move, const struct stat& before, TemporaryCopy& out, int folder,
                                unsigned first, AsideFolder& aside, const StageHook& stages)
{
    // From the link on the file is in two places until the source goes: the
    // record beside the source lets the next start finish a move killed there.
    MoveRecord record;
    record.sourceName = move.srcName;
    record.source = identityOf(before);
    struct stat copy {};
    const bool recording = fstat(out.fd(), &copy) == 0
        && describeTarget(move.dstDir, keepBothName(move.dstName, first).c_str(), record);
    record.copy = {std::uint64_t(copy.st_dev), std::uint64_t(copy.st_ino)};

    // The final name, or with keep both the first free numbered one: never replacing.
    CallError failed;
    const Claim claim = claimName(
        move.dstName, move.onClash, failed,
        [&](const char* name, CallError& placeFailed) {
            if (recording) {
                record.targetName = name;
                if (!aside.record(record))
                    qCDebug(lcFileSystem, "cannot record the move of %s: %s", move.srcName, strerror(errno));
            }
            return out.linkAs(name, placeFailed) ? Placed::Linked : Placed::Failed;
        },
        first);
    if (claim.placed == Placed::Failed)
        return notMoved(MoveResult::Failed, failed);
    const char* const dstName = claim.name(move.dstName);
    reach(stages, CopyStage::Linked);
    reach(stages, CopyStage::TemporaryRemoved);

    struct stat ours {};
    if (fstat(out.fd(), &ours) != 0)
        return notMoved(MoveResult::Failed, lastError("fstat")); // cannot happen on an open file; nothing is removed then
    CallError ignored;
    if (fsync(folder) != 0) {
        const CallError syncFailed = lastError("fsync");
        removeIfStillSame(folder, dstName, ours, ignored);
        return notMoved(MoveResult::Failed, syncFailed);
    }
    reach(stages, CopyStage::TargetFolderSynced);
    const Removal removal = removeIfStillSame(move.srcDir, move.srcName, before, failed, &aside, stages);
    if (removal == Removal::Removed) {
        MoveOutcome outcome = arrived(true, ours);
        outcome.keptBoth = claim.number;
        return outcome;
    }
    // The source stays: take the copy back, so the file is not in both places.
    removeIfStillSame(folder, dstName, ours, ignored);
    fsync(folder);
    // A new version under the name (saved by rename meanwhile) moves on a later sweep.
    if (removal == Removal::Replaced)
        return notMoved(MoveResult::LeftAlone, "source replaced while copied");
    return notMoved(MoveResult::Failed, failed);
}

} // namespace

MoveOutcome copyAcross(const MoveRequest& move, int source, const CopyWay& way, StaleLeftovers& leftovers,
                       const StageHook& stages)
{
    if (move.stop && move.stop->load(std::memory_order_relaxed))
        return notMoved(MoveResult::Stopped, "stopped");
    struct stat before {};
    if (fstat(source, &before) != 0)
        return notMoved(MoveResult::Failed, lastError("fstat"));
    if (!S_ISREG(before.st_mode))
        return notMoved(MoveResult::Failed, "not a regular file");
    const Fd folder(openat(move.dstDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return notMoved(MoveResult::Failed, lastError("openat"));
    // A name that is taken or cannot be made fails before a byte is copied:
    // else every sweep would copy the whole file only to throw the copy away.
    CallError failed;
    const std::optional<unsigned> free = freeNameNumber(folder.get(), move.dstName, move.onClash, failed);
    if (!free)
        return notMoved(MoveResult::Failed, failed);
    if (!fitsIn(folder.get(), before))
        return notMoved(MoveResult::Failed, CallError{"fstatvfs", ENOSPC});
    leftovers.resolveOnce(folder.get());

    // The source must be removable once the copy is whole: else every sweep
    // would copy it again only to take the copy back.
    AsideFolder aside;
    if (!aside.make(move.srcDir, failed))
        return notMoved(MoveResult::Failed, failed);
    TemporaryCopy out;
    if (!out.create(folder.get(), way.unnamed, failed))
        return notMoved(MoveResult::Failed, failed);
    reach(stages, CopyStage::TemporaryCreated);
    if (std::optional<MoveOutcome> notWhole = copyContent(source, before, out, way, move.stop, stages))
        return *notWhole;
    return linkAndRemoveSource(move, before, out, folder.get(), *free, aside, stages);
}

} // namespace posix

#include "platform/PosixFileSystem.h"

#include "platform/Wildcard.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class Fd final {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool isDotName(std::string_view name)
{
    return name == "." || name == "..";
}

bool isPartialCopy(std::string_view name)
{
    return name.substr(0, partialCopyPrefix.size()) == partialCopyPrefix;
}

// A name that a move may take or give: a single path component.
bool isMovableName(std::string_view name)
{
    return !name.empty() && !isDotName(name) && !isPartialCopy(name) && name.find('/') == std::string_view::npos;
}

// Splits a path at its last separator; the folder of "name" is ".", that of "/name" is "/".
void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.rfind(FileSystem::separator);
    if (slash == std::string::npos) {
        folder.assign(1, '.');
        name = path;
    } else {
        folder = slash == 0 ? std::string(1, FileSystem::separator) : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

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

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr std::string_view asideInfix = "aside-";

// The writer's process id in the name of a folder that holds a source set aside; 0 when not one.
pid_t setAsideWriter(std::string_view name)
{
    if (!isPartialCopy(name) || name.substr(partialCopyPrefix.size(), asideInfix.size()) != asideInfix)
        return 0;
    return partialCopyWriter(std::string(partialCopyPrefix).append(name.substr(partialCopyPrefix.size() + asideInfix.size())));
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
    for (int k = 0; k < 100; ++k) {
        const std::string candidate = k == 0 ? std::string(wanted) : besideName(wanted, k);
        if (renameat2(from, name, to, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EINVAL || errno == ENOSYS) {
            if (linkat(from, name, to, candidate.c_str(), 0) == 0) {
                unlinkat(from, name, 0);
                return true;
            }
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// aria2's control file beside the download it belongs to.
constexpr std::string_view aria2Suffix = ".aria2";

enum class CopyEnd { Done, Error, Stopped };

// Copies the data of in (size bytes from its start) to out, holes left out:
// sendfile where the two file systems allow it, else read and write.
// chunkDone() after every chunk; false from it stops the copy.
template <typename ChunkDone>
CopyEnd copyData(int in, int out, off_t size, ChunkDone&& chunkDone)
{
    constexpr off_t chunk = off_t(1) << 20;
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
        for (off_t offset = dataStart; offset < dataEnd;) {
            const off_t want = std::min(chunk, dataEnd - offset);
            ssize_t done;
            if (useSendfile) {
                if (lseek(out, offset, SEEK_SET) != offset)
                    return CopyEnd::Error;
                off_t from = offset;
                done = sendfile(out, in, &from, size_t(want));
                if (done < 0 && (errno == EINVAL || errno == ENOSYS)) {
                    useSendfile = false;
                    continue;
                }
            } else {
                static thread_local char buffer[1 << 16];
                done = pread(in, buffer, size_t(std::min<off_t>(want, off_t(sizeof buffer))), offset);
                for (ssize_t written = 0; done > 0 && written < done;) {
                    const ssize_t w = pwrite(out, buffer + written, size_t(done - written), offset + written);
                    if (w < 0) {
                        if (errno == EINTR)
                            continue;
                        return CopyEnd::Error;
                    }
                    written += w;
                }
            }
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                return CopyEnd::Error;
            }
            if (done == 0)
                return CopyEnd::Error; // shorter than it was: a writer came
            offset += done;
            if (!chunkDone())
                return CopyEnd::Stopped;
        }
        position = dataEnd;
    }
    // The length, holes at the end included.
    return ftruncate(out, size) == 0 ? CopyEnd::Done : CopyEnd::Error;
}

// The extended attributes of the user namespace (a browser's origin URL); a
// file system that refuses them still gets the data.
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
        if (got >= 0)
            (void)fsetxattr(out, name, value.data(), size_t(got), 0);
    }
}

// The regular files of a folder's tree, each opened and read-leased: a lease
// is refused while anyone holds the file open for writing, and a writer that
// opens one while we hold it waits until we let go.
class TreeLeases final {
public:
    enum class State { Quiet, Busy, Untestable };

    explicit TreeLeases(size_t budget)
        : m_budget(budget)
    {
    }
    ~TreeLeases()
    {
        for (const int fd : m_held)
            ::close(fd);
    }
    TreeLeases(const TreeLeases&) = delete;
    TreeLeases& operator=(const TreeLeases&) = delete;

    // Takes the folder descriptor (read, directory).
    State lease(int folder, int depth)
    {
        DIR* dir = fdopendir(folder);
        if (!dir) {
            ::close(folder);
            return State::Untestable;
        }
        State state = State::Quiet;
        errno = 0;
        while (state == State::Quiet) {
            const dirent* entry = readdir(dir);
            if (!entry) {
                if (errno != 0)
                    state = State::Untestable;
                break;
            }
            if (isDotName(entry->d_name))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    state = State::Untestable;
                    break;
                }
                type = IFTODT(st.st_mode);
            }
            if (type == DT_DIR) {
                if (depth >= maxDepth) {
                    state = State::Untestable;
                    break;
                }
                const int inner = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                state = inner < 0 ? State::Untestable : lease(inner, depth + 1);
            } else if (type == DT_REG) {
                state = leaseFile(dirfd(dir), entry->d_name);
            }
            errno = 0;
        }
        closedir(dir);
        return state;
    }

private:
    static constexpr int maxDepth = 64;

    State leaseFile(int folder, const char* name)
    {
        if (m_held.size() >= m_budget)
            return State::Untestable;
        const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return errno == EWOULDBLOCK ? State::Busy : State::Untestable;
        m_held.push_back(fd);
        if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
            return State::Quiet;
        return errno == EAGAIN ? State::Busy : State::Untestable;
    }

    size_t m_budget;
    std::vector<int> m_held;
};

// How many files a folder move may hold open at once: what the descriptor
// limit leaves, less a margin for the rest of the program.
size_t leaseBudget()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 4096;
    constexpr rlim_t margin = 256;
    return limit.rlim_cur > 2 * margin ? size_t(limit.rlim_cur - margin) : size_t(limit.rlim_cur / 2);
}

class PosixDirectorySearch final : public DirectorySearch {
public:
    // Reads the whole listing at once: the moves then see the folder as it
    // was, and the names of partial downloads beside every entry.
    PosixDirectorySearch(PosixFileSystem& fileSystem, DIR* dir, std::string_view pattern)
        : m_fileSystem(fileSystem)
        , m_dir(dir)
    {
        const WildcardPattern match(pattern);
        std::vector<std::string> setAside;
        std::vector<Entry> aria2;
        while (const dirent* entry = readdir(m_dir)) {
            const std::string_view name(entry->d_name);
            if (isDotName(name))
                continue;
            if (isPartialCopy(name)) {
                if (setAsideWriter(name) > 0)
                    setAside.emplace_back(name);
                continue;
            }
            if (PosixFileSystem::isPartialDownloadName(name)) {
                m_downloads.anyPartial = true;
                if (endsWith(name, aria2Suffix))
                    aria2.push_back(store(name.substr(0, name.size() - aria2Suffix.size()), DT_UNKNOWN));
            }
            if (match.matches(name))
                m_entries.push_back(store(name, entry->d_type));
        }
        for (const Entry& control : aria2)
            m_downloads.aria2Files.push_back(view(control));
        // What a crashed move left aside goes back; it moves on a later sweep.
        for (const std::string& name : setAside)
            PosixFileSystem::recoverSetAside(dirfd(m_dir), name.c_str());
    }
    ~PosixDirectorySearch() override { closedir(m_dir); }

    bool next() override
    {
        if (m_next < m_entries.size()) {
            m_current = &m_entries[m_next++];
            return true;
        }
        m_current = nullptr;
        return false;
    }

    std::string_view name() const override { return m_current ? view(*m_current) : std::string_view(); }

    MoveResult moveTo(const std::string& targetFolder, bool knownFailure) override
    {
        if (!m_current)
            return MoveResult::Failed;
        // One open per rule, not per file; a folder that cannot be opened fails every move into it.
        if (!m_targetOpened || targetFolder != m_targetPath) {
            m_targetPath = targetFolder;
            m_target.reset(targetFolder.empty() ? -1 : open(targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            m_targetOpened = true;
        }
        if (!m_target)
            return MoveResult::Failed;
        const char* entryName = m_names.data() + m_current->offset;
        return m_fileSystem.moveEntry(dirfd(m_dir), entryName, m_target.get(), entryName, m_current->type,
                                      knownFailure, m_downloads);
    }

private:
    struct Entry {
        size_t offset;
        size_t size;
        unsigned char type;
    };

    Entry store(std::string_view name, unsigned char type)
    {
        const Entry entry{m_names.size(), name.size(), type};
        m_names.append(name).push_back('\0');
        return entry;
    }
    std::string_view view(const Entry& entry) const { return {m_names.data() + entry.offset, entry.size}; }

    PosixFileSystem& m_fileSystem;
    DIR* m_dir;
    std::string m_names; // every name kept, each ending in a zero byte
    std::vector<Entry> m_entries;
    size_t m_next = 0;
    const Entry* m_current = nullptr;
    PosixFileSystem::Downloads m_downloads;
    std::string m_targetPath;
    Fd m_target;
    bool m_targetOpened = false;
};

} // namespace

FileSystem& FileSystem::system()
{
    static PosixFileSystem instance;
    return instance;
}

namespace {
EntryIdentity identityOf(const struct stat& st)
{
    return {true, S_ISDIR(st.st_mode), std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec)};
}
} // namespace

EntryIdentity FileSystem::identify(const std::string& path) const
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? identityOf(st) : EntryIdentity{};
}

// What an undo needs to tell later that the target still holds this entry,
// taken from a stat the move has at hand or from its open descriptor.
MoveResult PosixFileSystem::arrived(bool known, const struct stat& st)
{
    m_moved = known ? identityOf(st) : EntryIdentity{};
    return MoveResult::Moved;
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
    std::string folder, namePattern;
    splitPath(pattern, folder, namePattern);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<PosixDirectorySearch>(*this, dir, namePattern);
}

bool PosixFileSystem::isPartialDownloadName(std::string_view name)
{
    // Firefox's "x.part" and "stem.RANDOM.ext.part", Chromium's "x.crdownload"
    // and hidden first file, aria2's control file and its temporary.
    return endsWith(name, ".part") || endsWith(name, ".crdownload") || endsWith(name, aria2Suffix)
        || endsWith(name, ".aria2__temp") || name.starts_with(".org.chromium.Chromium.")
        || name.starts_with(".com.google.Chrome.");
}

MoveResult PosixFileSystem::renameFile(const std::string& source, const std::string& target)
{
    std::string sourceFolder, sourceName, targetFolder, targetName;
    splitPath(source, sourceFolder, sourceName);
    splitPath(target, targetFolder, targetName);
    if (!isMovableName(sourceName) || !isMovableName(targetName))
        return MoveResult::Failed;
    const Fd from(open(sourceFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const Fd to(open(targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!from || !to)
        return MoveResult::Failed;
    // The source folder's listing, for the partial downloads beside the file.
    std::string names;
    std::vector<size_t> aria2;
    Downloads downloads;
    if (const int listing = openat(from.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); listing >= 0) {
        if (DIR* dir = fdopendir(listing)) {
            while (const dirent* entry = readdir(dir)) {
                const std::string_view name(entry->d_name);
                if (!isPartialDownloadName(name))
                    continue;
                downloads.anyPartial = true;
                if (endsWith(name, aria2Suffix)) {
                    aria2.push_back(names.size());
                    names.append(name.substr(0, name.size() - aria2Suffix.size())).push_back('\0');
                }
            }
            closedir(dir);
        } else {
            close(listing);
        }
    }
    for (const size_t offset : aria2)
        downloads.aria2Files.emplace_back(names.data() + offset);
    return moveEntry(from.get(), sourceName.c_str(), to.get(), targetName.c_str(), DT_UNKNOWN, false, downloads);
}

MoveResult PosixFileSystem::moveEntry(int srcDir, const char* srcName, int dstDir, const char* dstName,
                                      unsigned char type, bool knownFailure, const Downloads& downloads)
{
    // A download in progress, by its name: browsers close their partial file
    // now and then and rename it later by name; a lease cannot see that.
    const std::string_view name(srcName);
    if (isPartialDownloadName(name))
        return MoveResult::LeftAlone;
    for (const std::string_view file : downloads.aria2Files)
        if (file == name)
            return MoveResult::LeftAlone;

    struct stat st {};
    if (knownFailure && fstatat(dstDir, dstName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return MoveResult::Failed;
    if (type == DT_UNKNOWN) {
        if (fstatat(srcDir, srcName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return MoveResult::Failed;
        type = IFTODT(st.st_mode);
    }
    if (type == DT_DIR)
        return moveFolder(srcDir, srcName, dstDir, dstName);

    // A file still being written (a download) stays where it is: a read lease
    // is refused while anyone holds the file open for writing. Held through
    // the move, it also tells a copy across file systems whether a writer came.
    Fd file;
    bool leased = false;
    if (type == DT_REG) {
        file.reset(openat(srcDir, srcName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!file && errno == EWOULDBLOCK)
            return MoveResult::LeftAlone; // someone else's lease: in use
        if (file) {
            if (fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0)
                leased = true;
            else if (errno == EAGAIN)
                return MoveResult::LeftAlone;
            // Otherwise (another owner's file, a network file system) a rename still goes ahead.
        }
        // A browser's empty placeholder under the final name, beside the partial download that replaces it.
        if (file && downloads.anyPartial && fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            return MoveResult::LeftAlone;
    }

    int error = EINVAL;
    if (!m_linkInsteadOfRename) {
        if (renameat2(srcDir, srcName, dstDir, dstName, RENAME_NOREPLACE) == 0)
            return arrived(file ? fstat(file.get(), &st) == 0 : fstatat(dstDir, dstName, &st, AT_SYMLINK_NOFOLLOW) == 0,
                           st);
        error = errno;
    }
    if (error == EINVAL || error == ENOSYS) {
        // The file system cannot rename without replacing: a link never replaces.
        if (linkat(srcDir, srcName, dstDir, dstName, 0) == 0) {
            struct stat linked {};
            if (fstatat(dstDir, dstName, &linked, AT_SYMLINK_NOFOLLOW) != 0)
                return MoveResult::Failed; // taken away at once: nothing of ours is left there
            stage(CopyStage::Linked);
            switch (removeIfStillSame(srcDir, srcName, linked, true)) {
            case Removal::Removed:
                return arrived(true, linked);
            case Removal::Replaced:
                removeIfStillSame(dstDir, dstName, linked, false);
                return MoveResult::LeftAlone; // a new version came: it moves on a later sweep
            case Removal::Failed:
                removeIfStillSame(dstDir, dstName, linked, false);
                return MoveResult::Failed;
            }
        }
        error = errno;
    }
    if (error != EXDEV || type != DT_REG || !file)
        return MoveResult::Failed;
    // Without a lease nothing tells whether a writer is still at it: a copy could be cut short.
    if (!leased)
        return MoveResult::Failed;
    return copyAcross(srcDir, srcName, dstDir, dstName, file.get());
}

// A folder moves only while no regular file in its tree is open for writing,
// the leases held through the rename. A tree that cannot be tested fully stays.
MoveResult PosixFileSystem::moveFolder(int srcDir, const char* srcName, int dstDir, const char* dstName)
{
    struct stat entry {}, target {};
    if (fstatat(srcDir, srcName, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode))
        return MoveResult::Failed;
    // A folder is never copied: across file systems there is nothing to test.
    if (fstat(dstDir, &target) == 0 && target.st_dev != entry.st_dev)
        return MoveResult::Failed;
    const int top = openat(srcDir, srcName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return MoveResult::Failed;
    TreeLeases leases(leaseBudget());
    switch (leases.lease(top, 0)) {
    case TreeLeases::State::Busy:
        return MoveResult::LeftAlone;
    case TreeLeases::State::Untestable:
        return MoveResult::Failed;
    case TreeLeases::State::Quiet:
        break;
    }
    if (!m_linkInsteadOfRename && renameat2(srcDir, srcName, dstDir, dstName, RENAME_NOREPLACE) == 0)
        return arrived(true, entry);
    return MoveResult::Failed;
}

// Copy under a hidden name, flush, link to the final name (never replacing),
// flush the folder, and only then remove the source, and only if its name
// still holds the file that was copied. A crash at any moment leaves the file
// whole at the source, the target, or both.
MoveResult PosixFileSystem::copyAcross(int srcDir, const char* srcName, int dstDir, const char* dstName, int source)
{
    if (stopRequested())
        return MoveResult::Stopped;
    struct stat before {};
    if (fstat(source, &before) != 0 || !S_ISREG(before.st_mode))
        return MoveResult::Failed;
    const Fd folder(openat(dstDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return MoveResult::Failed;
    // A file that cannot fit fails before anything is written (holes take no room).
    struct statvfs space {};
    if (fstatvfs(folder.get(), &space) == 0 && space.f_blocks > 0) {
        const unsigned long long needed =
            std::min<unsigned long long>(static_cast<unsigned long long>(before.st_size),
                                         static_cast<unsigned long long>(before.st_blocks) * 512);
        const unsigned long long free = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
        if (needed > free)
            return MoveResult::Failed;
    }
    // Leftovers come from a process that died in an earlier run: one look per folder and process is enough.
    struct stat folderStat {};
    if (fstat(folder.get(), &folderStat) == 0 && m_cleanedFolders.emplace(folderStat.st_dev, folderStat.st_ino).second)
        removeStalePartialCopies(folder.get());

    Fd out;
    char temporary[96];
    for (int attempt = 0; attempt < 64 && !out; ++attempt) {
        std::snprintf(temporary, sizeof temporary, "%.*s%ld-%u", int(partialCopyPrefix.size()),
                      partialCopyPrefix.data(), long(getpid()), ++m_temporaryCounter);
        out.reset(openat(folder.get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out && errno != EEXIST)
            return MoveResult::Failed;
    }
    if (!out)
        return MoveResult::Failed;
    bool keepTemporary = false;
    struct RemoveTemporary {
        int folder;
        const char* name;
        const bool& keep;
        ~RemoveTemporary()
        {
            if (!keep)
                unlinkat(folder, name, 0);
        }
    } removeTemporary{folder.get(), temporary, keepTemporary};
    stage(CopyStage::TemporaryCreated);

    const CopyEnd copied = copyData(source, out.get(), before.st_size, [this] {
        stage(CopyStage::DataPartlyCopied);
        return !stopRequested();
    });
    if (copied == CopyEnd::Stopped)
        return MoveResult::Stopped;
    if (copied != CopyEnd::Done)
        return MoveResult::Failed;
    // Attributes, mode and times as the source had them; a file system that refuses them still gets the data.
    copyUserAttributes(source, out.get());
    (void)fchmod(out.get(), before.st_mode & 0777);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    (void)futimens(out.get(), times);
    if (fsync(out.get()) != 0)
        return MoveResult::Failed;
    stage(CopyStage::DataSynced);

    // A writer that came meanwhile breaks the lease or changes the file: then the copy may be short.
    struct stat after {};
    if (fstat(source, &after) != 0 || after.st_size != before.st_size || !sameTime(after.st_mtim, before.st_mtim))
        return MoveResult::LeftAlone;
    if (fcntl(source, F_GETLEASE) != F_RDLCK)
        return MoveResult::LeftAlone;

    if (linkat(folder.get(), temporary, folder.get(), dstName, 0) == 0) {
        stage(CopyStage::Linked);
        unlinkat(folder.get(), temporary, 0);
    } else if (errno == EEXIST) {
        return MoveResult::Failed;
    } else if (renameat2(folder.get(), temporary, folder.get(), dstName, RENAME_NOREPLACE) == 0) {
        // A file system without hard links; the rename still never replaces.
        stage(CopyStage::Linked);
    } else {
        return MoveResult::Failed;
    }
    keepTemporary = true; // gone: linked and removed, or renamed
    stage(CopyStage::TemporaryRemoved);

    struct stat ours {};
    if (fstat(out.get(), &ours) != 0)
        return MoveResult::Failed; // cannot happen on an open file; nothing is removed then
    if (fsync(folder.get()) != 0) {
        removeIfStillSame(folder.get(), dstName, ours, false);
        return MoveResult::Failed;
    }
    stage(CopyStage::TargetFolderSynced);
    const Removal removal = removeIfStillSame(srcDir, srcName, before, true);
    if (removal == Removal::Removed)
        return arrived(true, ours);
    // The source stays: take the copy back, so the file is not in both places.
    removeIfStillSame(folder.get(), dstName, ours, false);
    fsync(folder.get());
    // A new version under the name (saved by rename meanwhile) moves on a later sweep.
    return removal == Removal::Replaced ? MoveResult::LeftAlone : MoveResult::Failed;
}

// Removing a name by name would remove whatever it holds by then: a program
// that saves by renaming a new version over it may have replaced the file we
// copied. So the name is first renamed aside, atomically, into a private
// folder beside it; only when what came aside is the given file is it
// removed, anything else goes back. A crash while it is aside leaves the
// folder behind, and a later search of the folder puts the file back.
// source: the move's source (the stages are reported), else our own copy.
PosixFileSystem::Removal PosixFileSystem::removeIfStillSame(int srcDir, const char* srcName, const struct stat& copied,
                                                            bool source)
{
    char asideName[96];
    bool made = false;
    for (int attempt = 0; attempt < 64 && !made; ++attempt) {
        std::snprintf(asideName, sizeof asideName, "%.*s%.*s%ld-%u", int(partialCopyPrefix.size()),
                      partialCopyPrefix.data(), int(asideInfix.size()), asideInfix.data(), long(getpid()),
                      ++m_temporaryCounter);
        made = mkdirat(srcDir, asideName, 0700) == 0;
        if (!made && errno != EEXIST)
            return Removal::Failed;
    }
    if (!made)
        return Removal::Failed;
    const Fd aside(openat(srcDir, asideName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!aside) {
        unlinkat(srcDir, asideName, AT_REMOVEDIR);
        return Removal::Failed;
    }
    int moved = renameat2(srcDir, srcName, aside.get(), srcName, RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
        moved = renameat(srcDir, srcName, aside.get(), srcName); // our new private folder: nothing there to replace
    if (moved != 0) {
        // Gone meanwhile (deleted or moved by its owner): nothing of it is ours to keep.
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
        if (putBack(aside.get(), srcName, srcDir, srcName))
            unlinkat(srcDir, asideName, AT_REMOVEDIR);
        return Removal::Failed;
    }
    // Not the file we copied: it goes back (beside its name, should that be taken by now).
    if (!putBack(aside.get(), srcName, srcDir, srcName))
        return Removal::Failed; // still aside: a search after this process ends puts it back
    unlinkat(srcDir, asideName, AT_REMOVEDIR);
    return Removal::Replaced;
}

void PosixFileSystem::recoverSetAside(int folder, const char* asideName)
{
    const pid_t writer = setAsideWriter(asideName);
    if (writer <= 0 || writer == getpid() || kill(writer, 0) == 0 || errno != ESRCH)
        return; // a move that may still be under way
    const int fd = openat(folder, asideName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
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
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        const pid_t writer = partialCopyWriter(entry->d_name);
        if (writer > 0 && kill(writer, 0) != 0 && errno == ESRCH)
            unlinkat(folder, entry->d_name, 0);
    }
    closedir(dir);
}

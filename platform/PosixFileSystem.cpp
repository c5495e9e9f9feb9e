#include "platform/PosixFileSystem.h"

#include "platform/Wildcard.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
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

// Removes name from folder only when it still is the given file: undoing our own link.
void removeIfSameFile(int folder, const char* name, const struct stat& ours)
{
    struct stat there {};
    if (fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && ours.st_dev == there.st_dev
        && ours.st_ino == there.st_ino)
        unlinkat(folder, name, 0);
}

void removeIfSameFile(int folder, const char* name, int fd)
{
    struct stat ours {};
    if (fstat(fd, &ours) == 0)
        removeIfSameFile(folder, name, ours);
}

// Copies everything from in (from its start) to out: sendfile where the two
// file systems allow it, else read and write.
template <typename Progress>
bool copyData(int in, int out, Progress&& progress)
{
    constexpr size_t chunk = size_t(1) << 20;
    off_t offset = 0;
    bool useSendfile = true;
    for (;;) {
        ssize_t done;
        if (useSendfile) {
            done = sendfile(out, in, &offset, chunk);
            if (done < 0 && offset == 0 && (errno == EINVAL || errno == ENOSYS)) {
                useSendfile = false;
                continue;
            }
        } else {
            static thread_local char buffer[1 << 16];
            done = pread(in, buffer, sizeof buffer, offset);
            if (done > 0) {
                for (ssize_t written = 0; written < done;) {
                    const ssize_t w = write(out, buffer + written, size_t(done - written));
                    if (w < 0) {
                        if (errno == EINTR)
                            continue;
                        return false;
                    }
                    written += w;
                }
                offset += done;
            }
        }
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (done == 0)
            return true;
        progress();
    }
}

class PosixDirectorySearch final : public DirectorySearch {
public:
    PosixDirectorySearch(PosixFileSystem& fileSystem, DIR* dir, std::string_view pattern)
        : m_fileSystem(fileSystem)
        , m_dir(dir)
        , m_pattern(pattern)
    {
    }
    ~PosixDirectorySearch() override { closedir(m_dir); }

    bool next() override
    {
        while ((m_entry = readdir(m_dir)) != nullptr) {
            const std::string_view entryName(m_entry->d_name);
            if (isDotName(entryName) || isPartialCopy(entryName))
                continue;
            if (m_pattern.matches(entryName)) {
                m_name = entryName;
                return true;
            }
        }
        m_name = {};
        return false;
    }

    std::string_view name() const override { return m_name; }

    bool moveTo(const std::string& targetFolder, bool knownFailure) override
    {
        if (!m_entry)
            return false;
        // One open per rule, not per file; a folder that cannot be opened fails every move into it.
        if (!m_targetOpened || targetFolder != m_targetPath) {
            m_targetPath = targetFolder;
            m_target.reset(targetFolder.empty() ? -1 : open(targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            m_targetOpened = true;
        }
        if (!m_target)
            return false;
        return m_fileSystem.moveEntry(dirfd(m_dir), m_entry->d_name, m_target.get(), m_entry->d_name,
                                      m_entry->d_type, knownFailure);
    }

private:
    PosixFileSystem& m_fileSystem;
    DIR* m_dir;
    WildcardPattern m_pattern;
    dirent* m_entry = nullptr;
    std::string_view m_name;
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

bool PosixFileSystem::renameFile(const std::string& source, const std::string& target)
{
    std::string sourceFolder, sourceName, targetFolder, targetName;
    splitPath(source, sourceFolder, sourceName);
    splitPath(target, targetFolder, targetName);
    if (!isMovableName(sourceName) || !isMovableName(targetName))
        return false;
    const Fd from(open(sourceFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const Fd to(open(targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!from || !to)
        return false;
    return moveEntry(from.get(), sourceName.c_str(), to.get(), targetName.c_str(), DT_UNKNOWN, false);
}

bool PosixFileSystem::moveEntry(int srcDir, const char* srcName, int dstDir, const char* dstName,
                                unsigned char type, bool knownFailure)
{
    struct stat st {};
    if (knownFailure && fstatat(dstDir, dstName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    if (type == DT_UNKNOWN) {
        if (fstatat(srcDir, srcName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        type = IFTODT(st.st_mode);
    }

    // A file still being written (a download) stays where it is: a read lease
    // is refused while anyone holds the file open for writing. Held through
    // the move, it also tells a copy across file systems whether a writer came.
    Fd file;
    bool leased = false;
    if (type == DT_REG) {
        file.reset(openat(srcDir, srcName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!file && errno == EWOULDBLOCK)
            return false; // someone else's lease: in use
        if (file) {
            if (fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0)
                leased = true;
            else if (errno == EAGAIN)
                return false;
            // Otherwise (another owner's file, a network file system) the move goes ahead.
        }
    }

    if (renameat2(srcDir, srcName, dstDir, dstName, RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    if ((error == EINVAL || error == ENOSYS) && type != DT_DIR) {
        // The file system cannot rename without replacing: a link never replaces.
        struct stat entry {};
        if (fstatat(srcDir, srcName, &entry, AT_SYMLINK_NOFOLLOW) == 0
            && linkat(srcDir, srcName, dstDir, dstName, 0) == 0) {
            if (unlinkat(srcDir, srcName, 0) == 0)
                return true;
            removeIfSameFile(dstDir, dstName, entry);
            return false;
        }
        error = errno;
    }
    if (error == EXDEV && type == DT_REG)
        return copyAcross(srcDir, srcName, dstDir, dstName, file.get(), leased);
    return false;
}

// Copy under a hidden name, flush, link to the final name (never replacing),
// flush the folder, and only then remove the source. A crash at any moment
// leaves the file whole at the source, the target, or both.
bool PosixFileSystem::copyAcross(int srcDir, const char* srcName, int dstDir, const char* dstName, int source,
                                 bool leased)
{
    if (source < 0)
        return false; // unreadable: nothing to copy
    struct stat before {};
    if (fstat(source, &before) != 0 || !S_ISREG(before.st_mode))
        return false;
    const Fd folder(openat(dstDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return false;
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
            return false;
    }
    if (!out)
        return false;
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

    if (!copyData(source, out.get(), [this] { stage(CopyStage::DataPartlyCopied); }))
        return false;
    // Mode and times as the source had them; a file system that refuses them still gets the data.
    (void)fchmod(out.get(), before.st_mode & 0777);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    (void)futimens(out.get(), times);
    if (fsync(out.get()) != 0)
        return false;
    stage(CopyStage::DataSynced);

    // A writer that came meanwhile breaks the lease or changes the file: then the copy may be short.
    struct stat after {};
    if (fstat(source, &after) != 0 || after.st_size != before.st_size || !sameTime(after.st_mtim, before.st_mtim))
        return false;
    if (leased && fcntl(source, F_GETLEASE) != F_RDLCK)
        return false;

    if (linkat(folder.get(), temporary, folder.get(), dstName, 0) == 0) {
        stage(CopyStage::Linked);
        unlinkat(folder.get(), temporary, 0);
    } else if (errno == EEXIST) {
        return false;
    } else if (renameat2(folder.get(), temporary, folder.get(), dstName, RENAME_NOREPLACE) == 0) {
        // A file system without hard links; the rename still never replaces.
        stage(CopyStage::Linked);
    } else {
        return false;
    }
    keepTemporary = true; // gone: linked and removed, or renamed
    stage(CopyStage::TemporaryRemoved);

    if (fsync(folder.get()) != 0) {
        removeIfSameFile(folder.get(), dstName, out.get());
        return false;
    }
    stage(CopyStage::TargetFolderSynced);
    if (unlinkat(srcDir, srcName, 0) != 0) {
        // The source stays: take the copy back, so the file is not in both places.
        removeIfSameFile(folder.get(), dstName, out.get());
        fsync(folder.get());
        return false;
    }
    stage(CopyStage::SourceRemoved);
    return true;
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

// One listing: the matches, and the downloads in progress beside them.
#include "platform/posix/Listing.h"

#include "platform/text/Wildcard.h"
#include "platform/posix/Fd.h"
#include "platform/posix/SetAside.h"

#include <algorithm>
#include <cstring>

namespace posix {
namespace {

// aria2's control file beside the download it belongs to.
constexpr std::string_view aria2Suffix = ".aria2";

class PosixDirectorySearch final : public DirectorySearch {
public:
    // The whole listing at once: the moves then see the folder as it was,
    // and the names of partial downloads beside every entry.
    PosixDirectorySearch(PosixFileSystem& fileSystem, DIR* dir, std::vector<WildcardPattern> patterns)
        : m_fileSystem(fileSystem)
        , m_dir(dir)
        , m_patterns(std::move(patterns))
        , m_listing(dir, m_patterns)
    {
        // What a crashed move left aside goes back; it moves on a later sweep.
        for (const std::string& name : m_listing.setAside())
            PosixFileSystem::recoverSetAside(dirfd(m_dir), name.c_str());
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
        return moveToName(targetFolder, {}, knownFailure, stop, onClash);
    }

    MoveOutcome moveToName(const std::string& targetFolder, const std::string& targetName, bool knownFailure,
                           StopFlag stop, OnClash onClash) override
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
        const char* entryName = m_listing.cName(*m_current);
        const char* arrivalName = targetName.empty() ? entryName : targetName.c_str();
        MoveOutcome outcome =
            m_target ? m_fileSystem.moveEntry(dirfd(m_dir), entryName, m_target.get(), arrivalName, m_current->type,
                                              m_current->partialDownload, knownFailure, m_listing.downloads(), stop,
                                              true, onClash)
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
    std::string m_targetPath;
    Fd m_target;
    int m_targetError = 0;
    bool m_targetOpened = false;
    dev_t m_device = 0;
    bool m_deviceKnown = false;
};

} // namespace

Listing::Listing(DIR* dir, std::span<const WildcardPattern> patterns)
{
    std::vector<Entry> aria2;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (isDotName(name))
            continue;
        if (isPartialCopy(name)) {
            if (isAsideName(name))
                m_setAside.emplace_back(name);
            continue;
        }
        // Tested here once; the move reads the answer from the entry.
        const bool partial = PosixFileSystem::isPartialDownloadName(name);
        if (partial) {
            m_downloads.anyPartial = true;
            if (endsWith(name, aria2Suffix))
                aria2.push_back(store(name.substr(0, name.size() - aria2Suffix.size()), DT_UNKNOWN));
        }
        for (unsigned p = 0; p < patterns.size(); ++p) {
            if (patterns[p].matches(name)) {
                m_entries.push_back(store(name, entry->d_type, entry->d_ino, partial, p));
                break;
            }
        }
    }
    if (patterns.size() > 1)
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.pattern < b.pattern; });
    // Views only now: the names no longer move.
    for (const Entry& control : aria2)
        m_downloads.aria2Files.push_back(name(control));
}

Listing::Entry Listing::store(std::string_view name, unsigned char type, ino_t inode, bool partialDownload,
                              unsigned pattern)
{
    const Entry entry{m_names.size(), name.size(), type, inode, partialDownload, pattern};
    m_names.append(name).push_back('\0');
    return entry;
}

std::unique_ptr<DirectorySearch> makeSearch(PosixFileSystem& fileSystem, DIR* dir,
                                            std::span<const std::string_view> patterns)
{
    std::vector<WildcardPattern> matchers;
    matchers.reserve(patterns.size());
    for (const std::string_view pattern : patterns)
        matchers.emplace_back(pattern);
    return std::make_unique<PosixDirectorySearch>(fileSystem, dir, std::move(matchers));
}

} // namespace posix

bool PosixFileSystem::isPartialDownloadName(std::string_view name)
{
    // Firefox's "x.part" and "stem.RANDOM.ext.part", Chromium's "x.crdownload"
    // and hidden first file, aria2's control file and its temporary.
    return posix::endsWith(name, ".part") || posix::endsWith(name, ".crdownload")
        || posix::endsWith(name, posix::aria2Suffix) || posix::endsWith(name, ".aria2__temp")
        || name.starts_with(".org.chromium.Chromium.") || name.starts_with(".com.google.Chrome.");
}

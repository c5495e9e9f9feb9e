// One listing: the matches, and the downloads in progress beside them.
#include "platform/posix/Listing.h"

#include "platform/text/Wildcard.h"
#include "platform/posix/Fd.h"
#include "platform/posix/SetAside.h"

#include <cstring>

namespace posix {
namespace {

// aria2's control file beside the download it belongs to.
constexpr std::string_view aria2Suffix = ".aria2";

class PosixDirectorySearch final : public DirectorySearch {
public:
    // The whole listing at once: the moves then see the folder as it was,
    // and the names of partial downloads beside every entry.
    PosixDirectorySearch(PosixFileSystem& fileSystem, DIR* dir, std::string_view pattern)
        : m_fileSystem(fileSystem)
        , m_dir(dir)
        , m_match(pattern)
        , m_listing(dir, &m_match)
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

    MoveOutcome moveTo(const std::string& targetFolder, bool knownFailure, StopFlag stop, OnClash onClash) override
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
        MoveOutcome outcome =
            m_target ? m_fileSystem.moveEntry(dirfd(m_dir), entryName, m_target.get(), entryName, m_current->type,
                                              knownFailure, m_listing.downloads(), stop, onClash)
                     : notMoved(MoveResult::Failed, CallError{"open", m_targetError});
        // ENOENT says the same for an entry that vanished and a target folder deleted since it was opened.
        struct stat folder {};
        if (outcome.result == MoveResult::Failed && outcome.error == ENOENT && m_target
            && fstat(m_target.get(), &folder) == 0 && folder.st_nlink == 0)
            outcome.cause = targetFolderGone;
        PosixFileSystem::trace(outcome, entryName, targetFolder.c_str());
        return outcome;
    }

private:
    PosixFileSystem& m_fileSystem;
    DIR* m_dir;
    WildcardPattern m_match;
    Listing m_listing;
    size_t m_next = 0;
    const Listing::Entry* m_current = nullptr;
    std::string m_targetPath;
    Fd m_target;
    int m_targetError = 0;
    bool m_targetOpened = false;
};

} // namespace

Listing::Listing(DIR* dir, const WildcardPattern* match)
{
    std::vector<Entry> aria2;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (isDotName(name))
            continue;
        if (isPartialCopy(name)) {
            if (setAsideWriter(name) > 0)
                m_setAside.emplace_back(name);
            continue;
        }
        if (PosixFileSystem::isPartialDownloadName(name)) {
            m_downloads.anyPartial = true;
            if (endsWith(name, aria2Suffix))
                aria2.push_back(store(name.substr(0, name.size() - aria2Suffix.size()), DT_UNKNOWN));
        }
        if (match && match->matches(name))
            m_entries.push_back(store(name, entry->d_type));
    }
    // Views only now: the names no longer move.
    for (const Entry& control : aria2)
        m_downloads.aria2Files.push_back(name(control));
}

Listing::Entry Listing::store(std::string_view name, unsigned char type)
{
    const Entry entry{m_names.size(), name.size(), type};
    m_names.append(name).push_back('\0');
    return entry;
}

std::unique_ptr<DirectorySearch> makeSearch(PosixFileSystem& fileSystem, DIR* dir, std::string_view pattern)
{
    return std::make_unique<PosixDirectorySearch>(fileSystem, dir, pattern);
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

// One listing: the matches, and the downloads in progress beside them.
#include "platform/posix/Listing.h"

#include "platform/posix/OurNames.h"
#include "platform/text/Wildcard.h"

#include <algorithm>

namespace posix {
namespace {

// aria2's control file beside the download it belongs to.
constexpr std::string_view aria2Suffix = ".aria2";

} // namespace

bool isPartialDownloadName(std::string_view name)
{
    // Firefox's "x.part" and "stem.RANDOM.ext.part", Chromium's "x.crdownload"
    // and hidden first file, aria2's control file and its temporary.
    return endsWith(name, ".part") || endsWith(name, ".crdownload") || endsWith(name, aria2Suffix)
        || endsWith(name, ".aria2__temp") || name.starts_with(".org.chromium.Chromium.")
        || name.starts_with(".com.google.Chrome.");
}

Listing::Listing(DIR* dir, std::span<const WildcardPattern> patterns, FileSystem::EntryFilter* filter)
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
        const bool partial = isPartialDownloadName(name);
        if (partial) {
            m_downloads.anyPartial = true;
            if (endsWith(name, aria2Suffix))
                aria2.push_back(store(name.substr(0, name.size() - aria2Suffix.size()), DT_UNKNOWN));
        }
        for (unsigned p = 0; p < patterns.size(); ++p) {
            if (patterns[p].matches(name)) {
                if (!filter || filter->keep(name, std::uint64_t(entry->d_ino), p))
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

} // namespace posix

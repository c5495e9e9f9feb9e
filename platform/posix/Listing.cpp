// One listing: the matches, and the downloads in progress beside them.
#include "platform/posix/Listing.h"

#include "platform/posix/Markers.h"
#include "platform/posix/OurNames.h"
#include "platform/text/Wildcard.h"

#include <algorithm>

namespace posix {

bool isPartialDownloadName(std::string_view name)
{
    return isMarkerName(name);
}

Listing::Listing(DIR* dir, std::span<const WildcardPattern> patterns)
{
    std::vector<Entry> held;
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
        Marker marker;
        const bool partial = markerOf(name, marker);
        if (partial) {
            // A browser's empty placeholder waits beside a download's marker, not beside a lock.
            if (marker.kind == MarkerKind::Download)
                m_downloads.anyPartial = true;
            if (!marker.held.empty())
                held.push_back(store(marker.held, DT_UNKNOWN));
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
    for (const Entry& marker : held)
        m_downloads.heldFiles.push_back(name(marker));
}

Listing::Entry Listing::store(std::string_view name, unsigned char type, ino_t inode, bool partialDownload,
                              unsigned pattern)
{
    const Entry entry{m_names.size(), name.size(), type, inode, partialDownload, pattern};
    m_names.append(name).push_back('\0');
    return entry;
}

} // namespace posix

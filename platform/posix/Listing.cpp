// SPDX-License-Identifier: GPL-3.0-or-later
// One listing: the matches, and the downloads in progress beside them.
#include "platform/posix/Listing.h"

#include "platform/posix/Completion.h"
#include "platform/posix/Markers.h"
#include "platform/posix/OurNames.h"
#include "platform/text/Wildcard.h"

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>

namespace posix {

bool isPartialDownloadName(std::string_view name)
{
    return isMarkerName(name);
}

// Without notices, a marker's going is seen from one listing to the next; a
// folder whose last listing held none costs nothing here.
class MarkersOverTime final {
public:
    explicit MarkersOverTime(DIR* dir)
        : m_dir(dir)
        , m_evidence(CompletionEvidence::shared())
    {
        if (m_evidence.anyMarkersSeen() && knowFolder())
            m_before = m_evidence.markersSeen(m_folder);
    }

    void marker(ino_t inode, const Marker& marker)
    {
        if (marker.kind == MarkerKind::Download)
            m_now.renamedWhenDone.push_back(inode);
        if (marker.kind != MarkerKind::Temporary && !marker.held.empty())
            m_now.held.emplace_back(marker.held);
    }
    void entry(ino_t inode, std::string_view name)
    {
        if (m_before.renamedWhenDone.empty() && m_before.held.empty())
            return;
        if (std::find(m_before.renamedWhenDone.begin(), m_before.renamedWhenDone.end(), inode)
            != m_before.renamedWhenDone.end())
            m_whole.push_back(inode);
        else if (std::find(m_before.held.begin(), m_before.held.end(), name) != m_before.held.end())
            m_heldBefore.emplace_back(inode, name);
    }
    void end()
    {
        for (const auto& [inode, name] : m_heldBefore)
            if (std::find(m_now.held.begin(), m_now.held.end(), name) == m_now.held.end())
                m_whole.push_back(inode);
        const bool had = !m_before.renamedWhenDone.empty() || !m_before.held.empty();
        const bool has = !m_now.renamedWhenDone.empty() || !m_now.held.empty();
        if ((!had && !has) || !knowFolder())
            return;
        for (const ino_t inode : m_whole)
            m_evidence.markerWent({m_folder.device, std::uint64_t(inode)});
        m_evidence.setMarkersSeen(m_folder, std::move(m_now));
    }

private:
    bool knowFolder()
    {
        struct stat st {};
        if (!m_known && fstat(dirfd(m_dir), &st) == 0) {
            m_folder = entryKeyOf(st);
            m_known = true;
        }
        return m_known;
    }

    DIR* m_dir;
    CompletionEvidence& m_evidence;
    EntryKey m_folder;
    bool m_known = false;
    CompletionEvidence::MarkersSeen m_before, m_now;
    std::vector<ino_t> m_whole;
    std::vector<std::pair<ino_t, std::string>> m_heldBefore; // copies: the listing's buffer is reused
};

Listing::Listing(DIR* dir, std::span<const WildcardPattern> patterns, FileSystem::EntryFilter* filter)
{
    std::vector<Entry> held;
    MarkersOverTime markers(dir);
    // Room for every entry the folder's size allows, as address space only:
    // a long listing is then neither copied as it grows nor faulted in twice.
    struct stat folder {};
    if (!patterns.empty() && fstat(dirfd(dir), &folder) == 0 && folder.st_size > 0) {
        const auto bytes = std::min<std::uint64_t>(std::uint64_t(folder.st_size), std::uint64_t(1) << 23);
        m_entries.reserve(size_t(bytes / 16));
        m_names.reserve(size_t(bytes));
    }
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
            markers.marker(entry->d_ino, marker);
        } else {
            markers.entry(entry->d_ino, name);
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
    markers.end();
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

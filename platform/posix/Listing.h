// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/posix/Fd.h"

#include <dirent.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class WildcardPattern;

namespace posix {

/** True for a marker's name (see Markers.h): a partial download, its control file, a lock; never moved. */
bool isPartialDownloadName(std::string_view name);

/**
 * What a folder's listing says about downloads in progress, for the moves
 * out of it: browsers and download tools close their partial file for a
 * moment now and then and later rename it by name, so names decide here.
 */
struct Downloads {
    bool anyPartial = false;                 // a partial download's name is in the folder
    std::vector<std::string_view> heldFiles; // names a marker beside them holds (an aria2 control file, a lock)
};

/**
 * One read of a folder: the entries whose names fit one of some patterns,
 * each with the first pattern it fits, those of the first pattern first and
 * each pattern's in the folder's order; what the folder says about downloads
 * in progress, and what a crashed move set aside there. Names and views stay
 * valid as long as the object.
 */
class Listing final {
public:
    struct Entry {
        size_t offset;
        size_t size;
        unsigned char type;
        ino_t inode; // as the listing gives it: a mount point's is the covered folder's
        bool partialDownload; // the name of a partial download or of its control file
        unsigned pattern;     // the first pattern the name fits
    };

    /** Reads dir to its end; patterns: which entries to keep (none: none); filter: what of them to drop. */
    Listing(DIR* dir, std::span<const WildcardPattern> patterns, FileSystem::EntryFilter* filter = nullptr);
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    const std::vector<Entry>& entries() const { return m_entries; }
    std::string_view name(const Entry& entry) const { return {m_names.data() + entry.offset, entry.size}; }
    /** The same name, ending in a zero byte. */
    const char* cName(const Entry& entry) const { return m_names.data() + entry.offset; }
    const Downloads& downloads() const { return m_downloads; }
    /** Folders that hold what a move set aside (see partialCopyPrefix). */
    const std::vector<std::string>& setAside() const { return m_setAside; }

private:
    Entry store(std::string_view name, unsigned char type, ino_t inode = 0, bool partialDownload = false,
                unsigned pattern = 0);

    std::string m_names; // every name kept, each ending in a zero byte
    std::vector<Entry> m_entries;
    Downloads m_downloads;
    std::vector<std::string> m_setAside;
};

} // namespace posix

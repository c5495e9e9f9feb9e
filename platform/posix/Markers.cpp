// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/Markers.h"

#include <array>

namespace {

struct Suffix {
    std::string_view text;
    MarkerKind kind;
};

// NAME + suffix, held: NAME.
constexpr std::array suffixes {
    // Firefox's partial download (NAME.part, or stem.RANDOM.ext.part beside an
    // empty placeholder NAME); KGet's and Transmission's incomplete file.
    Suffix {".part", MarkerKind::Download},
    // Chromium's and Chrome's partial download ("Unconfirmed NNN.crdownload" first).
    Suffix {".crdownload", MarkerKind::Download},
    // aria2's control file, removed after the download's last close, and its temporary.
    Suffix {".aria2", MarkerKind::Download},
    Suffix {".aria2__temp", MarkerKind::Download},
    // qBittorrent's incomplete file (with "append .!qB" on).
    Suffix {".!qB", MarkerKind::Download},
    // lftp's state of a segmented download (pget -c).
    Suffix {".lftp-pget-status", MarkerKind::Download},
};

// prefix + RANDOM: the first file of a download, before it has its name.
constexpr std::array prefixes {
    // Chromium's and Chrome's hidden first file.
    std::string_view(".org.chromium.Chromium."),
    std::string_view(".com.google.Chrome."),
};

bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// LibreOffice's and OpenOffice's lock: .~lock.NAME#
bool officeLock(std::string_view name, Marker& marker)
{
    constexpr std::string_view start = ".~lock.";
    if (name.size() <= start.size() + 1 || !name.starts_with(start) || !name.ends_with('#'))
        return false;
    marker = {MarkerKind::Lock, name.substr(start.size(), name.size() - start.size() - 1)};
    return true;
}

// rsync's temporary: .NAME.XXXXXX (mkstemp's six letters and digits).
bool rsyncTemporary(std::string_view name, Marker& marker)
{
    constexpr size_t random = 6;
    if (name.size() < 1 + 1 + 1 + random || name[0] != '.' || name[name.size() - random - 1] != '.')
        return false;
    for (size_t i = name.size() - random; i < name.size(); ++i)
        if (!isAlnum(name[i]))
            return false;
    const std::string_view held = name.substr(1, name.size() - random - 2);
    if (held == "." || held == "..")
        return false;
    marker = {MarkerKind::Temporary, held};
    return true;
}

} // namespace

bool markerOf(std::string_view name, Marker& marker)
{
    // Asked of every entry of every listing: the last letter rules out most suffixes without a compare.
    for (const Suffix& suffix : suffixes) {
        if (name.size() > suffix.text.size() && name.back() == suffix.text.back() && name.ends_with(suffix.text)) {
            marker = {suffix.kind, name.substr(0, name.size() - suffix.text.size())};
            return true;
        }
    }
    // Every other marker is a hidden name.
    if (name.empty() || name.front() != '.')
        return false;
    for (const std::string_view prefix : prefixes) {
        if (name.starts_with(prefix)) {
            marker = {MarkerKind::Download, {}};
            return true;
        }
    }
    return officeLock(name, marker) || rsyncTemporary(name, marker);
}

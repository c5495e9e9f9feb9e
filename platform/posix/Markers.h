// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

/**
 * The names that programs give a file while they still work on it: a download
 * client's incomplete file or control file, a copy's temporary, an editor's
 * lock. Such a name never moves, and the file it names (when it names one)
 * stays where it is while the marker is there. Every entry of the list, with
 * the program that writes it, is in Markers.cpp.
 */
enum class MarkerKind {
    /** Goes when the file is whole (renamed into it, or removed after the last write). */
    Download,
    /** A copy's temporary that is renamed into the file also when the copy is cut: its going says nothing. */
    Temporary,
    /** Held while a program has the file open; its going says the program let the file go. */
    Lock,
};

struct Marker {
    MarkerKind kind = MarkerKind::Download;
    /** The name of the file the marker stands for; empty when its name does not tell (a random name). */
    std::string_view held;
};

/** The marker a name is, if it is one; held points into name. */
bool markerOf(std::string_view name, Marker& marker);

inline bool isMarkerName(std::string_view name)
{
    Marker marker;
    return markerOf(name, marker);
}

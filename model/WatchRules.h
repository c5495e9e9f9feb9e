// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// The rules model: plain values in insertion order. Finds scan from the first
// element: directories by their exact path (samePath), rules by their
// extension ignoring letter case (sameFileType).

using AnsiString = std::string;
using AnsiStringVector = std::vector<AnsiString>;

struct moveFolder {
    AnsiString extension; // without the dot, or "*"
    AnsiString folder;    // target directory
};

using moveFolders = std::vector<moveFolder>;

struct watchedDirectory {
    moveFolders folders;
    AnsiString directory;
};

using watchedDirectories = std::vector<watchedDirectory>;

/** Index of the first directory whose path is byte for byte path, or -1. */
int findDirectory(const watchedDirectories& list, const AnsiString& path);

/** Index of the first rule whose extension equals extension ignoring case, or -1. */
int findExtension(const moveFolders& list, const AnsiString& extension);

/** Removes the element at index, keeping the order of the rest. */
template <typename T>
void eraseAt(std::vector<T>& list, int index)
{
    list.erase(list.begin() + index);
}

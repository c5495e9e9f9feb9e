#pragma once

#include <string>
#include <vector>

// The rules model: plain values in insertion order. Every find uses the one
// text equality (AnsiCompareText) and scans from the first element.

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

/** Index of the first directory equal to path, or -1. */
int findDirectory(const watchedDirectories& list, const AnsiString& path);

/** Index of the first rule whose extension equals extension, or -1. */
int findExtension(const moveFolders& list, const AnsiString& extension);

/** Removes the element at index, keeping the order of the rest. */
template <typename T>
void eraseAt(std::vector<T>& list, int index)
{
    list.erase(list.begin() + index);
}

#pragma once

#include "model/WatchRules.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

/**
 * A choice of the options submenu that is kept in the settings file: key=1
 * in the "settings" section while it is on, nothing while it is off (a
 * missing key, or any value that reads as 0, is off). The key is lowercase
 * letters only.
 */
struct StoredChoice {
    std::string key;
    std::string caption;    // the menu item's text, with its accelerator
    std::string objectName; // the menu item's object name
};

/**
 * Every stored choice, in menu order. A new choice is one line in the table
 * in Settings.cpp; tests may add one of their own before anything reads it.
 */
std::vector<StoredChoice>& storedChoices();

/** The options of the "settings" section, with their defaults. */
struct Options {
    int interval = 60;
    bool showMessage = true;
    bool showErrorMessage = true;
    /** The keys of the stored choices that are on; every other one is off. */
    std::set<std::string, std::less<>> choicesOn = {};

    bool choice(std::string_view key) const { return choicesOn.find(key) != choicesOn.end(); }
    void setChoice(std::string_view key, bool on);
};

/**
 * Reads the settings file into options and appends every watched directory
 * to directories (call it on an empty model). A missing file, or one that
 * is not a regular file (a FIFO, a folder), gives defaults at once; so does a
 * path through a link owned by another user than the user or root.
 */
void loadSettingsFile(const std::string& path, Options& options, watchedDirectories& directories);

/**
 * Writes the whole settings file anew. Throws std::runtime_error
 * "Unable to write to <path>" and leaves the old file whole on failure, and
 * also when the file is read-only (no write bit, even for root, or not
 * writable by the user) or not a regular file: those are never replaced.
 * A link is followed only when it is owned by the user or by root.
 * A choice that is off is not written, so that with every choice off the
 * file is what it was before there were any.
 */
void saveSettingsFile(const std::string& path, const Options& options,
                      const watchedDirectories& directories);

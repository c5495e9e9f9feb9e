#pragma once

#include "model/WatchRules.h"

#include <string>

/** The three options of the "settings" section, with their defaults. */
struct Options {
    int interval = 60;
    bool showMessage = true;
    bool showErrorMessage = true;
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
 */
void saveSettingsFile(const std::string& path, const Options& options,
                      const watchedDirectories& directories);

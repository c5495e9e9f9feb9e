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
 * to directories (call it on an empty model). A missing file gives defaults.
 */
void loadSettingsFile(const std::string& path, Options& options, watchedDirectories& directories);

/**
 * Writes the whole settings file anew. Throws std::runtime_error
 * "Unable to write to <path>" and leaves the old file whole on failure.
 */
void saveSettingsFile(const std::string& path, const Options& options,
                      const watchedDirectories& directories);

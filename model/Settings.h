// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/WatchRules.h"

#include <string>
#include <string_view>

/**
 * The options of the "settings" section, with their defaults. The three first
 * are always written; each one after them is a choice beyond the usual
 * behaviour, stored under a key of its own (its row in optionChoices).
 */
struct Options {
    int interval = 60;
    bool showMessage = true;
    bool showErrorMessage = true;

    /** "keepboth": a taken name at the target gets a numbered copy instead of a failure. */
    bool keepBoth = false;
    /** "moveatonce": an entry moves as soon as it has rested, not at the next tick. */
    bool moveAtOnce = false;
    /** "notify": a sweep's news goes to the desktop's notifications instead of the popup. */
    bool notify = false;
    /** "closehides": closing the main window hides it while a tray icon is there. */
    bool closeHides = false;
    /** "dedupe": an entry whose name is taken by a file of the same bytes goes to the trash. */
    bool dedupe = false;
    /** "history": every move goes to the journal and the history database, which undo reaches back through. */
    bool keepHistory = true;
};

/** A choice: one of the bool fields of Options after the first three. */
using OptionsChoice = bool Options::*;

/**
 * Where a choice is kept: a key of the "settings" section, lowercase letters
 * only. Its default is the field's initialiser above. The key is written only
 * while the choice differs from it, key=1 for a choice that is off by default
 * and key=0 for one that is on, so that with every choice at its default the
 * file is what it was before there were any. Reading, a missing key or a
 * value that is no number is the default, 0 is off and any other number on.
 */
struct OptionKey {
    std::string_view key;
    OptionsChoice field;
};

/** Every choice kept in the file. A new one: its field in Options, its row here. */
inline constexpr OptionKey optionChoices[] = {
    {"keepboth", &Options::keepBoth},
    {"moveatonce", &Options::moveAtOnce},
    {"notify", &Options::notify},
    {"closehides", &Options::closeHides},
    {"dedupe", &Options::dedupe},
    {"history", &Options::keepHistory},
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
 * A choice at its default is not written.
 */
void saveSettingsFile(const std::string& path, const Options& options,
                      const watchedDirectories& directories);

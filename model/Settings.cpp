// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/Settings.h"

#include "model/IniFile.h"
#include "model/IniGrammar.h"

#include <string>

namespace {
// Carries the options and the watched directories between memory and an INI file, through IniFile.
// One section holds the options; each other section is a directory, with its rules as keys and
// their targets as values. Loading and saving must agree on key names and defaults, because some
// options are written only when they differ from the default.
constexpr std::string_view settingsSection = IniGrammar::settingsSection;
}

// Directories are appended to what the caller passes in, while the options are overwritten. A
// missing file gives the fallbacks and adds no directory.
void loadSettingsFile(const std::string& path, Options& options, watchedDirectories& directories)
{
    const IniFile ini = IniFile::load(path);
    options.interval = ini.readInteger(settingsSection, "interval", 60);
    options.showMessage = ini.readBool(settingsSection, "showmessage", true);
    options.showErrorMessage = ini.readBool(settingsSection, "showerrormessage", true);
    const Options defaults;
    for (const OptionKey& choice : optionChoices)
        options.*choice.field = ini.readBool(settingsSection, choice.key, defaults.*choice.field);

    for (const IniFile::Section& section : ini.sections()) {
        if (IniGrammar::isSettingsSection(section.name))
            continue;
        watchedDirectory entry;
        entry.directory = section.name;
        entry.folders.reserve(section.keys.size());
        for (const IniFile::Key& key : section.keys)
            entry.folders.push_back({key.name, key.value});
        directories.push_back(std::move(entry));
    }
}

void saveSettingsFile(const std::string& path, const Options& options,
                      const watchedDirectories& directories)
{
    // Starts empty instead of from the old file, so only what is written below survives a save.
    IniFile ini;
    ini.writeString(settingsSection, "interval", std::to_string(options.interval));
    ini.writeString(settingsSection, "showmessage", options.showMessage ? "1" : "0");
    ini.writeString(settingsSection, "showerrormessage", options.showErrorMessage ? "1" : "0");
    const Options defaults;
    // Leaving out a default value is lossless, as loading falls back to the same Options defaults.
    for (const OptionKey& choice : optionChoices)
        if (options.*choice.field != defaults.*choice.field)
            ini.writeString(settingsSection, choice.key, options.*choice.field ? "1" : "0");
    for (const watchedDirectory& entry : directories) {
        // The section stays even without rules, so such a directory survives a reload.
        ini.addSection(entry.directory);
        for (const moveFolder& rule : entry.folders)
            ini.writeString(entry.directory, rule.extension, rule.folder);
    }
    // Throws std::runtime_error on failure, which passes on to the caller.
    ini.save(path);
}

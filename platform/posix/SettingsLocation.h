// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

/**
 * Where the settings file lives, decided once at start-up: the executable's
 * path with its extension replaced by ".ini" (appended when it has none), or,
 * for an installed copy or when the executable's folder cannot be written,
 * tavrel.ini in the per-user configuration folder ($XDG_CONFIG_HOME/tavrel,
 * default ~/.config/tavrel).
 */
std::string resolveSettingsPath(const std::string& executablePath);

/** True when the executable lies in /usr/bin, /usr/local/bin or the bin folder of the configured install prefix. */
bool isInstalledCopy(const std::string& executablePath);

/** ChangeFileExt: the part from the last full stop of the file name on becomes ext. */
std::string changeFileExt(const std::string& path, const std::string& ext);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// What the settings file can hold. It keeps a watched directory as a section
// name, an extension as a key and a target directory as a value. Its reader
// splits lines, trims blanks around names and values, ends a key at its first
// '=', skips lines that begin with ';', opens a section at a line that begins
// with '[' (the name runs to the last ']'), and ignores a line holding a NUL
// byte. A text that would not come back unchanged is refused when it is
// entered, and never written.

namespace IniGrammar {

inline constexpr char sectionOpen = '[';
inline constexpr char sectionClose = ']';
inline constexpr char keyEnd = '=';
inline constexpr char commentStart = ';';
inline constexpr std::string_view settingsSection = "settings";

/** Blanks that the reader trims around names and values. */
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view text);

/** The options section: its name is matched ignoring letter case, every other section's exactly. */
bool isSettingsSection(std::string_view name);

/** Why the file cannot hold this extension as a rule's key; empty when it can. */
std::string extensionProblem(std::string_view extension);

/** Why the file cannot hold this directory path (watched or target); empty when it can. */
std::string pathProblem(std::string_view path);

/** Whether a section name, key or value read back gives the same text. */
bool storableSectionName(std::string_view name);
bool storableKey(std::string_view name);
bool storableValue(std::string_view value);

} // namespace IniGrammar

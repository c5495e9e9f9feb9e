// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/IniGrammar.h"

#include "platform/text/Text.h"

namespace IniGrammar {

namespace {

bool hasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool hasNul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

bool hasOuterBlank(std::string_view text)
{
    return !text.empty() && (isBlank(text.front()) || isBlank(text.back()));
}

} // namespace

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isSettingsSection(std::string_view name)
{
    return sameFileType(name, settingsSection);
}

// What the user enters is refused with a carriage return anywhere, although
// our reader keeps an inner one: most readers and editors take it for a line break.
std::string extensionProblem(std::string_view extension)
{
    if (hasLineBreak(extension))
        return "an extension cannot contain a line break";
    if (hasNul(extension))
        return "an extension cannot contain a null character";
    if (extension.find(keyEnd) != std::string_view::npos)
        return "an extension cannot contain =";
    if (hasOuterBlank(extension))
        return "an extension cannot begin or end with a blank";
    if (!extension.empty() && (extension.front() == sectionOpen || extension.front() == commentStart))
        return "an extension cannot begin with [ or ;";
    return {};
}

std::string pathProblem(std::string_view path)
{
    if (hasLineBreak(path))
        return "this directory cannot be used: its path contains a line break";
    if (hasOuterBlank(path))
        return "this directory cannot be used: its path begins or ends with a blank";
    return {};
}

// Our own reader keeps a carriage return inside a name or value.
bool storableSectionName(std::string_view name)
{
    return name.find('\n') == std::string_view::npos && !hasNul(name) && !hasOuterBlank(name);
}

bool storableKey(std::string_view name)
{
    return storableSectionName(name) && name.find(keyEnd) == std::string_view::npos &&
           (name.empty() || (name.front() != sectionOpen && name.front() != commentStart));
}

bool storableValue(std::string_view value)
{
    return storableSectionName(value);
}

} // namespace IniGrammar

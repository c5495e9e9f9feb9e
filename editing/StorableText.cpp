/*
 * Checks extension and path texts and returns the reason for a refusal as a message, or an empty
 * string when no test fails.
 */
#include "editing/StorableText.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool hasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

bool hasOuterBlank(const std::string& text)
{
    return !text.empty() && (isBlank(text.front()) || isBlank(text.back()));
}

} // namespace

// The first failing test decides the message: "a=b " is refused for the =, not for its trailing
// blank. An empty extension passes.
std::string extensionProblem(const std::string& extension)
{
    if (hasLineBreak(extension))
        return "an extension cannot contain a line break";
    if (extension.find('=') != std::string::npos)
        return "an extension cannot contain =";
    if (hasOuterBlank(extension))
        return "an extension cannot begin or end with a blank";
    if (!extension.empty() && (extension.front() == '[' || extension.front() == ';'))
        return "an extension cannot begin with [ or ;";
    return {};
}

// Blanks inside a path are accepted, and so is =.
std::string pathProblem(const std::string& path)
{
    if (hasLineBreak(path))
        return "this directory cannot be used: its path contains a line break";
    if (hasOuterBlank(path))
        return "this directory cannot be used: its path begins or ends with a blank";
    return {};
}

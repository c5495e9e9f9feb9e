/*
 * Turns typed text into a list of extensions without duplicates, or into a problem message with no
 * extensions, and formats such a list for a prompt.
 */
#include "editing/TypedExtensions.h"

#include "model/IniGrammar.h"
#include "platform/text/Text.h"

#include <algorithm>

namespace {

// Line breaks are not separators: the file refuses them, and says so.
bool isSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\t';
}

// Removes one prefix only: "*.mp3" and ".mp3" become "mp3", but "..mp3" becomes ".mp3".
std::string_view withoutLeadingDot(std::string_view piece)
{
    if (piece.starts_with("*."))
        return piece.substr(2);
    if (piece.starts_with('.'))
        return piece.substr(1);
    return piece;
}

} // namespace

TypedExtensions parseTypedExtensions(std::string_view typed)
{
    TypedExtensions result;
    size_t at = 0;
    while (at < typed.size()) {
        if (isSeparator(typed[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < typed.size() && !isSeparator(typed[end]))
            ++end;
        const std::string_view extension = withoutLeadingDot(typed.substr(at, end - at));
        at = end;
        // A lone "." or "*." leaves nothing and is skipped, not refused.
        if (extension.empty())
            continue;
        if (std::string problem = IniGrammar::extensionProblem(extension); !problem.empty()) {
            // One bad piece refuses the whole text, so the caller never gets a partial list.
            result.extensions.clear();
            result.problem = std::move(problem);
            return result;
        }
        // Of several spellings that sameFileType holds equal, the first typed is kept.
        const bool known = std::any_of(result.extensions.begin(), result.extensions.end(),
                                       [extension](const std::string& e) { return sameFileType(e, extension); });
        if (!known)
            result.extensions.emplace_back(extension);
    }
    return result;
}

std::string promptNames(const std::vector<std::string>& extensions)
{
    std::string names;
    for (const std::string& extension : extensions) {
        // The separator goes before each name but the first, so an empty list gives an empty
        // string.
        if (!names.empty())
            names += ", ";
        names += "*.";
        names += extension;
    }
    return names;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "editing/TypedExtensions.h"

#include "model/RuleForm.h"
#include "platform/text/Text.h"

#include <algorithm>

namespace {

// Line breaks are not separators: the file refuses them, and says so.
bool isSeparator(char c)
{
    return c == ',' || c == ';' || c == ' ' || c == '\t';
}

// "*.png" and ".png" are png; "*.mp?" stays a pattern, ".mp?" becomes one; an
// exclusion keeps its "*." as typed ("!*.torrent"); kinds and patterns stay.
std::string cleaned(std::string_view piece)
{
    std::string_view prefix;
    if (piece.starts_with('!')) {
        prefix = piece.substr(0, 1);
        piece.remove_prefix(1);
    }
    std::string_view rest = piece;
    const bool starDot = piece.starts_with("*.");
    if (starDot && prefix.empty())
        rest.remove_prefix(2);
    else if (!starDot && piece.starts_with('.'))
        rest.remove_prefix(1);
    const bool wildcard = rest.find_first_of("*?") != std::string_view::npos && rest != "*";
    if (wildcard && rest.size() != piece.size() && rest.find('/') == std::string_view::npos)
        return std::string(prefix).append("*.").append(rest);
    // "!" alone names nothing to keep: kept, so that it is refused with its reason.
    if (rest.empty())
        return std::string(prefix);
    return std::string(prefix).append(rest);
}

} // namespace

TypedExtensions parseTypedExtensions(std::string_view typed)
{
    TypedExtensions result;
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < typed.size()) {
        if (isSeparator(typed[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < typed.size() && !isSeparator(typed[end]))
            ++end;
        const std::string_view piece = typed.substr(at, end - at);
        at = end;
        // An age written apart belongs to the rule before it.
        if (piece.starts_with('>') && !pieces.empty() && !pieces.back().empty()
            && readRuleKey(pieces.back()).age.count() == 0) {
            pieces.back().append(" ").append(piece);
            continue;
        }
        // "iso>30d": the same rule as "iso >30d".
        const size_t gt = piece.rfind('>');
        if (gt != std::string_view::npos && gt != 0) {
            std::string key = cleaned(piece.substr(0, gt));
            if (!key.empty())
                key.append(" ").append(piece.substr(gt));
            pieces.push_back(std::move(key));
            continue;
        }
        pieces.push_back(cleaned(piece));
    }
    for (std::string& key : pieces) {
        if (key.empty())
            continue;
        if (std::string problem = ruleKeyProblem(key); !problem.empty()) {
            result.extensions.clear();
            result.problem = std::move(problem);
            return result;
        }
        const bool known = std::any_of(result.extensions.begin(), result.extensions.end(),
                                       [&key](const std::string& e) { return sameFileType(e, key); });
        if (!known)
            result.extensions.push_back(std::move(key));
    }
    return result;
}

std::string promptNames(const std::vector<std::string>& extensions)
{
    std::string names;
    for (const std::string& extension : extensions) {
        if (!names.empty())
            names += ", ";
        const RuleMatch match = readRuleKey(extension);
        if (match.form == RuleMatch::Form::Extension && !match.exclusion && match.age.count() == 0)
            names += "*.";
        names += extension;
    }
    return names;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

/**
 * What the add-file-type dialog makes of a typed text: the rules it names, as
 * keys, in the order typed. Commas, semicolons and blanks separate them; an
 * age (">30d") belongs to the rule before it and is stored after one blank
 * ("iso >30d"). A leading "*." or "." is dropped from an extension, so ".txt"
 * and "*.png" name txt and png ("*.*" names the every-entry rule "*"), but
 * kept as "*." where the rest holds a wildcard ("*.mp?", a pattern over the
 * whole name). A piece that is nothing after that is skipped; a rule typed
 * twice in any letter case counts once, as first spelled.
 */
struct TypedExtensions {
    std::vector<std::string> extensions;
    /** Why one of them cannot be a rule, the first such; empty when all can. */
    std::string problem;
};

TypedExtensions parseTypedExtensions(std::string_view typed);

/** How the folder prompt names them: "*.jpg, *.png" ("*.*" for the every-entry rule, other forms as typed). */
std::string promptNames(const std::vector<std::string>& extensions);

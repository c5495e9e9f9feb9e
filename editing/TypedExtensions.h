#pragma once

#include <string>
#include <string_view>
#include <vector>

/**
 * What the add-file-type dialog makes of a typed text: the extensions it
 * names, in the order typed. Commas and blanks separate them; a leading "*."
 * or "." is dropped, so ".txt" and "*.png" name txt and png ("*.*" names the
 * every-entry rule "*"); a piece that is nothing after that is skipped; an
 * extension typed twice in any letter case counts once, as first spelled.
 */
struct TypedExtensions {
    std::vector<std::string> extensions;
    /** Why the settings file cannot hold one of them, the first such; empty when it can hold all. */
    std::string problem;
};

TypedExtensions parseTypedExtensions(std::string_view typed);

/** How the folder prompt names them: "*.jpg, *.png" ("*.*" for the every-entry rule). */
std::string promptNames(const std::vector<std::string>& extensions);

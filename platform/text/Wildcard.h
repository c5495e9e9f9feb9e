// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/text/Text.h" // the folding it shares with sameFileType

#include <string>
#include <string_view>
#include <vector>

/**
 * A file-name pattern: '*' stands for any run of characters, '?' for exactly
 * one, letter case is ignored as sameFileType ignores it (the same foldCase),
 * and a pattern ending in "." or ".*" also fits names without a dot ("*.*" is
 * every name, "*." every name without a dot). Patterns and names are raw
 * bytes: valid UTF-8 is read as characters, every byte of an invalid sequence
 * stands for itself, so no input is refused. Prepared once per search, so
 * matching a name allocates nothing.
 */
class WildcardPattern final {
public:
    explicit WildcardPattern(std::string_view pattern);

    bool matches(std::string_view name) const;

private:
    bool matchUnits(std::string_view name, size_t patternEnd) const;

    std::vector<char32_t> m_units; // folded characters and the two wildcards
    size_t m_withoutDot = 0;       // units to use for a name without a dot; 0: no such rule
    bool m_everything = false;     // "*", "*.*": no name is refused
    std::string m_asciiSuffix;     // '*' + this ASCII literal: compared from the end, byte by byte
    bool m_suffixOnly = false;
    // The ASCII literal the pattern starts with, and the one it ends with after
    // its last wildcard: most names are refused on a few bytes.
    std::string m_asciiHead;
    std::string m_asciiTail;
};

/** True when name fits pattern (see WildcardPattern). */
bool wildcardMatch(std::string_view pattern, std::string_view name);

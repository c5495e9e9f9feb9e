// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// Names are raw bytes, normally UTF-8. These read and write it strictly (no
// overlong forms, no surrogates, nothing above U+10FFFF); a byte that is not
// part of valid UTF-8 is read as a unit of its own, utf8InvalidBase + byte.

inline constexpr char32_t utf8InvalidBase = 0x110000;

/** Reads one character at pos and moves pos past it. */
char32_t decodeUtf8(std::string_view text, size_t& pos);

/** Appends c as UTF-8 (c below utf8InvalidBase). */
void appendUtf8(char32_t c, std::string& out);

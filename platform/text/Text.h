// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <string>
#include <string_view>

// Texts are raw bytes, normally UTF-8. The program compares them by one of
// two rules, each decided here and nowhere else:
//  - texts that name files or folders (watched directories, section names
//    that are paths, known failures) are equal only when their bytes are;
//  - texts that name a file type (extensions, the wildcard match, the
//    "settings" section name) and the program's captions are equal after
//    simple Unicode case folding: every valid UTF-8 character is folded on
//    its own (so "STRASSE" is not "Straße", while "ẞ" is "ß" and "Σ", "σ"
//    and "ς" are one letter; the Turkish dotted and dotless i fold to
//    nothing else), and every byte of an invalid sequence stands for itself.

/** Paths: equal only when byte for byte equal. */
inline bool samePath(std::string_view a, std::string_view b)
{
    return a == b;
}

/** File types (extensions, key names): equal ignoring letter case, see above. */
bool sameFileType(std::string_view a, std::string_view b);

/** The program's own captions, read back from a control: ignoring letter case like file types. */
inline bool sameCaption(std::string_view a, std::string_view b)
{
    return sameFileType(a, b);
}

/**
 * The one case folding: a character (or utf8InvalidBase + byte for a byte of
 * invalid UTF-8, returned unchanged) to the form that sameFileType compares.
 * Inline for ASCII, as the wildcard folds every character of every name.
 */
char32_t foldCaseBeyondAscii(char32_t c);
inline char32_t foldCase(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    return foldCaseBeyondAscii(c);
}

/**
 * Appends text with every character folded by foldCase; bytes of invalid
 * UTF-8 are copied as they are. Two texts give the same result exactly when
 * sameFileType holds for them, so the result can key an index.
 */
void appendFoldedCase(std::string_view text, std::string& out);

/** appendFoldedCase into a new string. */
std::string foldedCase(std::string_view text);

/**
 * Raw bytes of a path or text (UTF-8) to a widget string and back, losslessly:
 * bytes that are not valid UTF-8 are carried as lone surrogates U+DC80..U+DCFF.
 */
QString toQString(const std::string& text);
std::string fromQString(const QString& text);

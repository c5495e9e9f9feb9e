#pragma once

#include <QString>
#include <string>

/**
 * The program's one text equality for paths, extensions and captions:
 * 0 when both texts are equal after Unicode case folding, otherwise the sign
 * of their case-insensitive order. Texts are the system's 8-bit encoding.
 */
int AnsiCompareText(const std::string& a, const std::string& b);

/** True when AnsiCompareText(a, b) == 0, with a byte-equal fast path. */
bool textEquals(const std::string& a, const std::string& b);

/**
 * Raw bytes of a path or text (UTF-8) to a widget string and back, losslessly:
 * bytes that are not valid UTF-8 are carried as lone surrogates U+DC80..U+DCFF.
 */
QString toQString(const std::string& text);
std::string fromQString(const QString& text);

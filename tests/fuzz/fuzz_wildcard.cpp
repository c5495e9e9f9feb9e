// SPDX-License-Identifier: GPL-3.0-or-later
// The wildcard match on any bytes, against a plain reference: both read the
// input as characters (a byte of invalid UTF-8 is a character of its own),
// fold letter case, and let '*' take any run and '?' one character; a pattern
// ending in "." or ".*" also fits a name without a dot. Without wildcards it
// is the file-type comparison.
#include "platform/text/Text.h"
#include "platform/text/Wildcard.h"

#include <QChar>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<char32_t> characters(std::string_view bytes)
{
    // Our lossless reading: a lone surrogate stands for a byte of invalid UTF-8
    // (QString::toUcs4 would turn them all into one replacement character).
    const QString text = toQString(std::string(bytes));
    std::vector<char32_t> out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(text[i], text[i + 1]), ++i;
        out.push_back(QChar::toCaseFolded(code));
    }
    return out;
}

bool matchDp(const std::vector<char32_t>& p, size_t pEnd, const std::vector<char32_t>& n)
{
    // fit[j]: the pattern so far fits the first j characters of the name
    std::vector<char> fit(n.size() + 1, 0);
    fit[0] = 1;
    for (size_t i = 0; i < pEnd; ++i) {
        std::vector<char> next(n.size() + 1, 0);
        if (p[i] == U'*') {
            char any = 0;
            for (size_t j = 0; j <= n.size(); ++j) {
                any = char(any | fit[j]);
                next[j] = any;
            }
        } else {
            for (size_t j = 1; j <= n.size(); ++j)
                next[j] = char(fit[j - 1] && (p[i] == U'?' || p[i] == n[j - 1]));
        }
        fit.swap(next);
    }
    return fit[n.size()] != 0;
}

bool reference(std::string_view pattern, std::string_view name)
{
    const std::vector<char32_t> p = characters(pattern);
    const std::vector<char32_t> n = characters(name);
    if (matchDp(p, p.size(), n))
        return true;
    const bool noDot = name.find('.') == std::string_view::npos;
    if (noDot && !p.empty() && p.back() == U'.' && matchDp(p, p.size() - 1, n))
        return true;
    if (noDot && p.size() >= 2 && p[p.size() - 2] == U'.' && p.back() == U'*' && matchDp(p, p.size() - 2, n))
        return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // pattern, a zero byte, name
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    if (zero == std::string_view::npos || size > 512)
        return 0;
    const std::string_view pattern = input.substr(0, zero);
    const std::string_view name = input.substr(zero + 1);
    // A directory never lists an empty name or one holding a zero byte.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return 0;
    const bool fast = WildcardPattern(pattern).matches(name);
    if (fast != wildcardMatch(pattern, name) || fast != reference(pattern, name))
        abort();
    // Without wildcards the match is the file-type comparison itself.
    const bool plain = pattern.find_first_of("*?") == std::string_view::npos && !pattern.empty() && pattern.back() != '.';
    if (plain && (fast != sameFileType(pattern, name) || fast != (foldedCase(pattern) == foldedCase(name))))
        abort();
    return 0;
}

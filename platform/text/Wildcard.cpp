// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/text/Wildcard.h"

#include "platform/text/Utf8.h"


namespace {

// Pattern units beyond every code point and every stand-in for an invalid byte.
constexpr char32_t anyRun = 0xFFFFFFFF;
constexpr char32_t anyOne = 0xFFFFFFFE;

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

} // namespace

WildcardPattern::WildcardPattern(std::string_view pattern)
{
    for (size_t pos = 0; pos < pattern.size();) {
        const char32_t c = decodeUtf8(pattern, pos);
        m_units.push_back(c == '*' ? anyRun : c == '?' ? anyOne : foldCase(c));
    }
    const size_t n = m_units.size();
    // The dot at the end, or before a final '*', may also match nothing at all
    // in a name that has no dot.
    if (n >= 1 && m_units[n - 1] == '.')
        m_withoutDot = n - 1;
    else if (n >= 2 && m_units[n - 1] == anyRun && m_units[n - 2] == '.')
        m_withoutDot = n - 2;
    // '?' stands as a zero byte here, which no name holds: any one ASCII byte.
    const auto headOrTail = [](char32_t unit) { return unit < 0x80 || unit == anyOne; };
    const auto asByte = [](char32_t unit) { return unit == anyOne ? '\0' : char(unit); };
    size_t firstRun = n, lastRun = n;
    for (size_t i = 0; i < n; ++i)
        if (m_units[i] == anyRun) {
            firstRun = firstRun == n ? i : firstRun;
            lastRun = i;
        }
    for (size_t i = 0; i < firstRun && headOrTail(m_units[i]); ++i)
        m_asciiHead += asByte(m_units[i]);
    // Only after a '*': a pattern without one is all head.
    if (m_withoutDot == 0 && lastRun != n) {
        size_t start = n;
        while (start > lastRun + 1 && headOrTail(m_units[start - 1]))
            --start;
        for (size_t i = start; i < n; ++i)
            m_asciiTail += asByte(m_units[i]);
    }
    if (pattern == "*" || pattern == "*.*") {
        m_everything = true;
    } else if (n >= 2 && m_units[0] == anyRun && m_withoutDot == 0) {
        // The usual "*.ext": a plain suffix.
        bool plain = true;
        for (size_t i = 1; i < n && plain; ++i)
            plain = m_units[i] < 0x80;
        if (plain) {
            m_suffixOnly = true;
            for (size_t i = 1; i < n; ++i)
                m_asciiSuffix += char(m_units[i]);
        }
    }
}

bool WildcardPattern::matches(std::string_view name) const
{
    if (m_everything)
        return true;
    if (m_suffixOnly && name.size() >= m_asciiSuffix.size()) {
        // When the name's last bytes are ASCII they are its last characters, one
        // byte each, and no other character folds to an ASCII letter in their place.
        const size_t start = name.size() - m_asciiSuffix.size();
        bool ascii = true;
        for (size_t i = start; i < name.size() && ascii; ++i)
            ascii = static_cast<unsigned char>(name[i]) < 0x80;
        if (ascii) {
            for (size_t i = 0; i < m_asciiSuffix.size(); ++i)
                if (asciiLower(name[start + i]) != m_asciiSuffix[i])
                    return false;
            return true;
        }
    }
    // A byte beyond ASCII in the compared part may be a character that folds
    // to an ASCII letter: only the full match can tell then.
    if (!m_asciiHead.empty() || !m_asciiTail.empty()) {
        if (name.size() < m_asciiHead.size() + m_asciiTail.size() && m_withoutDot == 0)
            return false;
        bool refused = false, plain = true;
        for (size_t i = 0; i < m_asciiHead.size() && i < name.size() && plain && !refused; ++i) {
            plain = static_cast<unsigned char>(name[i]) < 0x80;
            refused = plain && m_asciiHead[i] != '\0' && asciiLower(name[i]) != m_asciiHead[i];
        }
        // From the end back: a '?' over a character of several bytes shifts what
        // lies before it, and is met, as a byte beyond ASCII, before that is.
        plain = true;
        for (size_t k = 1; k <= m_asciiTail.size() && k <= name.size() && plain && !refused; ++k) {
            const char c = name[name.size() - k];
            const char unit = m_asciiTail[m_asciiTail.size() - k];
            plain = static_cast<unsigned char>(c) < 0x80;
            refused = plain && unit != '\0' && asciiLower(c) != unit;
        }
        if (refused)
            return false;
    }
    if (matchUnits(name, m_units.size()))
        return true;
    return m_withoutDot != 0 && name.find('.') == std::string_view::npos && matchUnits(name, m_withoutDot);
}

bool WildcardPattern::matchUnits(std::string_view name, size_t patternEnd) const
{
    // Greedy match with one point to fall back to: the last '*' seen and the
    // name position it was tried at. Linear for the usual patterns.
    size_t p = 0, n = 0;
    size_t starP = SIZE_MAX, starN = 0;
    while (n < name.size()) {
        if (p < patternEnd && m_units[p] == anyRun) {
            starP = p++;
            starN = n;
            continue;
        }
        size_t next = n;
        const char32_t c = foldCase(decodeUtf8(name, next));
        if (p < patternEnd && (m_units[p] == anyOne || m_units[p] == c)) {
            ++p;
            n = next;
            continue;
        }
        if (starP == SIZE_MAX)
            return false;
        p = starP + 1;
        decodeUtf8(name, starN); // the '*' takes one more character
        n = starN;
    }
    while (p < patternEnd && m_units[p] == anyRun)
        ++p;
    return p == patternEnd;
}

bool wildcardMatch(std::string_view pattern, std::string_view name)
{
    return WildcardPattern(pattern).matches(name);
}

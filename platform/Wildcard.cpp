#include "platform/Wildcard.h"

#include <QChar>

namespace {

// Pattern units beyond every code point and every stand-in for an invalid byte.
constexpr char32_t anyRun = 0xFFFFFFFF;
constexpr char32_t anyOne = 0xFFFFFFFE;
// An invalid byte b becomes invalidBase + b: never equal to a character.
constexpr char32_t invalidBase = 0x110000;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Reads one character at pos (strict UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF) and moves pos past it; an invalid byte is one unit.
char32_t decode(std::string_view text, size_t& pos)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    }
    if (length == 0 || pos + length > text.size() || byte(pos + 1) < low || byte(pos + 1) > high) {
        ++pos;
        return invalidBase + lead;
    }
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(pos + i))) {
            ++pos;
            return invalidBase + lead;
        }
        value = (value << 6) | (byte(pos + i) & 0x3F);
    }
    pos += length;
    return value;
}

char32_t fold(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    if (c >= invalidBase)
        return c;
    return QChar::toCaseFolded(c);
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

void appendUtf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

WildcardPattern::WildcardPattern(std::string_view pattern)
{
    for (size_t pos = 0; pos < pattern.size();) {
        const char32_t c = decode(pattern, pos);
        m_units.push_back(c == '*' ? anyRun : c == '?' ? anyOne : fold(c));
    }
    const size_t n = m_units.size();
    // The dot at the end, or before a final '*', may also match nothing at all
    // in a name that has no dot.
    if (n >= 1 && m_units[n - 1] == '.')
        m_withoutDot = n - 1;
    else if (n >= 2 && m_units[n - 1] == anyRun && m_units[n - 2] == '.')
        m_withoutDot = n - 2;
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
        const char32_t c = fold(decode(name, next));
        if (p < patternEnd && (m_units[p] == anyOne || m_units[p] == c)) {
            ++p;
            n = next;
            continue;
        }
        if (starP == SIZE_MAX)
            return false;
        p = starP + 1;
        decode(name, starN); // the '*' takes one more character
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

void appendFoldedCase(std::string_view text, std::string& out)
{
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const char32_t c = decode(text, pos);
        if (c < 0x80)
            out += asciiLower(char(c));
        else if (c >= invalidBase)
            out.append(text.substr(start, pos - start));
        else
            appendUtf8(fold(c), out);
    }
}

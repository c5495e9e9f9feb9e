#include "logs/LogLine.h"

#include <QDir>
#include <array>
#include <cstdio>

namespace {

// Bytes that may begin a character to escape: C0 controls and DEL stand alone;
// 0xC2 leads the C1 controls, 0xD8 the Arabic letter mark, 0xE2 the other
// bidirectional controls and the line and paragraph separators.
constexpr std::array<bool, 256> mayEscape = [] {
    std::array<bool, 256> table {};
    for (int byte = 0; byte < 0x20; ++byte)
        table[byte] = true;
    table[0x7F] = table[0xC2] = table[0xD8] = table[0xE2] = true;
    return table;
}();

// The character at text[i] when it is one to escape, else 0; its length in bytes goes to length.
char32_t escapedAt(std::string_view text, size_t i, size_t& length)
{
    const auto byte = [&](size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
    const unsigned lead = byte(i);
    if (lead < 0x20 || lead == 0x7F) {
        length = 1;
        return lead;
    }
    length = 2;
    if (lead == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F)
        return byte(i + 1); // C1 control, U+0080..U+009F: NEL ends a line in some viewers
    if (lead == 0xD8 && byte(i + 1) == 0x9C)
        return 0x061C;
    length = 3;
    if (lead == 0xE2 && (byte(i + 1) == 0x80 || byte(i + 1) == 0x81)) {
        const char32_t c = 0x2000 + ((byte(i + 1) & 0x3F) << 6) + (byte(i + 2) & 0x3F);
        if ((byte(i + 2) & 0xC0) == 0x80
            && (c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)))
            return c;
    }
    length = 0;
    return 0;
}

} // namespace

std::string logStamp(const QDateTime& time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[%04d/%02d/%02d %02d:%02d:%02d]  ", date.year(), date.month(), date.day(),
                  clock.hour(), clock.minute(), clock.second());
    return stamp;
}

void LogLines::appendEscaped(std::string_view text)
{
    size_t copied = 0;
    for (size_t i = 0; i < text.size();) {
        if (!mayEscape[static_cast<unsigned char>(text[i])]) {
            ++i;
            continue;
        }
        size_t length = 0;
        const char32_t c = escapedAt(text, i, length);
        if (length == 0) {
            ++i;
            continue;
        }
        m_text.append(text.data() + copied, i - copied);
        char escape[8];
        int written = 2;
        if (c == '\n' || c == '\r' || c == '\t') {
            escape[0] = '\\';
            escape[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else if (c < 0x80) {
            written = std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(c));
        } else {
            written = std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
        }
        m_text.append(escape, size_t(written));
        i += length;
        copied = i;
    }
    m_text.append(text.data() + copied, text.size() - copied);
}

void LogLines::append(const std::string& stamp, const std::string& text)
{
    // Built in place: no string per line, and the collapse touches only the new line.
    const size_t start = m_text.size();
    m_text.append(stamp.data(), stamp.size());
    appendEscaped(text);
    const char separator = QDir::separator().toLatin1();
    char* const line = m_text.data() + start;
    const size_t length = m_text.size() - start;
    size_t pair = length;
    for (size_t at = 0; at + 1 < length; at += 2) {
        const void* found = std::memchr(line + at, separator, length - at);
        if (!found)
            break;
        at = size_t(static_cast<const char*>(found) - line);
        if (at + 1 < length && line[at + 1] == separator) {
            pair = at;
            break;
        }
    }
    if (pair < length) {
        size_t to = pair;
        for (size_t i = to; i < length; ++i) {
            line[to++] = line[i];
            if (line[i] == separator && i + 1 < length && line[i + 1] == separator)
                ++i;
        }
        m_text.shrink(start + to);
    }
    const size_t lineLength = m_text.size() - start;
    m_text.append("\r\n", 2);
    if (m_starts.empty() || lineLength > m_longestLength) {
        m_longest = m_starts.size();
        m_longestLength = lineLength;
    }
    m_starts.push_back(start);
}

void LogLines::clear()
{
    // Gives the memory back: a cleared window should not keep a million lines' worth.
    m_text.release();
    m_starts.release();
    m_longest = 0;
    m_longestLength = 0;
}

std::string_view LogLines::line(size_t i) const
{
    const size_t end = i + 1 < m_starts.size() ? m_starts[i + 1] : m_text.size();
    return text().substr(m_starts[i], end - m_starts[i] - 2);
}

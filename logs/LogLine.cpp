// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/LogLine.h"

#include "platform/text/Utf8.h"

#include <QChar>
#include <QDir>
#include <array>
#include <cstdint>
#include <cstring>
#include <cstdio>

namespace {

// Bytes that may begin a character to escape: C0 controls, DEL and the
// backslash stand alone; of the rest, the lead bytes of every character that
// is a C1 control, a line or paragraph separator or an invisible format
// character (Unicode's category Cf: bidirectional marks, zero-width spaces and
// joiners, the soft hyphen, the byte-order mark, tags ...).
constexpr std::array<bool, 256> mayEscape = [] {
    std::array<bool, 256> table {};
    for (int byte = 0; byte < 0x20; ++byte)
        table[byte] = true;
    table['\\'] = table[0x7F] = true;
    for (const int lead : {0xC2, 0xD8, 0xDB, 0xDC, 0xE0, 0xE1, 0xE2, 0xEF, 0xF0, 0xF3})
        table[lead] = true;
    return table;
}();

bool invisible(char32_t c)
{
    if (c <= 0x9F)
        return c >= 0x80; // C1 controls: NEL ends a line in some viewers
    if (c == 0x2028 || c == 0x2029)
        return true;
    return QChar::category(c) == QChar::Other_Format;
}

// The character at text[i] when it is one to escape, else 0; its length in bytes goes to length.
char32_t escapedAt(std::string_view text, size_t i, size_t& length)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    size_t end = i;
    const char32_t c = decodeUtf8(text, end);
    if (c < utf8InvalidBase && invisible(c)) {
        length = end - i;
        return c;
    }
    length = 0;
    return 0;
}

// The shortening of either store back to length bytes.
void shrinkTo(GrowingArray<char>& buffer, size_t length) { buffer.shrink(length); }
void shrinkTo(std::string& buffer, size_t length) { buffer.resize(length); }

// Whether any of the 8 bytes at p may begin a character to escape: one
// below 0x20, DEL, the backslash or any byte of 0x80 and above. Paths are
// mostly plain ASCII, passed over 8 bytes at a time.
bool wordMayEscape(const char* p)
{
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    if (x & highs)
        return true;
    const auto hasZero = [](std::uint64_t y) { return ((y - ones) & ~y & highs) != 0; };
    return hasZero(x & ~(ones * 0x1F)) || hasZero(x ^ (ones * 0x7F)) || hasZero(x ^ (ones * '\\'));
}

template <typename Buffer>
void appendEscaped(Buffer& out, std::string_view text)
{
    size_t copied = 0;
    size_t plainUntil = 0; // the bytes before it were seen plain 8 at a time
    for (size_t i = 0; i < text.size();) {
        if (i >= plainUntil && text.size() - i >= 8) {
            if (!wordMayEscape(text.data() + i)) {
                i += 8;
                plainUntil = i;
                continue;
            }
            plainUntil = i + 8; // byte by byte through this word
        }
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
        out.append(text.data() + copied, i - copied);
        char escape[12];
        int written = 2;
        if (c == '\n' || c == '\r' || c == '\t' || c == '\\') {
            escape[0] = '\\';
            escape[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
        } else if (c < 0x80) {
            written = std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(c));
        } else if (c <= 0xFFFF) {
            written = std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
        } else {
            written = std::snprintf(escape, sizeof escape, "\\U%08x", unsigned(c));
        }
        out.append(escape, size_t(written));
        i += length;
        copied = i;
    }
    out.append(text.data() + copied, text.size() - copied);
}

// Where the first two separators in a row begin in line; length when nowhere.
// A path holds many single separators and seldom a pair: eight bytes are
// looked at a time, each beside the byte after it.
size_t firstPair(const char* line, size_t length, char separator)
{
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    const std::uint64_t separators = ones * static_cast<unsigned char>(separator);
    size_t at = 0;
    for (; at + 9 <= length; at += 8) {
        std::uint64_t here, next;
        std::memcpy(&here, line + at, sizeof here);
        std::memcpy(&next, line + at + 1, sizeof next);
        // A zero byte where a byte and the one after it are both separators.
        const std::uint64_t both = (here ^ separators) | (next ^ separators);
        if (((both - ones) & ~both & highs) != 0)
            break;
    }
    for (; at + 1 < length; ++at)
        if (line[at] == separator && line[at + 1] == separator)
            return at;
    return length;
}

// Whether text keeps its bytes wherever it stands in a line: nothing in it is
// escaped, collapsed or read as part of a character of several bytes, and
// nothing of it joins the bytes beside it. Most names are so.
bool standsAlone(std::string_view text, char separator)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '\\' || c == separator)
            return false;
    }
    return !text.empty();
}

// Appends the finished line (stamp, escaped text, doubled separators collapsed) to out; returns its length.
template <typename Buffer>
size_t appendFinished(Buffer& out, std::string_view stamp, std::string_view text)
{
    // Built in place: no string per line, and the collapse touches only the new line.
    const size_t start = out.size();
    out.append(stamp.data(), stamp.size());
    appendEscaped(out, text);
    const char separator = QDir::separator().toLatin1();
    char* const line = out.data() + start;
    const size_t length = out.size() - start;
    const size_t pair = firstPair(line, length, separator);
    if (pair < length) {
        size_t to = pair;
        for (size_t i = to; i < length; ++i) {
            line[to++] = line[i];
            if (line[i] == separator && i + 1 < length && line[i + 1] == separator)
                ++i;
        }
        shrinkTo(out, start + to);
    }
    return out.size() - start;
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

// Has to run before the line's start is pushed, while m_starts.size() is still the index of the
// line being added. The first line is taken even at length 0.
void LogLines::noteLength(size_t length)
{
    if (m_starts.empty() || length > m_longestLength) {
        m_longest = m_starts.size();
        m_longestLength = length;
    }
}

void LogLines::append(const std::string& stamp, const std::string& text)
{
    const size_t start = m_text.size();
    const size_t length = appendFinished(m_text, stamp, text);
    m_text.append("\r\n", 2);
    noteLength(length);
    m_starts.push_back(start);
}

// Finds a frame by its text or adds it, so batches that use the same frame share one entry. The
// NUL keeps the parts of the key distinct: "ab" with "c" and "a" with "bc" remain two frames.
std::uint32_t LogLines::frameId(const NamedLines::Frame& frame)
{
    std::string key;
    key.reserve(frame.head.size() + 1 + frame.middle.size());
    key.append(frame.head).append(1, '\0').append(frame.middle);
    const auto [at, added] = m_frameIds.try_emplace(std::move(key), std::uint32_t(m_frames.size()));
    if (added)
        m_frames.push_back(frame);
    return at->second;
}

void LogLines::append(const std::string& stamp, const NamedLines& lines)
{
    if (lines.lines.empty())
        return;
    if (m_stamps.empty() || m_stamps.back() != stamp)
        m_stamps.push_back(stamp);
    const auto stampId = std::uint32_t(m_stamps.size() - 1);
    const char separator = QDir::separator().toLatin1();
    // Per frame of the batch: its id here, and how long its two parts come out finished, each alone.
    struct Sizes {
        std::uint32_t id;
        size_t head;   // with the stamp
        size_t middle;
    };
    std::vector<Sizes> frames(lines.frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        frames[f].id = frameId(lines.frames[f]);
        m_finished.clear();
        frames[f].head = appendFinished(m_finished, stamp, lines.frames[f].head);
        m_finished.clear();
        frames[f].middle = appendFinished(m_finished, std::string_view(), lines.frames[f].middle);
    }
    for (size_t i = 0; i < lines.lines.size(); ++i) {
        const NamedLines::Line& line = lines.lines[i];
        const bool ownName = !line.target.empty();
        // Its width without building it, where a plain name fits between the
        // frame's parts unchanged; else built once, as a line given as text is.
        size_t length = 0;
        if (standsAlone(line.name, separator) && (!ownName || standsAlone(line.target, separator))) {
            const Sizes& sizes = frames[line.frame];
            length = sizes.head + line.name.size() + sizes.middle + (ownName ? line.target : line.name).size();
        } else {
            m_joined.clear();
            lines.appendText(i, m_joined);
            m_finished.clear();
            length = appendFinished(m_finished, stamp, m_joined);
        }

        const size_t start = m_text.size();
        const std::uint32_t header[2] = {frames[line.frame].id | (ownName ? ownTarget : 0), stampId};
        m_text.append(reinterpret_cast<const char*>(header), namedHeader);
        if (ownName) {
            const auto nameSize = std::uint32_t(line.name.size());
            m_text.append(reinterpret_cast<const char*>(&nameSize), sizeof nameSize);
        }
        m_text.append(line.name.data(), line.name.size());
        m_text.append(line.target.data(), line.target.size());
        noteLength(length);
        m_starts.push_back(start | named);
    }
}

void LogLines::forgetBuilt()
{
    m_joined = {};
    m_finished = {};
}

void LogLines::clear()
{
    forgetBuilt();
    // Gives the memory back: a cleared window should not keep a million lines' worth.
    m_text.release();
    m_starts.release();
    m_longest = 0;
    m_longestLength = 0;
    m_frames = {};
    m_frameIds = {};
    m_stamps = {};
}

void LogLines::appendLine(size_t i, std::string& out) const
{
    const size_t start = m_starts[i] & ~named;
    const size_t end = endOf(i);
    if (!(m_starts[i] & named)) {
        out.append(m_text.data() + start, end - start - 2);
        return;
    }
    std::uint32_t header[2];
    // Names of varying length lie between the headers, so these numbers can be unaligned and are
    // copied out rather than read in place.
    std::memcpy(header, m_text.data() + start, namedHeader);
    const NamedLines::Frame& frame = m_frames[header[0] & ~ownTarget];
    size_t at = start + namedHeader;
    std::string_view name(m_text.data() + at, end - at), target = name;
    if (header[0] & ownTarget) {
        std::uint32_t nameSize;
        std::memcpy(&nameSize, m_text.data() + at, sizeof nameSize);
        at += sizeof nameSize;
        name = std::string_view(m_text.data() + at, nameSize);
        target = std::string_view(m_text.data() + at + nameSize, end - at - nameSize);
    }
    m_joined.clear();
    m_joined.append(frame.head).append(name).append(frame.middle).append(target);
    // The same joining and finishing as in append(), so the line comes out with the length
    // noteLength() was given.
    appendFinished(out, m_stamps[header[1]], m_joined);
}

std::string LogLines::line(size_t i) const
{
    std::string out;
    appendLine(i, out);
    return out;
}

std::string LogLines::text() const
{
    // No frames means no named lines, and m_text is then already in the form a save writes.
    if (m_frames.empty())
        return std::string(m_text.data(), m_text.size());
    std::string out;
    out.reserve(m_text.size());
    for (size_t i = 0; i < m_starts.size(); ++i) {
        appendLine(i, out);
        out.append("\r\n", 2);
    }
    return out;
}

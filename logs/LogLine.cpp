#include "logs/LogLine.h"

#include <QDir>
#include <cstdio>

std::string collapseDoubledSeparators(const std::string& line, char separator)
{
    const char pair[] = {separator, separator, 0};
    if (line.find(pair) == std::string::npos)
        return line; // the usual case: nothing to collapse
    std::string result;
    result.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        result += line[i];
        // The pair's second character is skipped and never starts a new pair.
        if (line[i] == separator && i + 1 < line.size() && line[i + 1] == separator)
            ++i;
    }
    return result;
}

std::string logStamp(const QDateTime& time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[%04d/%02d/%02d %02d:%02d:%02d]  ", date.year(), date.month(), date.day(),
                  clock.hour(), clock.minute(), clock.second());
    return stamp;
}

std::string formatLogLine(const std::string& stamp, const std::string& text)
{
    return collapseDoubledSeparators(stamp + text, QDir::separator().toLatin1());
}

std::string formatLogLine(const QDateTime& time, const std::string& text)
{
    return formatLogLine(logStamp(time), text);
}

void LogLines::append(const std::string& stamp, const std::string& text)
{
    // Built in place: no string per line, and the collapse touches only the new line.
    const size_t start = m_text.size();
    m_text.append(stamp.data(), stamp.size());
    m_text.append(text.data(), text.size());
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
    m_text.append("\r\n", 2);
    if (m_starts.empty() || m_text.size() - start - 2 > this->line(m_longest).size())
        m_longest = m_starts.size();
    m_starts.push_back(start);
}

void LogLines::clear()
{
    // Gives the memory back: a cleared window should not keep a million lines' worth.
    m_text.release();
    m_starts.release();
    m_longest = 0;
}

std::string_view LogLines::line(size_t i) const
{
    const size_t end = i + 1 < m_starts.size() ? m_starts[i + 1] : m_text.size();
    return text().substr(m_starts[i], end - m_starts[i] - 2);
}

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
    std::snprintf(stamp, sizeof stamp, "[%04d/%02d/%02d %02d:%02d:%02d]  ", date.year(), date.month(),
                  date.day(), clock.hour(), clock.minute(), clock.second());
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
    m_text += stamp;
    m_text += text;
    const char separator = QDir::separator().toLatin1();
    size_t from = m_text.find(separator, start);
    while (from != std::string::npos && from + 1 < m_text.size() && m_text[from + 1] != separator)
        from = m_text.find(separator, from + 2);
    if (from != std::string::npos && from + 1 < m_text.size()) {
        size_t to = from;
        for (size_t i = from; i < m_text.size(); ++i) {
            m_text[to++] = m_text[i];
            if (m_text[i] == separator && i + 1 < m_text.size() && m_text[i + 1] == separator)
                ++i;
        }
        m_text.resize(to);
    }
    m_text += "\r\n";
    const size_t length = m_text.size() - start - 2;
    if (m_starts.empty() || length > line(m_longest).size())
        m_longest = m_starts.size();
    m_starts.push_back(start);
}

void LogLines::clear()
{
    // Gives the memory back: a cleared window should not keep a million lines' worth.
    std::string().swap(m_text);
    std::vector<size_t>().swap(m_starts);
    m_longest = 0;
}

std::string_view LogLines::line(size_t i) const
{
    const size_t end = i + 1 < m_starts.size() ? m_starts[i + 1] : m_text.size();
    return std::string_view(m_text).substr(m_starts[i], end - m_starts[i] - 2);
}

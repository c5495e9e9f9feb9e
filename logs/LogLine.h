#pragma once

#include <QDateTime>
#include <string>
#include <string_view>
#include <vector>

/**
 * One line of a log window: "[yyyy/mm/dd hh:nn:ss]  " and the text, in the
 * given local time, with every doubled path separator of the whole line
 * collapsed to one, left to right ("///" becomes "//", "////" becomes "//").
 * No line end.
 */
std::string formatLogLine(const QDateTime& time, const std::string& text);

/** The stamp alone, "[yyyy/mm/dd hh:nn:ss]  ". */
std::string logStamp(const QDateTime& time);

/** A line from a stamp made by logStamp. */
std::string formatLogLine(const std::string& stamp, const std::string& text);

/** The collapse alone: each pair of the separator becomes one, scanning left to right. */
std::string collapseDoubledSeparators(const std::string& line, char separator);

/**
 * The lines of a log window in one buffer, as a save writes them (each line
 * followed by CR LF, bytes as they came), with where each line starts: a
 * million lines cost their bytes and one offset each.
 */
class LogLines {
public:
    /** Appends formatLogLine(stamp, text) and CR LF. */
    void append(const std::string& stamp, const std::string& text);
    void clear();

    size_t size() const { return m_starts.size(); }
    bool empty() const { return m_starts.empty(); }
    /** Line i without its line end. */
    std::string_view line(size_t i) const;
    /** The line with the most bytes (0 when empty). */
    size_t longest() const { return m_longest; }
    /** Every line followed by CR LF: what a save writes. */
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    std::vector<size_t> m_starts;
    size_t m_longest = 0;
};

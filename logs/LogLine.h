#pragma once

#include <QDateTime>
#include <string>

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

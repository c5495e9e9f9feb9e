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

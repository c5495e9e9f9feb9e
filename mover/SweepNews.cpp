// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/SweepNews.h"

#include "mover/SweepLog.h"

#include <string_view>

namespace {

// The last part of a path, a trailing separator or two left aside.
std::string lastPart(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

// The folder a path lies in: the path less its last part.
std::string_view folderOf(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

void SweepNews::clear()
{
    *this = SweepNews();
}

void SweepNews::addMoves(const NamedLines& lines)
{
    for (const NamedLines::Line& line : lines.lines) {
        if (m_firstNames.size() < namesListed)
            m_firstNames.emplace_back(line.name);
        ++m_moved;
    }
}

void SweepNews::addErrors(const std::vector<std::string>& lines)
{
    using namespace sweeplog;
    for (const std::string& line : lines) {
        const std::string_view text(line);
        if (text.substr(0, errorStart.size()) != errorStart)
            continue;
        const size_t middle = text.find(errorMiddle);
        if (middle == std::string_view::npos)
            continue;
        const std::string_view source = text.substr(errorStart.size(), middle - errorStart.size());
        std::string_view rest = text.substr(middle + errorMiddle.size());
        std::string_view reasonText;
        // The reason is the last parenthesis: a path may hold "  (" itself.
        const size_t reason = rest.rfind(reasonStart);
        if (reason != std::string_view::npos && rest.substr(rest.size() - reasonEnd.size()) == reasonEnd) {
            reasonText = rest.substr(reason + reasonStart.size(),
                                     rest.size() - reason - reasonStart.size() - reasonEnd.size());
            rest = rest.substr(0, reason);
        }
        m_failedName = lastPart(source);
        // The folder it was to go to says more than its own name again.
        m_failedTarget = lastPart(folderOf(rest));
        m_failedReason = std::string(reasonText);
    }
}

std::string SweepNews::summary(bool lastWasError)
{
    return lastWasError ? "Tavrel 1.1 - error" : "Tavrel 1.1 - file moved";
}

std::string SweepNews::body(bool lastWasError, const std::string& targetFolder) const
{
    std::string text;
    if (lastWasError && !m_failedName.empty()) {
        text = m_failedName + " could not be moved to " + m_failedTarget;
        if (!m_failedReason.empty())
            text += " (" + m_failedReason + ")";
        // Files that did move in the same sweep are not lost from view.
        if (m_moved > 0)
            text += m_moved == 1 ? "; 1 file moved" : "; " + std::to_string(m_moved) + " files moved";
        return text;
    }
    if (m_moved == 1)
        return m_firstNames.front() + " moved to " + lastPart(targetFolder);
    text = std::to_string(m_moved) + " files moved";
    for (size_t i = 0; i < m_firstNames.size(); ++i)
        text += (i == 0 ? ": " : ", ") + m_firstNames[i];
    if (m_moved > m_firstNames.size())
        text += ", ...";
    return text;
}

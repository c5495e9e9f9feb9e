// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mover/NamedLines.h"

#include <cstddef>
#include <string>
#include <vector>

/**
 * What one sweep did, in the few words a desktop notification has room for:
 * "report.pdf moved to Documents", "12 files moved: report.pdf, a.zip, b.txt, ...",
 * or the last failure with its reason. Fed with the sweep's log lines as they
 * come; cleared when the next sweep starts.
 */
class SweepNews final {
public:
    void clear();
    /** The sweep's moves, as the move log takes them. */
    void addMoves(const NamedLines& lines);
    /** The sweep's error lines; lines that are no failed move are passed over. */
    void addErrors(const std::vector<std::string>& lines);

    std::size_t movedCount() const { return m_moved; }

    /** The heading: the popup's caption for the look. */
    static std::string summary(bool lastWasError);
    /** The text under it; targetFolder: where the last move went, as the popup's folder link has it. */
    std::string body(bool lastWasError, const std::string& targetFolder) const;

    /** How many moved names the text lists before "...". */
    static constexpr std::size_t namesListed = 3;

private:
    std::size_t m_moved = 0;
    std::vector<std::string> m_firstNames;
    std::string m_failedName;
    std::string m_failedTarget;
    std::string m_failedReason;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the sweep and its undo write: the texts of their log lines, defined
// once, and the logging category that says why a move did not go through.

#include "platform/FileSystem.h"

#include <QLoggingCategory>

#include <chrono>
#include <string>
#include <string_view>

Q_DECLARE_LOGGING_CATEGORY(lcSweep)

namespace sweeplog {

/** A move line: source + moveArrow + target. */
inline constexpr std::string_view moveArrow = "  >>>  ";
/** An error line: errorStart + source + errorMiddle + target + reasonStart + reason + reasonEnd. */
inline constexpr std::string_view errorStart = "error: ";
inline constexpr std::string_view errorMiddle = "  could not be moved to  ";
inline constexpr std::string_view reasonStart = "  (";
inline constexpr std::string_view reasonEnd = ")";

/** The reasons an error line gives; anything else is the system's own text for the error. */
namespace reason {
inline constexpr std::string_view nameTaken = "the name is taken";
inline constexpr std::string_view folderMissing = "the folder is missing";
inline constexpr std::string_view noRoom = "no room on the drive";
inline constexpr std::string_view noPermission = "no permission";
inline constexpr std::string_view inUse = "in use by a program";
inline constexpr std::string_view cannotCheck = "in use by a program that cannot be checked";
inline constexpr std::string_view tooManyFiles = "too many files to check";
inline constexpr std::string_view alreadyThere = "already there";
inline constexpr std::string_view notMovable = "not a movable kind of entry";
} // namespace reason

/** Why a move failed, in a few plain words, from the failing call and its errno. */
std::string_view notMovedReason(const MoveOutcome& outcome);

/**
 * Why an entry stays, in the preview's words: resting for N s more, a partial
 * download, in use, or the reason a failed move gives.
 */
std::string stayReason(const MoveOutcome& outcome, std::chrono::nanoseconds now);

/** The error line of a failed move from source to target, with its reason. */
std::string errorLine(std::string_view source, std::string_view target, const MoveOutcome& outcome);

/** The error log's word that a watched directory gets no change notices: the interval alone sweeps it until they come back. */
inline std::string noNoticesLine(std::string_view folder, std::string_view reason)
{
    std::string line;
    line.append(errorStart).append(folder).append("  gets no change notices (").append(reason).append(
        "): moved at each interval until it gets them again");
    return line;
}

void writeNotMoved(const MoveOutcome& outcome, bool knownFailure, std::string_view source, std::string_view target);

/** Says on the sweep's logging category why a move did not go through (off: only the check). */
inline void traceNotMoved(const MoveOutcome& outcome, bool knownFailure, std::string_view source,
                          std::string_view target)
{
    if (outcome.result != MoveResult::Moved && lcSweep().isDebugEnabled())
        writeNotMoved(outcome, knownFailure, source, target);
}

} // namespace sweeplog

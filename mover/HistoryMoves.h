// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mover/History.h"
#include "platform/FileSystem.h"

#include <string>
#include <vector>

class SweepRecord;
class SweepReport;

/** Move index of a sweep's record goes to history, written with its batch; scratch: reused for the target's name. */
void recordSweepMove(History& history, const SweepRecord& record, size_t index, std::string& scratch);

/**
 * Takes back recorded moves, in the order given (newest first), each with
 * the safe move back (FileSystem::moveBack: only the entry that arrived,
 * never replacing). A move back is logged as a move line (target, then
 * source) and recorded in history as a move of the undo job under way; one
 * that cannot go back stays where it is, with one error line and its reason
 * kept in history. A stop ends it quietly between two files or within the
 * one under way; what was not yet taken back stays in place in history.
 * True when every move was taken back or reported.
 */
bool moveBackRecorded(History& history, FileSystem& fileSystem, SweepReport& report,
                      const std::vector<History::Move>& moves, StopFlag stop);

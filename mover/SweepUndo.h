// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mover/SweepRecord.h"
#include "platform/FileSystem.h"

#include <string>
#include <string_view>
#include <vector>

class SweepReport;

/**
 * The moves of the last sweep of this run that moved anything, to take them
 * back: for each move its source and target and the entry as it arrived at
 * the target. Lives in memory only.
 *
 * The sweep brackets each of its runs with beginSweep and endSweep and
 * appends every successful move in between to openRecord(); a sweep that
 * moved nothing keeps the record of the one before. Each record keeps its
 * place in memory, so a reader of the open record (see SweepRecord::Span)
 * still reads the same moves after endSweep.
 *
 * One object serves one thread at a time.
 */
class SweepUndo final {
public:
    void beginSweep();
    /** The record of the sweep under way (between beginSweep and endSweep). */
    SweepRecord& openRecord() { return m_records[1 - m_last]; }
    void endSweep();

    /** True when some move of the last sweep that moved anything is still to be taken back. */
    bool canUndo() const { return !record().empty(); }
    /** The moves that undo takes back, oldest first. */
    const SweepRecord& record() const { return m_records[m_last]; }

    /**
     * Takes back the recorded moves, newest first, each with the same safe
     * move as the sweep's (never replacing). A move back is logged as a move
     * line (target, then source); it changes no count and no hint. An entry no
     * longer at its target as it arrived there (moved, renamed, replaced or
     * changed since), or that cannot go back (its old name taken, in use, ...),
     * stays where it is with one error line. Each move is taken back or
     * reported once: afterwards nothing is left to undo. A stop (the program
     * ends) ends the undo quietly, between two files or within the one under way; what was not yet taken
     * back stays recorded. stop: see StopFlag; null: never stopped.
     */
    void undo(FileSystem& fileSystem, SweepReport& report, StopFlag stop = nullptr);

    /**
     * One move taken back: the entry at current goes to original only while
     * it is still the entry that arrived (see FileSystem::moveBack).
     */
    static MoveOutcome moveBack(FileSystem& fileSystem, const std::string& current, const std::string& original,
                                const EntryIdentity& arrived, StopFlag stop);

private:
    SweepRecord m_records[2]; // the record that undo takes back, and the one of the sweep under way
    int m_last = 0;
};

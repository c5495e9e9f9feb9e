// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/SweepUndo.h"

#include "mover/Sweep.h"
#include "mover/SweepLog.h"

#include <unistd.h>

using namespace sweeplog;

void SweepUndo::beginSweep()
{
    openRecord().clear();
}

void SweepUndo::endSweep()
{
    // A sweep that moved nothing leaves the last record as it was.
    if (!openRecord().empty())
        m_last = 1 - m_last;
}

MoveOutcome SweepUndo::moveBack(FileSystem& fileSystem, const std::string& current, const std::string& original,
                                const EntryIdentity& arrived, StopFlag stop)
{
    // Whatever stands at the target now, if it is not what the sweep put there, is not ours to move.
    return fileSystem.moveBack(current, original, arrived, stop);
}

void SweepUndo::undo(FileSystem& fileSystem, SweepReport& report, StopFlag stop)
{
    SweepRecord& moves = m_records[m_last];
    std::string source, target;
    while (!moves.empty()) {
        const size_t newest = moves.size() - 1;
        moves.source(newest, source);
        moves.target(newest, target);
        // The program may end between any two files, however long the record.
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        const MoveOutcome outcome = moveBack(fileSystem, target, source, moves.arrived(newest), stop);
        traceNotMoved(outcome, false, target, source);
        const MoveResult result = outcome.result;
        if (result == MoveResult::Stopped)
            return; // the program ends: this move and the older ones stay recorded
        if (result == MoveResult::Moved)
            if (const SweepRecord::Placement* placed = moves.placement(newest)) {
                // Out of the trash: its info goes with it, or the file manager would list a ghost.
                if (!placed->trashInfo.empty())
                    unlink(placed->trashInfo.c_str());
                // The folders made for it go when nothing else came to live in them.
                for (auto folder = placed->madeFolders.rbegin(); folder != placed->madeFolders.rend(); ++folder)
                    if (rmdir(folder->c_str()) != 0)
                        break;
            }
        moves.popBack();
        std::string line;
        if (result == MoveResult::Moved) {
            line.append(target).append(moveArrow).append(source);
            report.addLogLine(std::move(line));
        } else {
            // In use counts as a failure too: an undo is asked for once, not retried.
            report.addErrorLine(errorLine(target, source, outcome));
        }
    }
}

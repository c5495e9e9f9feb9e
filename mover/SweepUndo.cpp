#include "mover/SweepUndo.h"

#include "mover/Sweep.h"
#include "mover/SweepLog.h"

using namespace sweeplog;

namespace {

// A folder's size and time change with what is put into it; its inode does not.
bool sameEntry(const EntryIdentity& then, const EntryIdentity& now)
{
    if (!then.known || !now.known || then.folder != now.folder || then.device != now.device
        || then.inode != now.inode)
        return false;
    return then.folder
        || (then.size == now.size && then.modifiedSeconds == now.modifiedSeconds
            && then.modifiedNanoseconds == now.modifiedNanoseconds);
}
} // namespace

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

void SweepUndo::undo(FileSystem& fileSystem, SweepReport& report, StopFlag stop)
{
    SweepRecord& moves = m_records[m_last];
    std::string source, target;
    while (!moves.empty()) {
        const size_t newest = moves.size() - 1;
        moves.source(newest, source);
        moves.target(newest, target);
        MoveOutcome outcome;
        // Whatever stands at the target now, if it is not what the sweep put there, is not ours to move.
        if (sameEntry(moves.arrived(newest), fileSystem.identify(target)))
            outcome = fileSystem.renameFile(target, source, stop);
        else
            outcome.cause = "changed since it was moved";
        traceNotMoved(outcome, false, target, source);
        const MoveResult result = outcome.result;
        if (result == MoveResult::Stopped)
            return; // the program ends: this move and the older ones stay recorded
        moves.popBack();
        std::string line;
        if (result == MoveResult::Moved) {
            line.append(target).append(moveArrow).append(source);
            report.addLogLine(std::move(line));
        } else {
            // In use counts as a failure too: an undo is asked for once, not retried.
            line.append(errorStart).append(target).append(errorMiddle).append(source);
            report.addErrorLine(std::move(line));
        }
    }
}

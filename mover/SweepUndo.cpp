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
    m_current.clear();
    m_sweeping = true;
}

void SweepUndo::recordMove(std::string_view source, std::string_view target, const EntryIdentity& arrived)
{
    const bool alone = !m_sweeping;
    if (alone)
        beginSweep();
    Move& move = m_current.emplace_back();
    move.paths.reserve(source.size() + target.size());
    move.paths.append(source).append(target);
    move.sourceSize = source.size();
    move.arrived = arrived;
    if (alone)
        endSweep();
}

void SweepUndo::endSweep()
{
    m_sweeping = false;
    if (m_current.empty())
        return;
    // The old record's room is kept for the next sweep.
    m_moves.swap(m_current);
    m_current.clear();
}

void SweepUndo::undo(FileSystem& fileSystem, SweepReport& report, StopFlag stop)
{
    std::string source, target;
    while (!m_moves.empty()) {
        const Move& move = m_moves.back();
        source.assign(move.source());
        target.assign(move.target());
        MoveOutcome outcome;
        // Whatever stands at the target now, if it is not what the sweep put there, is not ours to move.
        if (sameEntry(move.arrived, fileSystem.identify(target)))
            outcome = fileSystem.renameFile(target, source, stop);
        else
            outcome.cause = "changed since it was moved";
        traceNotMoved(outcome, false, target, source);
        const MoveResult result = outcome.result;
        if (result == MoveResult::Stopped)
            return; // the program ends: this move and the older ones stay recorded
        m_moves.pop_back();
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

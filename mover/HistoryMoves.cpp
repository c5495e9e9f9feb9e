// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/HistoryMoves.h"

#include "mover/Sweep.h"
#include "mover/SweepLog.h"
#include "mover/SweepRecord.h"
#include "mover/SweepUndo.h"

#include <unistd.h>

using namespace sweeplog;

namespace {
std::pair<std::string_view, std::string_view> folderAndName(std::string_view path)
{
    const size_t slash = path.rfind(FileSystem::separator);
    if (slash == std::string_view::npos)
        return {std::string_view(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}
} // namespace

void recordSweepMove(History& history, const SweepRecord& record, size_t index, std::string& scratch)
{
    std::string_view from, name, to;
    record.parts(index, from, name, to, scratch);
    const SweepRecord::Placement* placed = record.placement(index);
    history.addMove(from, name, to, scratch, record.arrived(index), placed ? std::string_view(placed->trashInfo) : "",
                    placed ? &placed->madeFolders : nullptr);
    history.flushIfDue();
}

bool moveBackRecorded(History& history, FileSystem& fileSystem, SweepReport& report,
                      const std::vector<History::Move>& moves, StopFlag stop)
{
    // One aside folder per folder for the whole job, not one per file.
    const std::unique_ptr<MoveBackRun> run = fileSystem.beginMoveBack();
    for (const History::Move& move : moves) {
        // The program may end between any two files, however many there are.
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        // Whatever stands at the target now, if it is not what the sweep put there, is not ours to move.
        const MoveOutcome outcome = run->moveBack(move.target, move.source, move.arrived, stop);
        traceNotMoved(outcome, false, move.target, move.source);
        if (outcome.result == MoveResult::Stopped)
            return false; // the program ends: this move and the older ones stay in place
        if (outcome.result == MoveResult::Moved) {
            std::string line;
            line.append(move.target).append(moveArrow).append(move.source);
            report.addLogLine(std::move(line));
            const auto [fromFolder, fromName] = folderAndName(move.target);
            const auto [toFolder, toName] = folderAndName(move.source);
            history.addMove(fromFolder, fromName, toFolder, toName,
                            outcome.arrived.known ? outcome.arrived : fileSystem.identify(move.source));
            history.setState(move.id, History::State::PutBack);
            // Out of the trash: its info goes with it, or the file manager would list a ghost.
            if (!move.trashInfo.empty())
                unlink(move.trashInfo.c_str());
            // The folders made for it go when nothing else came to live in them.
            for (auto folder = move.madeFolders.rbegin(); folder != move.madeFolders.rend(); ++folder)
                if (rmdir(folder->c_str()) != 0)
                    break;
        } else {
            // In use counts as a failure too: a move back is asked for once, not retried.
            report.addErrorLine(errorLine(move.target, move.source, outcome));
            history.setState(move.id, History::State::Stayed, notMovedReason(outcome));
        }
        history.flushIfDue();
    }
    return true;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/SweepController.h"

#include "mover/History.h"
#include "mover/HistoryMoves.h"
#include "mover/Sweep.h"
#include "mover/SweepScheduler.h"
#include "mover/SweepUndo.h"
#include "platform/posix/RestRule.h"
#include "platform/posix/Trash.h"
#include "platform/text/Text.h"

#include <QSqlDatabase>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

/** What a job leaves for the window thread besides its lines. */
struct SweepController::Outcome {
    bool popup = false;
    bool lastWasError = false;
    AnsiString targetFolder;
    AnsiString sourceFolder;
    bool canUndo = false;
    std::exception_ptr failure;
    qint64 group = 0;
    // A sweep's entries left alone for their rest: when the first rest ends, and where.
    std::optional<WallTime> restEnd;
    std::vector<std::string> resting;
    std::vector<PreviewLine> preview;
};

/**
 * The moves of sweeps for a history in memory, in the order they were made,
 * each with the group of its sweep, and what the history is handed of them
 * when an undo asks. Names and folders share one buffer; a folder is kept
 * once for the moves in a row that share it.
 */
struct SweepController::HeldMoves {
    static constexpr std::uint32_t none = UINT32_MAX;
    struct Move {
        std::uint32_t from, to; // indexes into folders
        size_t nameAt, targetAt; // in text
        std::uint32_t nameSize, targetSize;
        std::uint32_t placed; // index into placements (the trash's info, the folders made), or none
        EntryIdentity arrived;
    };
    // The moves of a sweep sit in a row: each sweep with moves is listed once, with where its moves begin.
    struct Job {
        size_t job; // counted from the first sweep held
        qint64 group;
        size_t first;
    };
    struct Placed {
        std::string trashInfo;
        std::vector<std::string> madeFolders;
    };
    // In chunks that never move: a long run's moves are neither copied nor touched again as they grow.
    static constexpr size_t chunkMoves = 4096;
    std::vector<std::unique_ptr<Move[]>> chunks;
    size_t count = 0;
    std::vector<Job> held;
    std::vector<std::string> folders;
    std::vector<Placed> placements;
    std::string text;
    size_t jobs = 0;
    qint64 group = 0; // of the sweep under way

    bool empty() const { return count == 0; }
    void beginSweep(qint64 ofGroup)
    {
        ++jobs;
        group = ofGroup;
    }
    void clear() { *this = {}; }
    const Move& at(size_t index) const { return chunks[index / chunkMoves][index % chunkMoves]; }

    size_t folder(std::string_view path)
    {
        // A sweep's moves come folder by folder: the last two are the ones asked for.
        for (size_t back = 0; back < std::min<size_t>(2, folders.size()); ++back)
            if (folders[folders.size() - 1 - back] == path)
                return folders.size() - 1 - back;
        folders.emplace_back(path);
        return folders.size() - 1;
    }

    void add(const SweepRecord& record, size_t index, std::string& scratch)
    {
        std::string_view from, name, to;
        record.parts(index, from, name, to, scratch);
        if (held.empty() || held.back().job != jobs)
            held.push_back({jobs, group, count});
        if (count == chunks.size() * chunkMoves)
            chunks.push_back(std::make_unique_for_overwrite<Move[]>(chunkMoves));
        Move& move = chunks[count / chunkMoves][count % chunkMoves];
        ++count;
        move.from = std::uint32_t(folder(from));
        move.to = std::uint32_t(folder(to));
        move.nameAt = text.size();
        move.nameSize = std::uint32_t(name.size());
        text.append(name);
        // Most keep their name: the target's is then the name kept above.
        move.targetSize = std::uint32_t(scratch.size());
        move.targetAt = scratch == name ? move.nameAt : text.size();
        if (move.targetAt != move.nameAt)
            text.append(scratch);
        move.arrived = record.arrived(index);
        move.placed = none;
        if (const SweepRecord::Placement* placed = record.placement(index)) {
            move.placed = std::uint32_t(placements.size());
            placements.push_back({placed->trashInfo, placed->madeFolders});
        }
    }

    // Each sweep's moves as its own job of its group, as they would have been written at once.
    void writeTo(History& history) const
    {
        for (size_t j = 0; j < held.size(); ++j) {
            history.beginJob(History::Kind::Sweep, held[j].group);
            const size_t end = j + 1 < held.size() ? held[j + 1].first : count;
            for (size_t index = held[j].first; index < end; ++index) {
                const Move& move = at(index);
                const Placed* placed = move.placed != none ? &placements[move.placed] : nullptr;
                history.addMove(folders[move.from], std::string_view(text).substr(move.nameAt, move.nameSize),
                                folders[move.to], std::string_view(text).substr(move.targetAt, move.targetSize),
                                move.arrived, placed ? std::string_view(placed->trashInfo) : "",
                                placed ? &placed->madeFolders : nullptr);
                history.flushIfDue();
            }
        }
        history.flush();
    }
};

/**
 * The report between the worker, which writes it, and the window thread,
 * which collects it: how far the sweep's record has grown (the window thread
 * makes the move lines from the record itself), the undo's lines, the latest
 * count, and at the job's end its outcome.
 */
class SweepController::Channel final : public SweepReport {
public:
    struct LinesBefore {
        size_t moves;
        size_t logLines;
    };

    explicit Channel(SweepController& controller)
        : m_controller(controller)
    {
    }

    void addLogLine(std::string text) override
    {
        const std::lock_guard lock(m_mutex);
        m_logLines.push_back(std::move(text));
    }
    // A move costs the worker a lock and a store or two: no line, no copy.
    void addMove(const SweepRecord& record, size_t index) override
    {
        {
            const std::lock_guard lock(m_mutex);
            record.extend(m_moves, index + 1);
        }
        m_controller.recordMove(record, index);
    }
    void addErrorLine(std::string text) override
    {
        const std::lock_guard lock(m_mutex);
        m_errorLines.push_back(std::move(text));
        m_errorsAfter.push_back({m_moves.size(), m_logLines.size()});
    }
    void setHint(const std::string& hint) override
    {
        const std::lock_guard lock(m_mutex);
        m_hint = hint;
    }
    void setMovedCount(int count) override
    {
        m_count.store(count, std::memory_order_relaxed);
        m_countChanged.store(true, std::memory_order_release);
    }
    // The sweep asks at its very end; the outcome carries the request.
    void showMoveMessage() override { m_popupAsked = true; }

    /** Worker: a job begins. */
    void begin()
    {
        m_popupAsked = false;
        const std::lock_guard lock(m_mutex);
        m_moves = SweepRecord::Span();
    }
    /** Worker: whether the job asked for the popup. */
    bool popupAsked() const { return m_popupAsked; }

    /** Worker: the job's last word; the window thread hears of it at once. */
    void end(Outcome outcome)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_end = std::move(outcome);
        }
        m_ended.notify_all();
        SweepController* controller = &m_controller;
        QMetaObject::invokeMethod(controller, [controller] { controller->deliver(); }, Qt::QueuedConnection);
    }

    /** Window thread: waits until the running job has given its last word. */
    void waitForEnd()
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [this] { return m_end.has_value(); });
    }

    struct Taken {
        SweepRecord::Span moves;
        std::vector<std::string> logLines;
        std::vector<std::string> errorLines;
        std::vector<LinesBefore> errorsAfter; // per error line: the moves and log lines that came before it
        std::optional<std::string> hint;
        std::optional<Outcome> end;
    };
    /** Window thread: everything reported since the last take. */
    Taken take()
    {
        Taken taken;
        if (m_countChanged.exchange(false, std::memory_order_acquire))
            taken.hint = std::to_string(m_count.load(std::memory_order_relaxed)) + " files moved";
        const std::lock_guard lock(m_mutex);
        // The moves so far stay where they are in the record: only their span changes hands.
        SweepRecord::Span next = m_moves.following();
        taken.moves = std::exchange(m_moves, std::move(next));
        taken.logLines.swap(m_logLines);
        taken.errorLines.swap(m_errorLines);
        taken.errorsAfter.swap(m_errorsAfter);
        if (m_hint) {
            taken.hint = std::move(m_hint);
            m_hint.reset();
        }
        taken.end.swap(m_end);
        return taken;
    }

private:
    SweepController& m_controller;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::vector<std::string> m_logLines;
    std::vector<std::string> m_errorLines;
    std::vector<LinesBefore> m_errorsAfter;
    std::optional<std::string> m_hint;
    std::optional<Outcome> m_end;
    SweepRecord::Span m_moves; // the job's moves not yet handed to the window thread
    std::atomic<int> m_count = 0;
    std::atomic<bool> m_countChanged = false;
    bool m_popupAsked = false; // worker only
};

SweepController::SweepController(FileSystem& fileSystem, QObject* parent)
    : QObject(parent)
    , m_fileSystem(fileSystem)
    , m_channel(std::make_unique<Channel>(*this))
    , m_undo(std::make_unique<SweepUndo>())
    , m_sweep(std::make_unique<Sweep>(fileSystem, *m_channel))
    , m_held(std::make_unique<HeldMoves>())
{
    setObjectName(QStringLiteral("SweepController"));
    m_sweep->setStopFlag(&m_stop);
    m_sweep->setFinishFlag(&m_finish);
    m_sweep->setUndoRecord(m_undo.get());
    // Lines reach the windows within a blink, however long the job runs.
    m_collect = new QTimer(this);
    m_collect->setObjectName(QStringLiteral("TimerCollect"));
    m_collect->setInterval(50);
    connect(m_collect, &QTimer::timeout, this, [this] { deliver(); });
    m_scheduler = new SweepScheduler([this] { return isBusy(); }, this);
    connect(m_scheduler, &SweepScheduler::sweepDue, this, &SweepController::sweepDue);
    connect(m_scheduler, &SweepScheduler::errorLines, this, &SweepController::errorLines);
}

SweepController::~SweepController()
{
    m_stop = true;
    {
        const std::lock_guard lock(m_jobMutex);
        m_quit = true;
    }
    m_jobReady.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

bool SweepController::sweepOnce(const watchedDirectories& directories, bool showMessage, bool showErrorMessage,
                                OnClash onClash)
{
    return startSweep(directories, std::nullopt, showMessage, showErrorMessage, onClash);
}

bool SweepController::sweepFolders(const watchedDirectories& directories, const std::vector<std::string>& folders,
                                   bool showMessage, bool showErrorMessage, OnClash onClash)
{
    return startSweep(directories, folders, showMessage, showErrorMessage, onClash);
}

bool SweepController::startSweep(const watchedDirectories& directories, std::optional<std::vector<std::string>> only,
                                 bool showMessage, bool showErrorMessage, OnClash onClash)
{
    if (isBusy())
        return false;
    // What this sweep looks at needs no later look of its own: it reports its rests anew.
    qint64 group = 0;
    if (only) {
        for (const std::string& folder : *only)
            if (const auto rested = m_restGroup.find(folder); rested != m_restGroup.end()) {
                group = std::max(group, rested->second);
                m_restGroup.erase(rested);
            }
    } else {
        m_restGroup.clear();
    }
    m_scheduler->sweepStarts(only ? &*only : nullptr);
    // The worker reads its own copy: an edit made meanwhile applies to the next sweep.
    runJob(Job::Sweep, [this, rules = directories, only = std::move(only), showMessage, showErrorMessage,
                       onClash, group, dropDuplicates = m_dropDuplicates](Outcome& outcome) {
        outcome.group = m_history->beginJob(History::Kind::Sweep, group);
        m_held->beginSweep(outcome.group);
        m_sweep->setOnClash(onClash);
        m_sweep->setDropDuplicates(dropDuplicates);
        const auto keepInputs = [&] {
            outcome.lastWasError = m_sweep->lastWasError();
            outcome.targetFolder = m_sweep->targetFolder();
            outcome.sourceFolder = m_sweep->sourceFolder();
        };
        // What a killed run (sweep or undo) left in any folder we may have
        // written to is resolved before the first sweep moves anything.
        if (!m_recovered) {
            m_recovered = true;
            std::vector<std::string> folders;
            bool trash = false;
            for (const watchedDirectory& watched : rules) {
                folders.push_back(watched.directory);
                for (const moveFolder& rule : watched.folders) {
                    const RuleTarget target = readRuleTarget(rule.folder);
                    trash = trash || target.kind == RuleTarget::Kind::Trash;
                    if (target.kind == RuleTarget::Kind::Folder)
                        folders.push_back(rule.folder);
                }
            }
            // A copy into the home trash from another drive may have been cut short there too.
            if (trash)
                if (const std::string home = posix::homeTrashFolder(); !home.empty())
                    folders.push_back(home + "/files");
            m_fileSystem.recover(folders);
        }
        try {
            m_sweep->TimerCheck_Timer(rules, showMessage, showErrorMessage, only ? &*only : nullptr);
        } catch (...) {
            keepInputs();
            throw;
        }
        keepInputs();
        outcome.restEnd = m_sweep->restEnd();
        outcome.resting = m_sweep->restingDirectories();
        outcome.popup = m_channel->popupAsked();
    });
    Q_EMIT sweepStarted();
    return true;
}

bool SweepController::undoLastSweep()
{
    if (isBusy() || !m_canUndo)
        return false;
    runJob(Job::Undo, [this](Outcome&) {
        writeHeldMoves();
        const std::optional<qint64> last = m_history->lastGroup();
        if (!last)
            return;
        m_history->beginJob(History::Kind::Undo);
        // Stopped part way, the rest of the sweep stays to be taken back.
        if (moveBackRecorded(*m_history, m_fileSystem, *m_channel, m_history->groupMoves(*last), &m_stop))
            m_history->setGroupUndone(*last);
    });
    Q_EMIT undoStarted();
    return true;
}

bool SweepController::preview(const watchedDirectories& directories, OnClash onClash)
{
    if (isBusy())
        return false;
    runJob(Job::Preview, [this, rules = directories, onClash](Outcome& outcome) {
        m_sweep->setOnClash(onClash);
        m_sweep->preview(rules, outcome.preview, RestClock::now());
    });
    return true;
}

bool SweepController::putBack(std::vector<qint64> moves)
{
    if (isBusy() || moves.empty())
        return false;
    runJob(Job::Undo, [this, moves = std::move(moves)](Outcome&) {
        writeHeldMoves();
        m_history->beginJob(History::Kind::Undo);
        moveBackRecorded(*m_history, m_fileSystem, *m_channel, m_history->moves(moves), &m_stop);
    });
    Q_EMIT undoStarted();
    return true;
}

void SweepController::setHistoryPath(std::string path)
{
    // What an earlier run left to take back, until the next job says: a read of a few pages.
    if (!isBusy() && !m_canUndo && !path.empty())
        m_canUndo = HistoryReader(path).canUndo();
    m_historyPath = std::move(path);
}

void SweepController::recordMove(const SweepRecord& record, size_t index)
{
    // Without its driver the history keeps nothing, held or not.
    static const bool canKeep = QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
    if (m_history->onDisk() || !canKeep)
        recordSweepMove(*m_history, record, index, m_historyTarget);
    else
        m_held->add(record, index, m_historyTarget);
}

void SweepController::writeHeldMoves()
{
    if (m_held->empty())
        return;
    m_held->writeTo(*m_history);
    m_held->clear();
}

void SweepController::runJob(Job job, std::function<void(Outcome&)> work)
{
    // One thread for the whole run, made with the first job: a tick costs no thread.
    // Should it not come, the job ends before it began and the next tick tries again.
    if (!m_worker.joinable())
        m_worker = std::thread([this] { runWorker(); });
    m_stop = false;
    m_finish = false;
    {
        const std::lock_guard lock(m_jobMutex);
        // A preview writes nothing: not even the history's file is opened for it.
        m_nextJob = [this, work = std::move(work), historyPath = m_historyPath, looking = job == Job::Preview,
                     couldUndo = m_canUndo] {
            Outcome outcome;
            m_channel->begin();
            // The history's connection belongs to the worker: made, and remade for a new place, here.
            if (!m_history || m_history->path() != historyPath) {
                // What was held for the history before goes with it.
                m_held->clear();
                m_history = std::make_unique<History>(
                    historyPath, [this](const std::string& problem) { m_channel->addErrorLine(problem); });
            }
            try {
                work(outcome);
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            if (looking) {
                outcome.canUndo = couldUndo;
            } else {
                m_history->flush();
                // A held move is in place and its group not undone: undo has it to take back.
                outcome.canUndo = !m_held->empty() || m_history->lastGroup().has_value();
            }
            m_channel->end(std::move(outcome));
            // The job is reported: the name index of its moves costs it nothing now.
            // Only the history window searches it, and only on disk: one in
            // memory (the history off) serves undo alone.
            if (!looking && m_history->onDisk())
                m_history->indexNames();
        };
    }
    m_job = job;
    m_collect->start();
    m_jobReady.notify_one();
}

void SweepController::runWorker()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_jobMutex);
            m_jobReady.wait(lock, [this] { return m_quit || m_nextJob; });
            if (m_quit) {
                m_history.reset(); // its connection goes on the thread that made it
                return;
            }
            job = std::exchange(m_nextJob, nullptr);
        }
        job();
    }
}

void SweepController::requestFinish(bool finish)
{
    m_finish = finish;
}

std::exception_ptr SweepController::stop()
{
    if (!isBusy())
        return nullptr;
    m_stop = true;
    m_channel->waitForEnd();
    m_stop = false;
    return collect(false);
}

namespace {

// Lines [from, to) of a batch of named lines, with its frames.
NamedLines namedPart(const NamedLines& all, size_t from, size_t to)
{
    if (from == 0 && to == all.lines.size())
        return all;
    NamedLines part;
    part.frames = all.frames;
    part.lines.assign(all.lines.begin() + std::ptrdiff_t(from), all.lines.begin() + std::ptrdiff_t(to));
    return part;
}

std::vector<std::string> part(std::vector<std::string>& all, size_t from, size_t to)
{
    if (from == 0 && to == all.size())
        return std::move(all);
    return {std::make_move_iterator(all.begin() + std::ptrdiff_t(from)),
            std::make_move_iterator(all.begin() + std::ptrdiff_t(to))};
}

} // namespace

void SweepController::deliver()
{
    if (const std::exception_ptr failure = collect(true))
        Q_EMIT jobFailed(failure);
}

std::exception_ptr SweepController::collect(bool popup)
{
    Channel::Taken taken = m_channel->take();
    // The job's state is settled before anyone hears of it, so a listener may start the next one.
    const Job job = m_job;
    if (taken.end) {
        m_job = Job::None;
        m_collect->stop();
        m_canUndo = taken.end->canUndo;
        if (taken.end->restEnd) {
            for (const std::string& folder : taken.end->resting)
                m_restGroup[folder] = taken.end->group;
            m_scheduler->restsFound(taken.end->resting, *taken.end->restEnd);
        }
    }
    // The two logs, and the journal behind both, hear of the lines in the order
    // they happened: a failure between two moves comes between their lines.
    // No string per move: the log keeps a move as its name and its rule's folders.
    // An undo's lines never share a job with a sweep's moves.
    const NamedLines moves = taken.moves.size() > 0 ? taken.moves.namedLines() : NamedLines();
    const size_t moveCount = moves.lines.size(), logCount = taken.logLines.size();
    const size_t errors = taken.errorLines.size();
    size_t movesDone = 0, logDone = 0, errorsDone = 0;
    const auto upTo = [&](size_t moveEnd, size_t logEnd) {
        if (moveEnd > movesDone)
            Q_EMIT moveLines(namedPart(moves, movesDone, moveEnd));
        movesDone = std::max(movesDone, moveEnd);
        if (logEnd > logDone)
            Q_EMIT logLines(part(taken.logLines, logDone, logEnd));
        logDone = std::max(logDone, logEnd);
    };
    while (errorsDone < errors) {
        const Channel::LinesBefore before = taken.errorsAfter[errorsDone];
        upTo(std::min(before.moves, moveCount), std::min(before.logLines, logCount));
        size_t end = errorsDone + 1;
        while (end < errors && taken.errorsAfter[end].moves == before.moves
               && taken.errorsAfter[end].logLines == before.logLines)
            ++end;
        Q_EMIT errorLines(part(taken.errorLines, errorsDone, end));
        errorsDone = end;
    }
    upTo(moveCount, logCount);
    if (taken.hint)
        Q_EMIT hintChanged(toQString(*taken.hint));
    if (!taken.end)
        return nullptr;
    Outcome& outcome = *taken.end;
    if (popup && outcome.popup)
        Q_EMIT popupRequested(outcome.lastWasError, outcome.targetFolder, outcome.sourceFolder);
    if (job == Job::Preview)
        Q_EMIT previewReady(outcome.preview);
    if (job == Job::Sweep)
        Q_EMIT sweepFinished();
    else if (job == Job::Undo)
        Q_EMIT undoFinished();

    // What fell due during the job (a notice, a rest) is looked at now; a listener may have started a job.
    m_scheduler->jobEnded();
    return outcome.failure;
}

void SweepController::setMoveAtOnce(bool on)
{
    m_scheduler->setMoveAtOnce(on);
}

void SweepController::setMoveAtOnce(bool on, const InotifyCalls& calls)
{
    m_scheduler->setMoveAtOnce(on, calls);
}

bool SweepController::moveAtOnce() const
{
    return m_scheduler->moveAtOnce();
}

void SweepController::setWatchedFolders(std::vector<std::string> folders)
{
    m_scheduler->setWatchedFolders(std::move(folders));
}

void SweepController::recheckWatches()
{
    m_scheduler->recheckWatches();
}

bool SweepController::isSweepDue() const
{
    return m_scheduler->isSweepDue();
}

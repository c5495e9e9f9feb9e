// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/WatchRules.h"
#include "mover/Sweep.h"
#include "mover/NamedLines.h"
#include "platform/FileSystem.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class History;
struct InotifyCalls;
class QTimer;
class Sweep;
class SweepRecord;
class SweepScheduler;
class SweepUndo;

/**
 * The sweep's worker: one long-lived thread that runs one job at a time (a
 * sweep or an undo), woken per job, and the channel back from it. It knows
 * no window: it says what happened through its signals, and whoever shows
 * the logs, the hint and the popup listens.
 *
 * The Sweep, its undo record and the file system are used by the worker
 * only; the window thread collects what the worker reported every 50 ms and
 * once more at the job's end, so that a sweep of thousands of files costs the
 * window thread a few wake-ups, not one per file, and each line still shows
 * within a blink of its move. Every signal is emitted on the window thread.
 * Needs no window: it lives beside the sweep in the window-free library.
 *
 * When a sweep falls due between ticks is its scheduler's business
 * (SweepScheduler, a child): the worker tells it what each sweep covered and
 * left resting; the scheduling calls below are the scheduler's, kept here so
 * that the windows hold one object for the sweep.
 */
class SweepController final : public QObject {
    Q_OBJECT
public:
    SweepController(FileSystem& fileSystem, QObject* parent);
    /** Stops a job still running, as stop() does, without handing on its report, and ends the worker. */
    ~SweepController() override;

    /**
     * Starts one sweep over a copy of the rules on the worker thread; the two
     * switches decide whether the popup is asked for; onClash, what a move
     * does when its name is taken (see Sweep::setOnClash). While a job runs
     * nothing is started and the result is false: a tick that falls due
     * meanwhile is dropped, as ticks never piled up.
     */
    bool sweepOnce(const watchedDirectories& directories, bool showMessage, bool showErrorMessage,
                   OnClash onClash = OnClash::Fail);
    /** sweepOnce over only these watched directories (exact paths); the others' rules still keep their folders. */
    bool sweepFolders(const watchedDirectories& directories, const std::vector<std::string>& folders,
                      bool showMessage, bool showErrorMessage, OnClash onClash = OnClash::Fail);
    /** Whether later sweeps drop identical duplicates into the trash (see Sweep::setDropDuplicates). */
    void setDropDuplicates(bool on) { m_dropDuplicates = on; }
    /** True while a sweep or an undo runs, until its report has been handed on. */
    bool isBusy() const { return m_job != Job::None; }

    /**
     * Starts taking back the moves of the last sweep that moved anything, on
     * the worker thread, newest first; the moves back go to the move log. False,
     * and nothing done, while a job runs or when nothing is left to undo.
     */
    bool undoLastSweep();
    /** True when the last sweep that moved anything has moves left to take back, as the last job left it. */
    bool canUndo() const { return m_canUndo; }
    /**
     * Where the history of moves lives (see History): a file, or empty for
     * this run's memory only. Applies from the next job.
     */
    void setHistoryPath(std::string path);
    /**
     * Looks, on the worker, at what the next sweep would do with every entry
     * of every watched directory (see Sweep::preview), moving and writing
     * nothing; previewReady hands on the lines. False while a job runs.
     */
    bool preview(const watchedDirectories& directories, OnClash onClash = OnClash::Fail);
    /** Takes back these recorded moves (history ids) as undo does, newest first; false while a job runs. */
    bool putBack(std::vector<qint64> moves);

    /**
     * True: the running sweep ends after the entry under way, which runs to its
     * end; false: it goes on. A new sweep always starts without the request.
     */
    void requestFinish(bool finish);
    /**
     * Ends the running job at once: a copy under way is removed and its source
     * stays whole. Waits for the job, hands on its lines and its count (a job
     * stopped asks for no popup), and returns its failure for the caller to
     * show or write: nothing is shown here. Null when no job ran or it ended well.
     */
    std::exception_ptr stop();

    /** The scheduler of due sweeps between ticks. */
    SweepScheduler& scheduler() { return *m_scheduler; }

    /** SweepScheduler::setMoveAtOnce: with notices a change asks for a sweep (sweepDue). */
    void setMoveAtOnce(bool on);
    void setMoveAtOnce(bool on, const InotifyCalls& calls);
    bool moveAtOnce() const;
    /** SweepScheduler::setWatchedFolders. */
    void setWatchedFolders(std::vector<std::string> folders);
    /** SweepScheduler::recheckWatches: call it on every tick. */
    void recheckWatches();
    /** SweepScheduler::isSweepDue. */
    bool isSweepDue() const;

Q_SIGNALS:
    /** A sweep's moves for the move log, in their order; the names are valid only during the call. */
    void moveLines(const NamedLines& lines);
    /** Lines for the move log (an undo's), in their order. */
    void logLines(const std::vector<std::string>& lines);
    /** Lines for the error log, in the order of the failures. */
    void errorLines(const std::vector<std::string>& lines);
    /** The count of moved files, as the tray shows it. */
    void hintChanged(const QString& hint);
    /** A sweep ended whose last match asks for the popup: its look and its folders. */
    void popupRequested(bool lastWasError, const std::string& targetFolder, const std::string& sourceFolder);
    void sweepStarted();
    /** The sweep's lines, hint and popup request have been handed on. */
    void sweepFinished();
    void undoStarted();
    /** The undo's lines have been handed on. */
    void undoFinished();
    /** A preview's lines, every entry once, watched directory by watched directory. */
    void previewReady(const std::vector<PreviewLine>& lines);
    /** A job that ended by itself failed: why, for the user to hear of (after its finished signal). */
    void jobFailed(const std::exception_ptr& failure);
    /**
     * SweepScheduler::sweepDue, handed on: a rest has ended, or what a notice
     * announced has rested, and these watched directories want a sweep (all:
     * every one). Emitted only while no job
     * runs; whoever holds the rules calls sweepFolders or sweepOnce, or lets
     * it be (the sweep switched off).
     */
    void sweepDue(const std::vector<std::string>& folders, bool all);

private:
    enum class Job { None, Sweep, Undo, Preview };
    struct Outcome;
    class Channel;

    void runJob(Job job, std::function<void(Outcome&)> work);
    bool startSweep(const watchedDirectories& directories, std::optional<std::vector<std::string>> only,
                    bool showMessage, bool showErrorMessage, OnClash onClash);
    void runWorker();
    /** Worker: a move of the sweep goes to the history. */
    void recordMove(const SweepRecord& record, size_t index);
    /** Worker: the moves held for a history in memory go into it, before anything reads it. */
    void writeHeldMoves();
    /** Hands on what the worker reported so far; at the job's end, finishes it and reports its failure. */
    void deliver();
    /** deliver, returning the job's failure instead; popup: whether a popup request is handed on. */
    std::exception_ptr collect(bool popup);

    FileSystem& m_fileSystem;
    std::unique_ptr<Channel> m_channel;
    std::unique_ptr<SweepUndo> m_undo;
    std::unique_ptr<Sweep> m_sweep;
    std::unique_ptr<History> m_history; // worker only, made by the first job
    // A history in memory (off, or its file out of reach) is read by undo
    // alone: its sweeps' moves wait here until an undo asks. Worker only.
    struct HeldMoves;
    std::unique_ptr<HeldMoves> m_held;
    std::string m_historyTarget; // worker only
    std::string m_historyPath;
    // What the user saw as one sweep is one group: a tick or "sweep now" and the sweeps its rests
    // started. The group of the sweep that left entries resting in a watched directory, by directory.
    std::map<std::string, qint64> m_restGroup;
    // Read by the worker, set by the window thread.
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_finish = false;

    // The worker waits here for its next job; started with the first one.
    std::thread m_worker;
    std::mutex m_jobMutex;
    std::condition_variable m_jobReady;
    std::function<void()> m_nextJob;
    bool m_dropDuplicates = false;
    bool m_quit = false;

    Job m_job = Job::None; // window thread only
    bool m_canUndo = false;
    bool m_recovered = false; // worker only: the first sweep resolves the leftovers of a killed run
    QTimer* m_collect = nullptr;
    SweepScheduler* m_scheduler = nullptr; // a child
};

#pragma once

#include "model/WatchRules.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class FileSystem;
class LogWindow;
class QTimer;
class Sweep;
class SweepUndo;
class TFormMessage;

/**
 * The sweep as the windows see it: runs it on a worker thread, sends its
 * lines to the two log windows and its count to whoever shows the hint, and
 * raises the popup after a sweep that asks for it.
 *
 * The Sweep, its undo record and the file system are used by the worker
 * only, one job (a sweep or an undo) at a time; the windows learn what it did
 * from a report that the window thread collects every 50 ms and once more at
 * the job's end, so that a sweep of thousands of files costs the window
 * thread a few wake-ups, not one per file.
 */
class SweepController final : public QObject {
    Q_OBJECT
public:
    SweepController(FileSystem& fileSystem, QObject* parent);
    /** Stops a job still running, as stop() does, without handing on its report. */
    ~SweepController() override;

    /** The popup to raise; it may be destroyed before us, and until then there is none. */
    void attachPopup(TFormMessage* popup);

    /**
     * Starts one sweep over a copy of the rules on the worker thread; the two
     * switches decide whether the popup is asked for. While a job runs nothing
     * is started and the result is false: a tick that falls due meanwhile is
     * dropped, as ticks never piled up.
     */
    bool sweepOnce(const watchedDirectories& directories, bool showMessage, bool showErrorMessage);
    /** True from the start of a sweep until its report has reached the windows. */
    bool isSweeping() const { return m_job == Job::Sweep; }
    /** True while a sweep or an undo runs. */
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
     * True: the running sweep ends after the entry under way, which runs to its
     * end; false: it goes on. A new sweep always starts without the request.
     */
    void requestFinish(bool finish);
    /**
     * Ends the running job at once: a copy under way is removed and its source
     * stays whole. Waits for the worker and hands on what it reported before
     * returning. Nothing when no job runs.
     */
    void stop();

    /** Gives the popup the look of the last outcome and starts its rise at the work area's corner. */
    void ShowMoveMessage();
    /** One step of the rise. */
    void TimerMessage_Timer();
    /** Open the last match's target folder or watched directory in the file browser. */
    void OpenTargetFolder();
    void OpenSourceFolder();

    /** The popup's inputs as the last finished sweep left them. */
    bool lastWasError() const { return m_lastWasError; }
    const AnsiString& targetFolder() const { return m_targetFolder; }
    const AnsiString& sourceFolder() const { return m_sourceFolder; }

Q_SIGNALS:
    /** The count of moved files, as the tray shows it. */
    void hintChanged(const QString& hint);
    void sweepStarted();
    /** The sweep's lines, hint and popup have reached the windows. */
    void sweepFinished();
    void undoStarted();
    /** The undo's lines have reached the windows. */
    void undoFinished();

private:
    enum class Job { None, Sweep, Undo };
    struct Outcome;
    class Channel;

    void start(Job job, std::function<void(Outcome&)> work);
    /** Hands on what the worker reported so far; at the job's end, finishes it. */
    void deliver();
    void finish(Outcome& outcome);

    FileSystem& m_fileSystem;
    std::unique_ptr<Channel> m_channel;
    std::unique_ptr<SweepUndo> m_undo;
    std::unique_ptr<Sweep> m_sweep;
    // Read by the worker, set by the window thread.
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_finish = false;
    std::thread m_worker;
    Job m_job = Job::None;
    bool m_canUndo = false;
    QTimer* m_collect = nullptr;
    // The log windows whose updates the running job holds.
    QPointer<LogWindow> m_heldLog;
    QPointer<LogWindow> m_heldErrorLog;

    bool m_lastWasError = false;
    AnsiString m_targetFolder;
    AnsiString m_sourceFolder;

    QPointer<TFormMessage> m_popup;
    /** The popup's rise, every 50 ms. */
    QTimer* TimerMessage = nullptr;
};

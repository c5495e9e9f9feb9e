// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/posix/RestRule.h"

#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class FolderWatcher;
struct InotifyCalls;
class QTimer;

/**
 * When a sweep falls due between two ticks: the rest timer, armed to the
 * earliest end of a rest the last sweeps reported, and, with "move at once"
 * on, the notices of the watched folders. It starts nothing itself: it says
 * which folders want a sweep (sweepDue), and only while the worker is idle;
 * the worker tells it what each sweep covered and what it left resting.
 * Window thread only.
 */
class SweepScheduler final : public QObject {
    Q_OBJECT
public:
    /** busy: whether the worker runs a job (no sweep is said due meanwhile). */
    SweepScheduler(std::function<bool()> busy, QObject* parent);

    /**
     * On: the watched directories are followed with inotify and a change in one
     * asks for a sweep of it once what arrived has rested. Off: no watcher at
     * all. calls: tests replace the kernel's.
     */
    void setMoveAtOnce(bool on);
    void setMoveAtOnce(bool on, const InotifyCalls& calls);
    bool moveAtOnce() const { return m_watcher != nullptr; }
    /** The watched directories, as the notices follow them (exact paths). */
    void setWatchedFolders(std::vector<std::string> folders);
    /** Tries again the folders that get no notices and checks the others: call it on every tick. */
    void recheckWatches();
    /** Whether a sweep waits for a rest to end or a notice's entry to rest: the rest timer runs. */
    bool isSweepDue() const;

    /** The worker: a sweep of these folders (all: every one) starts; it reports their rests anew. */
    void sweepStarts(const std::vector<std::string>* only);
    /** The worker: a sweep left these folders' entries resting until `end`. */
    void restsFound(const std::vector<std::string>& folders, WallTime end);
    /** The worker: its job ended and was handed on; what fell due meanwhile is looked at now. */
    void jobEnded();

Q_SIGNALS:
    /** These watched directories want a sweep (all: every one); emitted only while the worker is idle. */
    void sweepDue(const std::vector<std::string>& folders, bool all);
    /** Lines for the error log: a folder that gets no notices. */
    void errorLines(const std::vector<std::string>& lines);

private:
    void dueAt(const std::string& folder, WallTime at);
    /** A notice for folder now: its sweep after the short rest, later while a burst goes on. */
    void noticed(const std::string& folder, WallTime now);
    void allDueAt(WallTime at);
    void armRestTimer();
    void restTimerFired();

    std::function<bool()> m_busy;
    // Sweeps that wait for a rest to end, by watched directory; one timer for them all.
    std::map<std::string, WallTime> m_due;
    std::optional<WallTime> m_allDue;
    // Sweeps asked for by notices: the burst's first notice, and when it is due.
    struct Noticed {
        WallTime first;
        WallTime due;
    };
    std::map<std::string, Noticed> m_noticed;
    QTimer* m_restTimer = nullptr;
    std::vector<std::string> m_watchedFolders;
    FolderWatcher* m_watcher = nullptr; // a child; only while moving at once
};

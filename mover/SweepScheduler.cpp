// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/SweepScheduler.h"

#include "mover/SweepLog.h"
#include "platform/posix/FolderWatcher.h"

#include <QTimer>
#include <algorithm>
#include <utility>

SweepScheduler::SweepScheduler(std::function<bool()> busy, QObject* parent)
    : QObject(parent)
    , m_busy(std::move(busy))
{
    setObjectName(QStringLiteral("SweepScheduler"));
    // A rest ends at a known moment: a coarse timer could add most of a second to it.
    m_restTimer = new QTimer(this);
    m_restTimer->setObjectName(QStringLiteral("TimerRest"));
    m_restTimer->setSingleShot(true);
    m_restTimer->setTimerType(Qt::PreciseTimer);
    connect(m_restTimer, &QTimer::timeout, this, [this] { restTimerFired(); });
}

void SweepScheduler::sweepStarts(const std::vector<std::string>* only)
{
    // What this sweep looks at needs no later look of its own: it reports its rests anew.
    if (only) {
        for (const std::string& folder : *only) {
            m_due.erase(folder);
            m_noticed.erase(folder);
        }
    } else {
        m_due.clear();
        m_noticed.clear();
        m_allDue.reset();
    }
    m_restTimer->stop();
}

void SweepScheduler::restsFound(const std::vector<std::string>& folders, WallTime end)
{
    for (const std::string& folder : folders)
        dueAt(folder, end);
}

void SweepScheduler::jobEnded()
{
    // A listener of the job's end may have started the next one, whose end arms the timer.
    if (!m_busy())
        armRestTimer();
}

void SweepScheduler::dueAt(const std::string& folder, WallTime at)
{
    const auto [where, added] = m_due.try_emplace(folder, at);
    if (!added && at < where->second)
        where->second = at;
    if (!m_busy())
        armRestTimer();
}

// Files arriving in a burst (10,000 renamed in at once) are swept once the
// last has rested, not by one sweep for the first ones and another for the
// rest; in a folder where notices never stop, the sweep comes at most half
// a second later than for the first notice alone.
void SweepScheduler::noticed(const std::string& folder, WallTime now)
{
    constexpr std::chrono::milliseconds burst {500};
    Noticed& noticed = m_noticed.try_emplace(folder, Noticed {now, now}).first->second;
    noticed.due = std::min(now, noticed.first + burst) + restPeriod;
    if (!m_busy())
        armRestTimer();
}

void SweepScheduler::allDueAt(WallTime at)
{
    if (!m_allDue || at < *m_allDue)
        m_allDue = at;
    if (!m_busy())
        armRestTimer();
}

bool SweepScheduler::isSweepDue() const
{
    return m_restTimer->isActive();
}

void SweepScheduler::armRestTimer()
{
    std::optional<WallTime> earliest = m_allDue;
    for (const auto& [folder, at] : m_due)
        if (!earliest || at < *earliest)
            earliest = at;
    for (const auto& [folder, noticed] : m_noticed)
        if (!earliest || noticed.due < *earliest)
            earliest = noticed.due;
    if (!earliest) {
        m_restTimer->stop();
        return;
    }
    m_restTimer->start(restTimerDelay(*earliest, RestClock::now()));
}

void SweepScheduler::restTimerFired()
{
    if (m_busy())
        return; // the job's end arms the timer again
    const WallTime now = RestClock::now();
    std::vector<std::string> folders;
    bool all = false;
    if (m_allDue && *m_allDue <= now) {
        all = true;
        m_allDue.reset();
        m_due.clear();
        m_noticed.clear();
    } else {
        for (auto at = m_due.begin(); at != m_due.end();) {
            if (at->second <= now) {
                folders.push_back(at->first);
                at = m_due.erase(at);
            } else {
                ++at;
            }
        }
        for (auto at = m_noticed.begin(); at != m_noticed.end();) {
            if (at->second.due <= now) {
                if (std::find(folders.begin(), folders.end(), at->first) == folders.end())
                    folders.push_back(at->first);
                at = m_noticed.erase(at);
            } else {
                ++at;
            }
        }
        // A folder swept now needs no later look of its own: the sweep reports its rests anew.
        for (const std::string& folder : folders) {
            m_due.erase(folder);
            m_noticed.erase(folder);
        }
    }
    if (all || !folders.empty())
        Q_EMIT sweepDue(folders, all);
    if (!m_busy())
        armRestTimer();
}

void SweepScheduler::setMoveAtOnce(bool on)
{
    setMoveAtOnce(on, InotifyCalls::system());
}

void SweepScheduler::setMoveAtOnce(bool on, const InotifyCalls& calls)
{
    if (on == (m_watcher != nullptr))
        return;
    if (!on) {
        delete m_watcher;
        m_watcher = nullptr;
        return;
    }
    m_watcher = new FolderWatcher(calls, this);
    // What arrived has just changed: it is looked at after the short rest,
    // which the sweep lengthens for an entry without evidence that it is whole.
    connect(m_watcher, &FolderWatcher::folderChanged, this,
            [this](const std::string& folder) { noticed(folder, RestClock::now()); });
    connect(m_watcher, &FolderWatcher::allChanged, this, [this] { allDueAt(RestClock::now() + restPeriod); });
    connect(m_watcher, &FolderWatcher::watchFailed, this, [this](const std::string& folder, const std::string& reason) {
        Q_EMIT errorLines({sweeplog::noNoticesLine(folder, reason)});
    });
    m_watcher->setFolders(m_watchedFolders);
}

void SweepScheduler::setWatchedFolders(std::vector<std::string> folders)
{
    m_watchedFolders = std::move(folders);
    if (m_watcher)
        m_watcher->setFolders(m_watchedFolders);
}

void SweepScheduler::recheckWatches()
{
    if (m_watcher)
        m_watcher->recheck();
}

#include "mover/SweepController.h"

#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "mover/Message.h"
#include "mover/Sweep.h"
#include "mover/SweepUndo.h"
#include "platform/ErrorBox.h"
#include "platform/HandlerTimer.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "platform/WorkArea.h"

#include <QTimer>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

/** What a job leaves for the window thread besides its lines. */
struct SweepController::Outcome {
    bool popup = false;
    bool hasPopupInputs = false;
    bool lastWasError = false;
    AnsiString targetFolder;
    AnsiString sourceFolder;
    bool canUndo = false;
    std::exception_ptr failure;
};

/**
 * The report between the worker, which writes it, and the window thread,
 * which collects it: lines in the order of the moves, the latest hint, and at
 * the job's end its outcome.
 */
class SweepController::Channel final : public SweepReport {
public:
    explicit Channel(SweepController& controller)
        : m_controller(controller)
    {
    }

    void addLogLine(std::string text) override { add(false, std::move(text)); }
    void addErrorLine(std::string text) override { add(true, std::move(text)); }
    void setHint(const std::string& hint) override
    {
        const std::lock_guard lock(m_mutex);
        m_hint = hint;
    }
    // The sweep asks at its very end; the outcome carries the request.
    void showMoveMessage() override { m_popupAsked = true; }

    /** Worker: a job begins. */
    void begin() { m_popupAsked = false; }
    /** Worker: whether the job asked for the popup. */
    bool popupAsked() const { return m_popupAsked; }

    /** Worker: the job's last word; the window thread hears of it at once. */
    void end(Outcome outcome)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_end = std::move(outcome);
        }
        SweepController* controller = &m_controller;
        QMetaObject::invokeMethod(
            controller, [controller] { guarded([controller] { controller->deliver(); }); }, Qt::QueuedConnection);
    }

    struct Line {
        bool error;
        std::string text;
    };
    struct Taken {
        std::vector<Line> lines;
        std::optional<std::string> hint;
        std::optional<Outcome> end;
    };
    /** Window thread: everything reported since the last take. */
    Taken take()
    {
        Taken taken;
        const std::lock_guard lock(m_mutex);
        taken.lines.swap(m_lines);
        taken.hint.swap(m_hint);
        taken.end.swap(m_end);
        return taken;
    }

private:
    void add(bool error, std::string text)
    {
        const std::lock_guard lock(m_mutex);
        m_lines.push_back({error, std::move(text)});
    }

    SweepController& m_controller;
    std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::optional<std::string> m_hint;
    std::optional<Outcome> m_end;
    bool m_popupAsked = false; // worker only
};

namespace {

// The work area's right and bottom edges, just outside it.
int rightEdge(const QRect& area)
{
    return area.x() + area.width();
}

int bottomEdge(const QRect& area)
{
    return area.y() + area.height();
}

} // namespace

SweepController::SweepController(FileSystem& fileSystem, QObject* parent)
    : QObject(parent)
    , m_fileSystem(fileSystem)
    , m_channel(std::make_unique<Channel>(*this))
    , m_undo(std::make_unique<SweepUndo>())
    , m_sweep(std::make_unique<Sweep>(fileSystem, *m_channel))
{
    setObjectName(QStringLiteral("SweepController"));
    m_sweep->setStopFlag(&m_stop);
    m_sweep->setFinishFlag(&m_finish);
    m_sweep->setUndoRecord(m_undo.get());
    // Lines reach the windows within a blink, however long the job runs.
    m_collect = newHandlerTimer(this, "TimerCollect", 50, [this] { deliver(); });
    TimerMessage = newHandlerTimer(this, "TimerMessage", 50, [this] { TimerMessage_Timer(); });
}

SweepController::~SweepController()
{
    m_stop = true;
    if (m_worker.joinable())
        m_worker.join();
}

void SweepController::attachPopup(TFormMessage* popup)
{
    if (m_popup)
        disconnect(m_popup, nullptr, this, nullptr);
    m_popup = popup;
    if (!popup)
        return;
    // A rise still going would fight the sink.
    connect(popup, &TFormMessage::sinkStarting, TimerMessage, &QTimer::stop);
    connect(popup, &TFormMessage::targetFolderClicked, this, [this] { guarded([this] { OpenTargetFolder(); }); });
    connect(popup, &TFormMessage::sourceFolderClicked, this, [this] { guarded([this] { OpenSourceFolder(); }); });
}

bool SweepController::sweepOnce(const watchedDirectories& directories, bool showMessage, bool showErrorMessage)
{
    if (isBusy())
        return false;
    // The worker reads its own copy: an edit made meanwhile applies to the next sweep.
    start(Job::Sweep, [this, rules = directories, showMessage, showErrorMessage](Outcome& outcome) {
        const auto keepInputs = [&] {
            outcome.hasPopupInputs = true;
            outcome.lastWasError = m_sweep->lastWasError();
            outcome.targetFolder = m_sweep->targetFolder();
            outcome.sourceFolder = m_sweep->sourceFolder();
        };
        try {
            m_sweep->TimerCheck_Timer(rules, showMessage, showErrorMessage);
        } catch (...) {
            keepInputs();
            throw;
        }
        keepInputs();
        outcome.popup = m_channel->popupAsked();
    });
    Q_EMIT sweepStarted();
    return true;
}

bool SweepController::undoLastSweep()
{
    if (isBusy() || !m_canUndo)
        return false;
    start(Job::Undo, [this](Outcome&) { m_undo->undo(m_fileSystem, *m_channel, &m_stop); });
    Q_EMIT undoStarted();
    return true;
}

void SweepController::start(Job job, std::function<void(Outcome&)> work)
{
    m_job = job;
    m_stop = false;
    m_finish = false;
    // Both logs show a job's lines together when it ends, however it ends.
    m_heldLog = FormLog;
    m_heldErrorLog = FormErrorLog;
    for (LogWindow* window : {m_heldLog.data(), m_heldErrorLog.data()})
        if (window)
            window->holdUpdates();
    m_collect->start();
    try {
        m_worker = std::thread([this, work = std::move(work)] {
            Outcome outcome;
            m_channel->begin();
            try {
                work(outcome);
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            outcome.canUndo = m_undo->canUndo();
            m_channel->end(std::move(outcome));
        });
    } catch (...) {
        // No thread: the job ends before it began.
        Outcome none;
        finish(none);
        throw;
    }
}

void SweepController::requestFinish(bool finish)
{
    m_finish = finish;
}

void SweepController::stop()
{
    if (!m_worker.joinable())
        return;
    m_stop = true;
    m_worker.join();
    m_stop = false;
    // A failure of the job is shown, and the caller (a close) goes on.
    guarded([this] { deliver(); });
}

void SweepController::deliver()
{
    Channel::Taken taken = m_channel->take();
    for (Channel::Line& line : taken.lines) {
        // A log window already destroyed (closing) takes nothing.
        LogWindow* window = line.error ? static_cast<LogWindow*>(FormErrorLog) : static_cast<LogWindow*>(FormLog);
        if (window)
            window->AddLine(std::move(line.text));
    }
    if (taken.hint)
        Q_EMIT hintChanged(toQString(*taken.hint));
    if (taken.end)
        finish(*taken.end);
}

void SweepController::finish(Outcome& outcome)
{
    // The worker has given its last word and is ending.
    if (m_worker.joinable())
        m_worker.join();
    m_collect->stop();
    const Job job = m_job;
    m_job = Job::None;
    for (LogWindow* window : {m_heldLog.data(), m_heldErrorLog.data()})
        if (window)
            window->releaseUpdates();
    m_heldLog.clear();
    m_heldErrorLog.clear();
    m_canUndo = outcome.canUndo;
    if (outcome.hasPopupInputs) {
        m_lastWasError = outcome.lastWasError;
        m_targetFolder = std::move(outcome.targetFolder);
        m_sourceFolder = std::move(outcome.sourceFolder);
    }
    if (outcome.popup)
        ShowMoveMessage();
    if (job == Job::Sweep)
        Q_EMIT sweepFinished();
    else if (job == Job::Undo)
        Q_EMIT undoFinished();
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
}

void SweepController::ShowMoveMessage()
{
    if (!m_popup)
        return;
    m_popup->setLook(m_lastWasError);
    m_popup->stopSink();
    // A rise already under way just goes on.
    if (!TimerMessage->isActive())
        TimerMessage->start();
    const std::optional<QRect> area = WorkArea::query();
    if (!area)
        return;
    m_popup->setMessageHeight(0);
    m_popup->setMessageTop(bottomEdge(*area));
    m_popup->setMessageLeft(rightEdge(*area) - m_popup->width());
    m_popup->show();
}

void SweepController::TimerMessage_Timer()
{
    if (!m_popup) {
        TimerMessage->stop();
        return;
    }
    const std::optional<QRect> area = WorkArea::query();
    if (!area)
        return;
    if (m_popup->messageHeight() >= 45) {
        TimerMessage->stop();
        return;
    }
    const int height = m_popup->messageHeight() + 2;
    m_popup->setMessageHeight(height);
    m_popup->setMessageTop(bottomEdge(*area) - height);
}

void SweepController::OpenTargetFolder()
{
    Shell::openFolder(m_targetFolder);
}

void SweepController::OpenSourceFolder()
{
    Shell::openFolder(m_sourceFolder);
}

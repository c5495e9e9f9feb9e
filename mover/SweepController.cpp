#include "mover/SweepController.h"

#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "mover/Message.h"
#include "mover/Sweep.h"
#include "platform/ErrorBox.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "platform/WorkArea.h"

#include <QTimer>

namespace {

// The sweep reports to the windows; a log window already destroyed (closing) takes nothing.
class WindowReport final : public SweepReport {
public:
    explicit WindowReport(SweepController& controller)
        : m_controller(controller)
    {
    }
    void addLogLine(std::string text) override
    {
        if (FormLog)
            FormLog->AddLine(std::move(text));
    }
    void addErrorLine(std::string text) override
    {
        if (FormErrorLog)
            FormErrorLog->AddLine(std::move(text));
    }
    void setHint(const std::string& hint) override { Q_EMIT m_controller.hintChanged(toQString(hint)); }
    void showMoveMessage() override { m_controller.ShowMoveMessage(); }

private:
    SweepController& m_controller;
};

// Both logs show a sweep's lines together when it ends, however it ends.
class LogBatch final {
public:
    LogBatch()
        : m_log(FormLog)
        , m_errorLog(FormErrorLog)
    {
        for (LogWindow* window : {m_log, m_errorLog})
            if (window)
                window->holdUpdates();
    }
    ~LogBatch()
    {
        for (LogWindow* window : {m_log, m_errorLog})
            if (window)
                window->releaseUpdates();
    }
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

private:
    LogWindow* m_log;
    LogWindow* m_errorLog;
};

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
    , m_report(std::make_unique<WindowReport>(*this))
    , m_sweep(std::make_unique<Sweep>(fileSystem, *m_report))
{
    setObjectName(QStringLiteral("SweepController"));
    TimerMessage = new QTimer(this);
    TimerMessage->setObjectName(QStringLiteral("TimerMessage"));
    TimerMessage->setInterval(50);
    connect(TimerMessage, &QTimer::timeout, this, [this] { guarded([this] { TimerMessage_Timer(); }); });
}

SweepController::~SweepController() = default;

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

void SweepController::sweepOnce(const watchedDirectories& directories, bool showMessage, bool showErrorMessage)
{
    const LogBatch batch;
    m_sweep->TimerCheck_Timer(directories, showMessage, showErrorMessage);
}

void SweepController::ShowMoveMessage()
{
    if (!m_popup)
        return;
    m_popup->setLook(m_sweep->lastWasError());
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
    Shell::openFolder(m_sweep->targetFolder());
}

void SweepController::OpenSourceFolder()
{
    Shell::openFolder(m_sweep->sourceFolder());
}

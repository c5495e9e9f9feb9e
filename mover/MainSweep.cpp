// The main window's side of the sweep and of the popup.
#include "app/Main.h"

#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "mover/Message.h"
#include "platform/FileSystem.h"
#include "platform/Shell.h"
#include "platform/WorkArea.h"
#include "ui_Main.h"

#include <QTimer>

namespace {

// The sweep reports to the windows; a log window already destroyed (closing) takes nothing.
class MainSweepReport final : public SweepReport {
public:
    explicit MainSweepReport(TFormMain& main)
        : m_main(main)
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
    void setHint(const std::string& hint) override { m_main.setTrayHint(hint); }
    void showMoveMessage() override { m_main.ShowMoveMessage(); }

private:
    TFormMain& m_main;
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

void TFormMain::setupSweep()
{
    m_sweepReport = std::make_unique<MainSweepReport>(*this);
    m_sweep = std::make_unique<Sweep>(FileSystem::system(), *m_sweepReport);
}

void TFormMain::TimerCheck_Timer()
{
    const LogBatch batch;
    m_sweep->TimerCheck_Timer(directories, showMessage, showErrorMessage);
}

void TFormMain::ShowMoveMessage()
{
    if (!FormMessage)
        return;
    FormMessage->setLook(lastWasError());
    // A sink under way ends here, or it would fight the new rise; the popup then
    // gets a full stay again, since its show event will not run while it is visible.
    if (FormMessage->TimerMove->isActive()) {
        FormMessage->TimerMove->stop();
        FormMessage->TimerClose->start();
    }
    // A rise already under way just goes on.
    if (!TimerMessage->isActive())
        TimerMessage->start();
    const std::optional<QRect> area = WorkArea::query();
    if (!area)
        return;
    FormMessage->setMessageHeight(0);
    FormMessage->setMessageTop(bottomEdge(*area));
    FormMessage->setMessageLeft(rightEdge(*area) - FormMessage->width());
    FormMessage->show();
}

void TFormMain::TimerMessage_Timer()
{
    if (!FormMessage) {
        TimerMessage->stop();
        return;
    }
    const std::optional<QRect> area = WorkArea::query();
    if (!area)
        return;
    if (FormMessage->messageHeight() >= 45) {
        TimerMessage->stop();
        return;
    }
    const int height = FormMessage->messageHeight() + 2;
    FormMessage->setMessageHeight(height);
    FormMessage->setMessageTop(bottomEdge(*area) - height);
}

void TFormMain::OpenTargetFolder()
{
    Shell::openFolder(targetFolder());
}

void TFormMain::OpenSourceFolder()
{
    Shell::openFolder(sourceFolder());
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Windows.h"

#include "app/Main.h"
#include "app/SweepNotices.h"
#include "editing/NewExtension.h"
#include "logs/ErrorLog.h"
#include "mover/History.h"
#include "logs/HistoryWindow.h"
#include "logs/PreviewWindow.h"
#include "logs/Journal.h"
#include "logs/Log.h"
#include "mover/Message.h"
#include "mover/SweepController.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/ErrorBox.h"
#include "platform/desktop/Shell.h"
#include "platform/desktop/TrayIcon.h"

#include <QApplication>

#include <memory>
#include <utility>

namespace {

// The window is constructed before this call begins, so its global name does not point at it while
// its constructor runs.
template <typename Window>
Window* made(std::unique_ptr<Window>& owner, Window*& global, std::unique_ptr<Window> window)
{
    owner = std::move(window);
    global = owner.get();
    return global;
}

// The global name goes first: nothing finds a window part way destroyed.
template <typename Window>
void destroyWindow(std::unique_ptr<Window>& owner, Window*& global)
{
    // A global that names some other window is left alone. With an empty owner the reset does
    // nothing, so a second call is harmless.
    if (global == owner.get())
        global = nullptr;
    owner.reset();
}

} // namespace

// Defined here because unique_ptr needs the complete window types to delete them, and the header
// only declares them.
Windows::Windows() = default;

Windows::~Windows()
{
    destroy(All);
}

void Windows::create(const std::string& settingsPath, FileSystem* fileSystem)
{
    // Every window carries the arrow, for task switchers and window lists;
    // a native Wayland desktop finds it through the desktop file's name.
    QApplication::setWindowIcon(bentArrowIcon(QColor(0x1c, 0xa8, 0x2c)));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrel"));
    try {
        // The main window comes first and must not use the others while it is made.
        made(m_main, FormMain, std::make_unique<TFormMain>(settingsPath, nullptr, fileSystem));
        made(m_errorLog, FormErrorLog, std::make_unique<TFormErrorLog>());
        made(m_log, FormLog, std::make_unique<TFormLog>());
        made(m_history, FormHistory, std::make_unique<HistoryWindow>(FormMain->historyPath()));
        made(m_preview, FormPreview, std::make_unique<PreviewWindow>());
        made(m_newExtension, FormNewExtension, std::make_unique<TFormNewExtension>());
        made(m_message, FormMessage, std::make_unique<TFormMessage>());
        connectWindows();
    } catch (...) {
        destroy(All);
        throw;
    }
}

// The road back from a move: the worker (SweepController, on its own thread)
// fills the channel; every 50 ms and at the job's end the window thread takes
// it and emits moveLines / logLines / errorLines, which reach the log windows
// here, each of which hands every new line to the journal (setLineListener);
// hintChanged goes to the tray's tooltip (TFormMain's constructor), and a
// sweep's last word, popupRequested, to SweepNotices, which shows the popup or
// a desktop notification. The scheduler (SweepScheduler) only says when a
// sweep is due; TFormMain starts it.
void Windows::connectWindows()
{
    TFormMain* main = m_main.get();
    // Saved, the main window lets the add-file-type dialog and the logs go.
    QObject::connect(main, &TFormMain::closing, main, [this] { destroy(Closing); });

    SweepController* sweep = main->sweepController();
    connectLogWindows(sweep);

    // Every line a log window takes, from the sweep or elsewhere, goes on to the journal.
    m_journal = std::make_unique<Journal>(Journal::defaultFolder(), [](const std::string& problem) {
        if (FormErrorLog)
            FormErrorLog->AddLine(problem);
    });
    Journal* journal = m_journal.get();
    // Every move goes to the history too, where undo finds what an earlier run left.
    main->applyKeepHistory();
    connectHistoryWindows(sweep);
    // "keep a &history" off: nothing of the moves is written to disk.
    const auto toJournal = [journal, main](bool errorLog) {
        return [journal, main, errorLog](const LogLines& lines, size_t first) {
            if (main->options.keepHistory)
                journal->append(lines, first, errorLog);
        };
    };
    m_log->setLineListener(toJournal(false));
    m_errorLog->setLineListener(toJournal(true));

    connectPopup(sweep);
}

void Windows::connectLogWindows(SweepController* sweep)
{
    // A window destroyed first (the logs at the close) takes nothing more.
    LogWindow* log = m_log.get();
    LogWindow* errorLog = m_errorLog.get();
    QObject::connect(sweep, &SweepController::moveLines, log,
                     [log](const NamedLines& lines) { guarded([&] { log->AddNamedLines(lines); }); });
    QObject::connect(sweep, &SweepController::logLines, log,
                     [log](const std::vector<std::string>& lines) { guarded([&] { log->AddLines(lines); }); });
    QObject::connect(sweep, &SweepController::errorLines, errorLog,
                     [errorLog](const std::vector<std::string>& lines) { guarded([&] { errorLog->AddLines(lines); }); });
}

void Windows::connectHistoryWindows(SweepController* sweep)
{
    TFormMain* main = m_main.get();
    HistoryWindow* history = m_history.get();
    QObject::connect(history, &HistoryWindow::putBackPicked, main, [main, history](const std::vector<qint64>& moves) {
        guarded([&] {
            if (!main->putBack(moves))
                history->setNote(QStringLiteral("A sweep or an undo is under way: put back once it ends."));
        });
    });
    PreviewWindow* preview = m_preview.get();
    QObject::connect(preview, &PreviewWindow::refreshPicked, main, [main] { guarded([&] { main->refreshPreview(); }); });
    QObject::connect(sweep, &SweepController::previewReady, preview, [preview](const std::vector<PreviewLine>& lines) {
        guarded([&] {
            std::vector<std::pair<std::string, std::string>> shown;
            shown.reserve(lines.size());
            for (const PreviewLine& line : lines)
                shown.emplace_back(line.entry, line.text);
            preview->setLines(shown);
        });
    });
    QObject::connect(history, &HistoryWindow::openFolderPicked, main,
                     [](const std::string& folder) { guarded([&] { Shell::openFolder(folder); }); });
    // What a job moved shows at once in a window that is open; a tick that moved nothing changes nothing.
    auto moved = std::make_shared<bool>(false);
    QObject::connect(sweep, &SweepController::moveLines, history, [moved] { *moved = true; });
    QObject::connect(sweep, &SweepController::logLines, history, [moved] { *moved = true; });
    QObject::connect(sweep, &SweepController::errorLines, history, [moved] { *moved = true; });
    for (auto finished : {&SweepController::sweepFinished, &SweepController::undoFinished})
        QObject::connect(sweep, finished, history, [history, moved] {
            if (std::exchange(*moved, false) && history->isVisible())
                guarded([&] { history->refresh(); });
        });
}

void Windows::connectPopup(SweepController* sweep)
{
    TFormMain* main = m_main.get();
    TFormMessage* popup = m_message.get();
    // The user's choice; and in a native Wayland session, where the popup can be
    // neither placed nor kept from the focus, always.
    auto* notices = new SweepNotices(sweep, [main] { return main->options.notify || nativeWayland(); }, main);
    QObject::connect(notices, &SweepNotices::popupWanted, popup,
                     [popup](bool error, const std::string& target, const std::string& source) {
                         guarded([&] { popup->ShowMoveMessage(error, target, source); });
                     });
    QObject::connect(notices, &SweepNotices::logWanted, main,
                     [](bool errorLog) { showInFront(errorLog ? static_cast<QWidget*>(FormErrorLog) : FormLog); });
    QObject::connect(notices, &SweepNotices::folderWanted, main,
                     [](const std::string& folder) { guarded([&] { Shell::openFolder(folder); }); });
    QObject::connect(notices, &SweepNotices::undoWanted, main,
                     [main] { guarded([main] { main->PopupMenuTrayUndo_Click(); }); });
    QObject::connect(popup, &TFormMessage::logClicked, main, [] { showInFront(FormLog); });
    QObject::connect(popup, &TFormMessage::errorLogClicked, main, [] { showInFront(FormErrorLog); });
    QObject::connect(popup, &TFormMessage::openFolderClicked, main,
                     [](const std::string& folder) { guarded([&] { Shell::openFolder(folder); }); });
}

void Windows::destroy(Which which)
{
    if (which == All)
        destroyWindow(m_message, FormMessage);
    destroyWindow(m_newExtension, FormNewExtension);
    destroyWindow(m_preview, FormPreview);
    destroyWindow(m_history, FormHistory);
    destroyWindow(m_log, FormLog);
    destroyWindow(m_errorLog, FormErrorLog);
    if (which == All)
        destroyWindow(m_main, FormMain);
}

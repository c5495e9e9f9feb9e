// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Main.h"

#include "app/About.h"
#include "editing/DirectoryCombo.h"
#include "editing/NewExtension.h"
#include "editing/RuleEditor.h"
#include "logs/ErrorLog.h"
#include "mover/History.h"
#include "logs/HistoryWindow.h"
#include "logs/PreviewWindow.h"
#include "logs/Journal.h"
#include "logs/Log.h"
#include "logs/TrayMenu.h"
#include "mover/SweepController.h"
#include "platform/desktop/Autostart.h"
#include "platform/desktop/Clickable.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/ErrorBox.h"
#include "platform/desktop/HandlerTimer.h"
#include "platform/FileSystem.h"
#include "platform/desktop/Shell.h"
#include "platform/text/Text.h"
#include "platform/Version.h"
#include "platform/desktop/WindowDrag.h"
#include "platform/desktop/WindowFont.h"
#include "ui_Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>

TFormMain* FormMain = nullptr;

namespace {
constexpr int intervalMinimum = 1;
constexpr int intervalMaximum = 300;

// Each handler runs guarded: a failure shows its box and the program goes on.
template <typename Sender, typename Signal>
void handle(TFormMain* form, Sender* sender, Signal signal, void (TFormMain::*handler)())
{
    QObject::connect(sender, signal, form, [form, handler] { guarded([form, handler] { (form->*handler)(); }); });
}

} // namespace

TFormMain::TFormMain(std::string settingsPath, QWidget* parent, FileSystem* fileSystem)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::TFormMain>())
    , m_settingsPath(std::move(settingsPath))
{
    // The model and the options start at their defaults (member initialisers) until the file is read.
    setUpWindow();
    connectSettingsControls();
    TimerCheck = newHandlerTimer(this, "TimerCheck", 1000, [this] { TimerCheck_Timer(); });
    TimerCheck->start();
    setUpTray();
    setUpWindowMenu();
    setUpSweep(fileSystem ? *fileSystem : FileSystem::system());
    setUpRuleEditor();
    showWhereNeeded();
    applySettingsFile();
}

void TFormMain::setUpWindow()
{
    ui->setupUi(this);
    const QFont font = useWindowFont(this);
    setFixedSize(426, 400);
    keepOffTaskbar(this, true);

    QFont bold = font;
    bold.setBold(true);
    ui->LabelAbout->setFont(bold);
    setWindowTitle(QString::fromLatin1(programTitle));
    ui->LabelAbout->setText(QStringLiteral("%1 by %2").arg(QLatin1String(programTitle),
                                                           QLatin1String(about::makerName)));
    ui->LabelMail->setText(QLatin1String(about::mailAddress));
    ui->LabelCopyright->setText(QLatin1String(about::copyright));
    for (QWidget* link : {ui->LabelMail, ui->LabelCopyright}) {
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, Qt::blue);
        link->setPalette(palette);
    }
    fitCaptions();
    onLeftClick(ui->LabelMail, [this] { LabelMailClick(); });
    onLeftClick(ui->LabelCopyright, [this] { LabelCopyright_Click(); });
    enableWindowDrag(this, {ui->GroupBoxDirectories, ui->LabelWatchedDirectories, ui->LabelExtensions,
                            ui->GroupBoxSettings, ui->LabelInterval, ui->LabelAbout});
}

void TFormMain::fitCaptions()
{
    // Captions size their controls, as labels and check boxes did where the layout was drawn.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
    for (QCheckBox* box : {ui->CheckBoxShowMessage, ui->CheckBoxShowErrorMessage})
        box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
    // Where the desktop's font is wider than the layout allows, the settings box
    // grows to hold its captions and the about area moves right by as much.
    int needed = ui->GroupBoxSettings->width();
    for (QWidget* control : ui->GroupBoxSettings->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        needed = std::max(needed, control->geometry().right() + 9);
    const int grow = needed - ui->GroupBoxSettings->width();
    if (grow > 0) {
        ui->GroupBoxSettings->resize(needed, ui->GroupBoxSettings->height());
        for (QWidget* label : {ui->LabelAbout, ui->LabelMail, ui->LabelCopyright, ui->LabelSweep})
            label->move(std::min(label->x() + grow, width() - 8 - label->width()), label->y());
    }
}

void TFormMain::connectSettingsControls()
{
    ui->UpDownInterval->setRange(intervalMinimum, intervalMaximum);
    ui->UpDownInterval->attachTo(ui->EditInterval);
    connect(ui->UpDownInterval, &UpDown::positionChanged, this,
            [this](int position) { ui->EditInterval->setText(QString::number(position)); });
    connect(ui->EditInterval, &QLineEdit::textChanged, this, [this] { guarded([this] { EditIntervalChange(); }); });
    connect(ui->CheckBoxShowMessage, &QCheckBox::toggled, this,
            [this] { guarded([this] { CheckBoxShowMessageClick(); }); });
    connect(ui->CheckBoxShowErrorMessage, &QCheckBox::toggled, this,
            [this] { guarded([this] { CheckBoxShowErrorMessage_Click(); }); });
}

void TFormMain::setUpTray()
{
    m_tray = new TrayMenu(this);
    handle(this, m_tray, &TrayMenu::mainWindowPicked, &TFormMain::PopupMenuTrayMainWindow_Click);
    handle(this, m_tray, &TrayMenu::logPicked, &TFormMain::PopupMenuTrayLog_Click);
    handle(this, m_tray, &TrayMenu::errorLogPicked, &TFormMain::PopupMenuTrayErrorLog_Click);
    handle(this, m_tray, &TrayMenu::historyPicked, &TFormMain::PopupMenuTrayHistory_Click);
    handle(this, m_tray, &TrayMenu::previewPicked, &TFormMain::PopupMenuTrayPreview_Click);
    handle(this, m_tray, &TrayMenu::switchPicked, &TFormMain::PopupMenuTrayDisableEnable_Click);
    handle(this, m_tray, &TrayMenu::sweepNowPicked, &TFormMain::PopupMenuTraySweepNow_Click);
    handle(this, m_tray, &TrayMenu::undoPicked, &TFormMain::PopupMenuTrayUndo_Click);
    handle(this, m_tray, &TrayMenu::exitPicked, &TFormMain::PopupMenuTrayExit_Click);
    handle(this, m_tray, &TrayMenu::iconClicked, &TFormMain::PopupMenuTrayDisableEnable_Click);
    handle(this, m_tray, &TrayMenu::iconDoubleClicked, &TFormMain::PopupMenuTrayMainWindow_Click);
    handle(this, ui->ButtonLogfile, &QPushButton::clicked, &TFormMain::PopupMenuTrayLog_Click);
    connect(m_tray, &TrayMenu::choicePicked, this, [this](OptionsChoice choice, bool on) {
        guarded([this, choice, on] { PopupMenuTrayChoice_Click(choice, on); });
    });
    connect(m_tray, &TrayMenu::autostartPicked, this,
            [this](bool on) { guarded([this, on] { PopupMenuTrayAutostart_Click(on); }); });
    handle(this, m_tray, &TrayMenu::optionsShowing, &TFormMain::PopupMenuTrayOptions_Show);
    handle(this, m_tray, &TrayMenu::journalPicked, &TFormMain::PopupMenuTrayJournal_Click);
}

void TFormMain::setUpWindowMenu()
{
    // Where no tray shows the icon (stock GNOME), the window is the only way to
    // the program: the icon's menu behind a button and the right mouse button.
    QMenu* menu = m_tray->windowMenu();
    connect(ui->ButtonMenu, &QPushButton::clicked, this,
            [this, menu] { menu->popup(ui->ButtonMenu->mapToGlobal(QPoint(0, ui->ButtonMenu->height()))); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this, menu](const QPoint& at) {
        if (!m_tray->trayAvailable())
            menu->popup(mapToGlobal(at));
    });
    showTrayAccess(m_tray->trayAvailable());
    connect(m_tray, &TrayMenu::trayAvailabilityChanged, this, &TFormMain::showTrayAccess);
}

void TFormMain::showTrayAccess(bool trayAvailable)
{
    ui->ButtonMenu->setVisible(!trayAvailable);
    ui->LabelSweep->setVisible(!trayAvailable);
    updateSweepLine();
}

void TFormMain::updateSweepLine()
{
    // What the red or green icon would say.
    ui->LabelSweep->setText(m_tray->sweepEnabled() ? QStringLiteral("sweep: on") : QStringLiteral("sweep: off"));
    ui->LabelSweep->adjustSize();
}

void TFormMain::setUpSweep(FileSystem& fileSystem)
{
    m_sweep = new SweepController(fileSystem, this);
    connect(m_sweep, &SweepController::hintChanged, m_tray, &TrayMenu::setHint);
    // A job that failed by itself is shown as a failed handler is; one ended by a close, by the close.
    connect(m_sweep, &SweepController::jobFailed, this,
            [](const std::exception_ptr& failure) { guarded([&] { std::rethrow_exception(failure); }); });
    connect(m_sweep, &SweepController::sweepStarted, this, &TFormMain::updateSweepItems);
    connect(m_sweep, &SweepController::sweepFinished, this, &TFormMain::updateSweepItems);
    connect(m_sweep, &SweepController::undoStarted, this, &TFormMain::updateSweepItems);
    connect(m_sweep, &SweepController::undoFinished, this, &TFormMain::updateSweepItems);
    // A rest ended or a notice's entry has rested; switched off, nothing moves.
    connect(m_sweep, &SweepController::sweepDue, this, [this](const std::vector<std::string>& folders, bool all) {
        guarded([&] {
            if (!m_tray->sweepEnabled())
                return;
            if (all)
                m_sweep->sweepOnce(directories, options.showMessage, options.showErrorMessage, onClash());
            else
                m_sweep->sweepFolders(directories, folders, options.showMessage, options.showErrorMessage,
                                      onClash());
        });
    });
}

void TFormMain::setUpRuleEditor()
{
    m_editor = new RuleEditor({this, ui->ComboBoxDirectories, ui->ListViewExtensions, ui->ButtonNewDirectory,
                               ui->ButtonRemoveDirectory, ui->ButtonNewExtension, ui->ButtonRemoveExtension},
                              directories, [this] {
                                  // A failed save throws here and keeps the model for the next save.
                                  SaveSettings();
                                  directories.clear();
                                  LoadSettings();
                                  m_sweep->setWatchedFolders(watchedFolders());
                              });
    // activated comes from the user's pick only; code that selects calls the handler itself.
    handle(this, ui->ComboBoxDirectories, &QComboBox::activated, &TFormMain::ComboBoxDirectories_Change);
    handle(this, ui->ButtonNewDirectory, &QPushButton::clicked, &TFormMain::ButtonNewDirectoryClick);
    handle(this, ui->ButtonRemoveDirectory, &QPushButton::clicked, &TFormMain::ButtonRemoveDirectory_Click);
    handle(this, ui->ButtonNewExtension, &QPushButton::clicked, &TFormMain::ButtonNewExtension_Click);
    handle(this, ui->ButtonRemoveExtension, &QPushButton::clicked, &TFormMain::ButtonRemoveExtensionClick);
    connect(ui->ListViewExtensions->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { guarded([this, column] { ListViewExtensions_ColumnClick(column); }); });
}

void TFormMain::showWhereNeeded()
{
    // A first run shows the window at once. So does a desktop without a tray,
    // where the window, with a task-bar entry, is the only way to the program;
    // a tray that comes later takes over as usual.
    setTaskbarEntry(this, !m_tray->trayAvailable());
    connect(m_tray, &TrayMenu::trayAvailabilityChanged, this,
            [this](bool available) { setTaskbarEntry(this, !available); });
    // In front with the keyboard's focus: some window managers map a new window behind.
    if (!QFileInfo::exists(toQString(m_settingsPath)) || !m_tray->trayAvailable())
        showInFront(this);
}

void TFormMain::applySettingsFile()
{
    LoadSettings();
    FillDirectoryCombo();
    // A value outside the control's range is brought into it at once.
    options.interval = std::clamp(options.interval, intervalMinimum, intervalMaximum);
    ui->UpDownInterval->setPosition(options.interval);
    applyInterval(ui->UpDownInterval->position());
    ui->CheckBoxShowMessage->setChecked(options.showMessage);
    ui->CheckBoxShowErrorMessage->setChecked(options.showErrorMessage);
    m_tray->setChoicesChecked(options);
    m_sweep->setWatchedFolders(watchedFolders());
    m_sweep->setDropDuplicates(options.dedupe);
    // Once the logs listen: a folder that gets no notices is said in the error log.
    QTimer::singleShot(0, this, [this] { guarded([this] { m_sweep->setMoveAtOnce(options.moveAtOnce); }); });
}

std::vector<std::string> TFormMain::watchedFolders() const
{
    std::vector<std::string> folders;
    folders.reserve(directories.size());
    for (const watchedDirectory& entry : directories)
        if (!entry.directory.empty())
            folders.push_back(entry.directory);
    return folders;
}

TFormMain::~TFormMain() = default;

void TFormMain::LoadSettings()
{
    loadSettingsFile(m_settingsPath, options, directories);
}

Options TFormMain::currentOptions() const
{
    // The window's controls say what the first three are, whatever was read.
    Options current = options;
    current.interval = ui->UpDownInterval->position();
    current.showMessage = ui->CheckBoxShowMessage->isChecked();
    current.showErrorMessage = ui->CheckBoxShowErrorMessage->isChecked();
    return current;
}

void TFormMain::SaveSettings()
{
    saveSettingsFile(m_settingsPath, currentOptions(), directories);
}

void TFormMain::FillDirectoryCombo()
{
    // In one go: one by one, each at its sorted place, is quadratic in the number of folders.
    QStringList texts;
    texts.reserve(qsizetype(directories.size()));
    for (const watchedDirectory& entry : directories)
        texts.append(toQString(entry.directory));
    addSortedItems(ui->ComboBoxDirectories, std::move(texts));
}

void TFormMain::applyInterval(int seconds)
{
    options.interval = seconds;
    // WORKAROUND: Qt restarts a running timer whose interval is set, so only on a real change;
    // a stopped timer stays stopped.
    const int period = seconds * 1000;
    if (TimerCheck->interval() != period)
        TimerCheck->setInterval(period);
}

void TFormMain::EditIntervalChange()
{
    applyInterval(ui->UpDownInterval->position());
}

void TFormMain::CheckBoxShowMessageClick()
{
    options.showMessage = ui->CheckBoxShowMessage->isChecked();
}

void TFormMain::CheckBoxShowErrorMessage_Click()
{
    options.showErrorMessage = ui->CheckBoxShowErrorMessage->isChecked();
}

void TFormMain::LabelCopyright_Click()
{
    Shell::openUrl(QUrl(QLatin1String(about::webPage)));
}

void TFormMain::LabelMailClick()
{
    Shell::openUrl(QUrl(QStringLiteral("mailto:") + QLatin1String(about::mailAddress)));
}

void TFormMain::FormMain_Close()
{
    DialogRun::cancelAll();
    // A sweep under way stops within its current file, which stays whole at its
    // source; should its job have failed, the user hears of it and the close goes on.
    if (const std::exception_ptr failure = stopSweep())
        guarded([&] { std::rethrow_exception(failure); });
    // Save first: a failed save throws here and leaves every window in place.
    SaveSettings();
    TimerCheck->stop();
    Q_EMIT closing();
}

void TFormMain::setVisible(bool visible)
{
    // Centred the first time it is shown in a run, whenever that is.
    if (visible && !m_placed) {
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            centreByFrame(this, screen->geometry());
    }
    QWidget::setVisible(visible);
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    // A dialog still running would have its window destroyed under it: end
    // every dialog as a cancel first, and close once their loops have returned.
    if (DialogRun::any()) {
        event->ignore();
        DialogRun::cancelAll();
        DialogRun::afterAll(this, [this] { close(); });
        return;
    }
    // "keep running when &closed": the window goes back to the tray, as a minimize does there.
    if (options.closeHides && !m_exiting && m_tray->trayAvailable()) {
        event->ignore();
        hide();
        return;
    }
    if (guarded([this] { FormMain_Close(); })) {
        event->accept();
        QCoreApplication::quit();
    } else {
        event->ignore();
    }
}

void TFormMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Minimizing hides the window into the tray.
    // WORKAROUND: hiding while Qt still delivers the window-state change leaves the
    // window manager's minimized state behind; hide once the change is done.
    // Without a tray it stays minimized, with its task-bar entry.
    // The tray is looked for again here: while one is there nobody polls it.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        m_tray->checkTray();
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray->trayAvailable())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && m_tray->trayAvailable())
                hide();
        });
}

void TFormMain::PopupMenuTrayMainWindow_Click()
{
    showInFront(this);
}

void TFormMain::PopupMenuTrayLog_Click()
{
    showInFront(FormLog);
}

void TFormMain::PopupMenuTrayErrorLog_Click()
{
    showInFront(FormErrorLog);
}

void TFormMain::PopupMenuTrayHistory_Click()
{
    showInFront(FormHistory);
}

void TFormMain::PopupMenuTrayPreview_Click()
{
    showInFront(FormPreview);
    refreshPreview();
}

bool TFormMain::refreshPreview()
{
    const bool started = m_sweep->preview(directories, onClash());
    if (FormPreview)
        FormPreview->setNote(started ? QStringLiteral("Looking at the watched folders...")
                                     : QStringLiteral("A sweep or an undo is under way: refresh once it ends."));
    return started;
}

void TFormMain::PopupMenuTrayDisableEnable_Click()
{
    // Stopping is at once; starting counts a whole interval from now.
    if (TimerCheck->isActive())
        TimerCheck->stop();
    else
        TimerCheck->start();
    // The caption, not the timer, says which way we went.
    const bool on = !m_tray->sweepEnabled();
    m_tray->setSweepEnabled(on);
    updateSweepLine();
    // A sweep under way finishes the file it is moving and stops after it.
    m_sweep->requestFinish(!on);
}

void TFormMain::PopupMenuTraySweepNow_Click()
{
    TimerCheck_Timer();
}

void TFormMain::PopupMenuTrayUndo_Click()
{
    if (m_sweep->isBusy() || !m_sweep->canUndo())
        return;
    if (m_tray->sweepEnabled())
        PopupMenuTrayDisableEnable_Click();
    m_sweep->undoLastSweep();
}

bool TFormMain::putBack(const std::vector<qint64>& moves)
{
    if (m_sweep->isBusy() || moves.empty())
        return false;
    // What goes back would be taken again by the next tick.
    if (m_tray->sweepEnabled())
        PopupMenuTrayDisableEnable_Click();
    return m_sweep->putBack(moves);
}

std::string TFormMain::historyPath() const
{
    return options.keepHistory ? History::defaultPath() : std::string();
}

void TFormMain::applyKeepHistory()
{
    m_sweep->setHistoryPath(historyPath());
    if (FormHistory)
        FormHistory->setPath(historyPath());
    updateSweepItems();
}

void TFormMain::updateSweepItems()
{
    m_tray->setSweepNowEnabled(!m_sweep->isBusy());
    m_tray->setUndoEnabled(!m_sweep->isBusy() && m_sweep->canUndo());
}

void TFormMain::PopupMenuTrayExit_Click()
{
    // Exactly the close box as designed: the closing handler saves and ends the program.
    m_exiting = true;
    close();
    // A close refused (a failed save): the next close box is a close box again.
    // One put off until a dialog has ended still closes for good.
    if (!DialogRun::any())
        m_exiting = false;
}

void TFormMain::PopupMenuTrayChoice_Click(OptionsChoice choice, bool on)
{
    const bool was = options.*choice;
    options.*choice = on;
    try {
        SaveSettings();
    } catch (...) {
        // The file still holds the old choice: so does the program.
        options.*choice = was;
        m_tray->setChoiceChecked(choice, was);
        throw;
    }
    if (choice == &Options::moveAtOnce)
        m_sweep->setMoveAtOnce(on);
    if (choice == &Options::dedupe)
        m_sweep->setDropDuplicates(on);
    if (choice == &Options::keepHistory)
        applyKeepHistory();
}

namespace {
Autostart autostartEntry()
{
    return Autostart(Autostart::defaultFolder(), fromQString(QCoreApplication::applicationFilePath()));
}
} // namespace

void TFormMain::PopupMenuTrayAutostart_Click(bool on)
{
    const Autostart entry = autostartEntry();
    const std::string problem = on ? entry.enable() : entry.disable();
    if (!problem.empty() && FormErrorLog)
        FormErrorLog->AddLine(problem);
    m_tray->setAutostartChecked(entry.state() == Autostart::State::On);
}

void TFormMain::PopupMenuTrayJournal_Click()
{
    const std::string path = Journal::defaultFolder() + "/" + std::string(Journal::fileName);
    if (!QFileInfo::exists(toQString(path))) {
        // Opening nothing would look like a fault of the desktop.
        if (FormErrorLog)
            FormErrorLog->AddLine("The journal " + path + " does not exist yet.");
        return;
    }
    if (Shell::hasProgramFor(QStringLiteral("text/plain"))) {
        Shell::openUrl(QUrl::fromLocalFile(toQString(path)));
        return;
    }
    // Asked to open a file no program takes, the desktop would do nothing at all.
    const bool folder = Shell::hasProgramFor(QStringLiteral("inode/directory"));
    if (folder)
        Shell::openFolder(Journal::defaultFolder());
    if (FormErrorLog)
        FormErrorLog->AddLine("No program is set to open text files" + std::string(folder ? ", so its folder is shown" : "")
                              + ": the journal is " + path);
}

void TFormMain::PopupMenuTrayOptions_Show()
{
    m_tray->setAutostartChecked(autostartEntry().state() == Autostart::State::On);
}

OnClash TFormMain::onClash() const
{
    return options.keepBoth ? OnClash::KeepBoth : OnClash::Fail;
}

void TFormMain::TimerCheck_Timer()
{
    m_tray->checkTray();
    m_sweep->recheckWatches();
    m_sweep->sweepOnce(directories, options.showMessage, options.showErrorMessage, onClash());
}

std::exception_ptr TFormMain::stopSweep()
{
    return m_sweep->stop();
}

int TFormMain::sessionEnding()
{
    // No window may open now: a failure of the job goes where the save's would.
    if (const std::exception_ptr failure = stopSweep()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tavrel: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "tavrel: the sweep failed\n");
        }
    }
    try {
        SaveSettings();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tavrel: %s\n", error.what());
        return 1;
    }
    return 0;
}

void TFormMain::ButtonNewDirectoryClick()
{
    m_editor->newDirectory();
}

void TFormMain::ButtonRemoveDirectory_Click()
{
    m_editor->removeDirectory();
}

void TFormMain::ComboBoxDirectories_Change()
{
    m_editor->directoryChanged();
}

void TFormMain::ButtonNewExtension_Click()
{
    m_editor->newExtension();
}

void TFormMain::ButtonRemoveExtensionClick()
{
    m_editor->removeExtension();
}

void TFormMain::ListViewExtensions_ColumnClick(int column)
{
    m_editor->sortByColumn(column);
}

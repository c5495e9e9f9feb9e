// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Main.h"
#include "app/Windows.h"
#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "logs/TrayMenu.h"
#include "model/Settings.h"
#include "platform/desktop/Autostart.h"
#include "platform/desktop/ErrorBox.h"
#include "platform/desktop/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QSignalSpy>
#include <QTimer>

namespace {

// The arrow's vertical shaft, where either colour is solid.
bool isGreen(const QIcon& icon, int size)
{
    // The sample point scales with the picture: (3, 5) at 16 pixels, (6, 10) at 32. Full opacity
    // is asked for as well, so a clear or blended pixel counts as neither green nor red.
    const QColor colour = icon.pixmap(size).toImage().pixelColor(size * 3 / 16, size * 5 / 16);
    return colour.alpha() == 255 && colour.green() > 2 * colour.red();
}
bool isRed(const QIcon& icon, int size)
{
    const QColor colour = icon.pixmap(size).toImage().pixelColor(size * 3 / 16, size * 5 / 16);
    return colour.alpha() == 255 && colour.red() > 2 * colour.green();
}

// The platform's double-click time in milliseconds. The tests wait relative to it, so they hold
// whatever value the platform sets.
int clickTime()
{
    return QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

} // namespace

// Drives one running instance of the program through its tray icon, menu and windows. Qt Test
// calls the slots in the order declared here, and that order matters: windows, switch, settings
// file and error log carry over from one test to the next. A test that turns the switch off turns
// it on again, except the exit test, which ends the shared windows; after it only a test with
// objects of its own can run.
class TestTray final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void startsSwitchedOnWithItsHintAndMenu();
    void iconsHoldBothSizesWithAlpha();
    void switchStaysInStep_data();
    void switchStaysInStep();
    void activationByTheHost_data();
    void activationByTheHost();
    void clickHeldPastTheDoubleClickTimeSwitchesAtRelease();
    void hintIsKeptAcrossTheSwitch();
    void menuAndButtonShowTheWindows();
    void minimizeHidesAndShowMainWindowRestores();
    void choiceIsSavedAtOnce();
    void failedSaveTakesTheChoiceBack();
    void startAtLogin();
    void windowOffersTheMenuWithoutATray();
    void closingHidesWithTheChoiceWhileATrayIsThere();
    void exitWhileHiddenSavesAndEnds();
    void trayLookedForOnlyWhileMissing();

private:
    // Looked up by object name on each call. It goes through FormMain, so this and the helpers
    // built on it need the main window to exist.
    TrayIcon* tray() { return FormMain->findChild<TrayIcon*>(QStringLiteral("TrayIconMain")); }
    QAction* item(const char* name) { return tray()->contextMenu()->findChild<QAction*>(QLatin1String(name)); }
    // A failed check in here is recorded but returns only from this helper; the calling test goes
    // on with its next line.
    void verifySwitch(bool on);
    QMenu* options() { return tray()->contextMenu()->findChild<QMenu*>(QStringLiteral("PopupMenuTrayOptions")); }
    QAction* option(const char* name) { return options()->findChild<QAction*>(QLatin1String(name)); }
    QByteArray settingsText();

    // Declared before m_windows and so destroyed after it: the folder with the settings file
    // outlives the windows that use it.
    QTemporaryDir m_dir;
    QString m_settings;
    Windows m_windows;
};

void TestTray::initTestCase()
{
    // Offscreen there is no tray; these tests stand for a desktop that has one.
    TrayIcon::setAvailabilityHandler([] { return true; });
    // The folder has to exist, and both environment variables have to be set, before
    // m_windows.create starts the program's windows at the end of this function.
    QVERIFY(m_dir.isValid());
    // The autostart folder of this test, never the user's.
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    // The journal and the history of this run of the test only: nothing of an earlier run to undo.
    qputenv("XDG_STATE_HOME", m_dir.filePath(QStringLiteral("state")).toLocal8Bit());
    m_settings = m_dir.filePath(QStringLiteral("tavrel.ini"));
    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Chosen to differ from what the program writes itself: a comment line, CRLF line ends and a
    // key in mixed case. Later tests check that the values are understood and that a save brings
    // the file into the program's own form.
    file.write("; kept only until the next save\r\n[settings]\r\ninterval=42\r\nshowmessage=0\r\nKeepBoth=1\r\n");
    // Closing flushes the buffered text, so the whole file is on disk before create is given its
    // path.
    file.close();

    m_windows.create(m_settings.toStdString());
}

void TestTray::init()
{
    // Runs before every test and every data row, so each starts with the main window hidden. The
    // pointer is checked because this also runs once after the exit test has destroyed the
    // windows.
    if (FormMain)
        FormMain->hide();
}

void TestTray::verifySwitch(bool on)
{
    // The timer's state is the switch itself; menu text and icon must agree with it. The menu
    // names what a click would do, not the state: "dis&able" while on.
    QCOMPARE(FormMain->TimerCheck->isActive(), on);
    QCOMPARE(item("PopupMenuTrayDisableEnable")->text(), on ? QStringLiteral("dis&able") : QStringLiteral("en&able"));
    QVERIFY(on ? isGreen(tray()->icon(), 16) : isRed(tray()->icon(), 16));
}

void TestTray::startsSwitchedOnWithItsHintAndMenu()
{
    QVERIFY(!FormMain->isVisible());
    QVERIFY(tray());
    QVERIFY(tray()->isVisible());
    QCOMPARE(tray()->toolTip(), QStringLiteral("0 files moved"));
    verifySwitch(true);
    // The settings file gives 42 seconds, the timer counts milliseconds: 42 * 1000 = 42000.
    QCOMPARE(FormMain->TimerCheck->interval(), 42000);

    QMenu* menu = tray()->contextMenu();
    QVERIFY(menu);
    QCOMPARE(menu->objectName(), QStringLiteral("PopupMenuTray"));
    // A window of its own, so that a dialog modal to the main window does not block it.
    QCOMPARE(menu->parentWidget(), nullptr);
    QStringList items;
    // Names, texts and order go into one list, so a single comparison catches an item that is
    // missing, added, renamed or moved. Separators are written as "-".
    for (QAction* action : menu->actions())
        items << action->objectName() + QLatin1Char('=') + (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(items, (QStringList{"PopupMenuTrayMainWindow=show &main window", "PopupMenuTrayLog=show &log window",
                                 "PopupMenuTrayErrorLog=show &error log", "PopupMenuTrayPreview=pre&view",
                                 "PopupMenuTrayHistory=&history", "N2=-",
                                 "PopupMenuTrayDisableEnable=dis&able", "PopupMenuTraySweepNow=sweep &now",
                                 "PopupMenuTrayUndo=&undo last sweep", "PopupMenuTrayOptions=&options", "N1=-",
                                 "PopupMenuTrayExit=e&xit"}));
    QCOMPARE(item("PopupMenuTrayOptions")->menu(), options());
    QStringList choices;
    // A check mark is written only for checkable items, so the journal entry has none. Separators
    // get no "-" here, which leaves N3 with an empty text.
    for (QAction* action : options()->actions())
        choices << action->objectName() + QLatin1Char('=') + action->text()
                       + (action->isCheckable() ? (action->isChecked() ? " [x]" : " [ ]") : "");
    // The hand-edited key is read as the program writes it.
    QCOMPARE(choices, (QStringList{"PopupMenuTrayKeepBoth=keep &both on clash [x]",
                                   "PopupMenuTrayMoveAtOnce=move at &once [ ]",
                                   "PopupMenuTrayNotify=desktop &notifications [ ]",
                                   "PopupMenuTrayCloseHides=keep running when &closed [ ]",
                                   "PopupMenuTrayDedupe=drop &identical duplicates [ ]",
                                   "PopupMenuTrayKeepHistory=keep a &history [x]",
                                   "PopupMenuTrayAutostart=start at &login [ ]", "N3=",
                                   "PopupMenuTrayJournal=open &journal"}));
    QVERIFY(item("PopupMenuTraySweepNow")->isEnabled());
    QVERIFY(!item("PopupMenuTrayUndo")->isEnabled()); // nothing to undo yet
    QCOMPARE(menu->defaultAction(), nullptr);
}

void TestTray::iconsHoldBothSizesWithAlpha()
{
    // Green while on, red while off; the same picture in both sizes.
    for (bool on : {true, false}) {
        // Fetched again in each pass, since the switch changes the icon between them.
        const QIcon icon = tray()->icon();
        QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
        for (int size : {16, 32}) {
            const QImage image = icon.pixmap(size).toImage();
            QVERIFY(image.hasAlphaChannel());
            QCOMPARE(image.pixelColor(size - 1, 0).alpha(), 0); // the upper right corner is clear
            QVERIFY(on ? isGreen(icon, size) : isRed(icon, size));
        }
        // Flips the switch after each pass: on to off, then off to on. Two passes therefore end
        // where they began, as the check below confirms.
        item("PopupMenuTrayDisableEnable")->trigger();
    }
    verifySwitch(true);
}

void TestTray::switchStaysInStep_data()
{
    // m: menu item; c: single click; d: double click as the tray reports it (press,
    // press, double click); p: two presses in time without a double-click report.
    // after: the switch once all steps are done; shown: the main window came up.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("after");
    QTest::addColumn<bool>("shown");
    // Each m or c flips the switch once, d and p never do. So "cmc" makes three flips and ends
    // off, while "md" goes off with m, stays off through d and shows the window.
    QTest::newRow("menu switches off") << "m" << false << false;
    QTest::newRow("menu twice is on again") << "mm" << true << false;
    QTest::newRow("single click switches off") << "c" << false << false;
    QTest::newRow("two single clicks end on") << "cc" << true << false;
    QTest::newRow("double click only shows") << "d" << true << true;
    QTest::newRow("double click while off leaves it off") << "md" << false << true;
    QTest::newRow("two quick presses are a double click") << "p" << true << true;
    QTest::newRow("click and menu mix") << "cmc" << false << false;
}

void TestTray::switchStaysInStep()
{
    QFETCH(QString, steps);
    QFETCH(bool, after);
    QFETCH(bool, shown);
    // The expected state, carried along by the test itself and not read back from the timer, so
    // that a wrong flip shows up as a difference.
    bool on = FormMain->TimerCheck->isActive();
    QVERIFY(on);
    for (const QChar step : steps) {
        switch (step.toLatin1()) {
        case 'm':
            item("PopupMenuTrayDisableEnable")->trigger();
            on = !on;
            break;
        case 'c':
            // A first press may still become a double click, so the switch has to wait. The
            // expectation is flipped only after the check that nothing has changed yet. Waiting
            // for the flip also keeps the two clicks of "cc" apart, so they do not count as a
            // double click.
            tray()->leftButtonPressed();
            verifySwitch(on); // not before the double-click time is up
            on = !on;
            QTRY_COMPARE(FormMain->TimerCheck->isActive(), on);
            break;
        case 'd':
            tray()->leftButtonPressed();
            tray()->leftButtonPressed();
            tray()->leftButtonDoubleClicked();
            // Waits past the double-click time so that a switch still pending from the first press
            // would show in verifySwitch below. The expectation stays as it was.
            QTest::qWait(clickTime() + 100);
            break;
        case 'p':
            tray()->leftButtonPressed();
            tray()->leftButtonPressed();
            // The second press alone must bring up the window, with no double-click report to
            // help. The wait after it catches a late switch.
            QTRY_VERIFY(FormMain->isVisible());
            QTest::qWait(clickTime() + 100);
            break;
        }
        verifySwitch(on);
    }
    QCOMPARE(on, after);
    QCOMPARE(FormMain->isVisible(), shown);
    // Rows that end off are switched on again through the menu, because the next row starts by
    // requiring the switch to be on.
    if (!on)
        item("PopupMenuTrayDisableEnable")->trigger();
    verifySwitch(true);
}

void TestTray::activationByTheHost_data()
{
    // activations: how many the host sends, quickly one after the other.
    QTest::addColumn<bool>("doubleClickOnly");
    QTest::addColumn<int>("activations");
    QTest::addColumn<bool>("after");
    QTest::addColumn<bool>("shown");
    // GNOME's AppIndicator: its one Activate is a double click, and never a switch.
    QTest::newRow("double-click host: one activation shows") << true << 1 << true << true;
    // With such a host the activations are not counted as clicks: a second one must not flip the
    // switch either.
    QTest::newRow("double-click host: two never switch") << true << 2 << true << true;
    // xfce4-panel, waybar, Plasma: one per click, the design's rule.
    QTest::newRow("click host: one activation switches") << false << 1 << false << false;
    QTest::newRow("click host: two quick ones show") << false << 2 << true << true;
}

void TestTray::activationByTheHost()
{
    QFETCH(bool, doubleClickOnly);
    QFETCH(int, activations);
    QFETCH(bool, after);
    QFETCH(bool, shown);
    // The flag is captured by value, so the handler does not depend on this function's locals.
    TrayIcon::setHostRuleHandler([doubleClickOnly] { return doubleClickOnly; });
    // Takes the rule out again on every way out, also when a failed check returns early; otherwise
    // it would rule the tests that follow.
    const auto restore = qScopeGuard([] { TrayIcon::setHostRuleHandler({}); });
    verifySwitch(true);
    // No events are handled between the calls, so two activations fall well within the
    // double-click time.
    for (int i = 0; i < activations; ++i)
        tray()->trayActivated();
    // Waits for the one effect the row expects. Whether the other one stayed away is checked after
    // the further wait.
    if (shown)
        QTRY_VERIFY(FormMain->isVisible());
    else
        QTRY_COMPARE(FormMain->TimerCheck->isActive(), false);
    // Nothing more comes once the double-click time is up.
    QTest::qWait(clickTime() + 100);
    verifySwitch(after);
    QCOMPARE(FormMain->isVisible(), shown);
    if (!after)
        item("PopupMenuTrayDisableEnable")->trigger();
    verifySwitch(true);
}

void TestTray::clickHeldPastTheDoubleClickTimeSwitchesAtRelease()
{
    // The button must be down as far as the application knows: press it on a window of ours.
    FormLog->show();
    QVERIFY(QTest::qWaitForWindowExposed(FormLog));
    QTest::mousePress(FormLog, Qt::LeftButton, {}, QPoint(300, 320));
    tray()->leftButtonPressed();
    // Outlasts the double-click time with the button still down. Time alone must not flip the
    // switch; only the release further down may do so.
    QTest::qWait(clickTime() + 150);
    verifySwitch(true);
    QTest::mouseRelease(FormLog, Qt::LeftButton, {}, QPoint(300, 320));
    QTRY_COMPARE(FormMain->TimerCheck->isActive(), false);
    verifySwitch(false);
    // Switches on again for the tests that follow.
    item("PopupMenuTrayDisableEnable")->trigger();
    FormLog->hide();
}

void TestTray::hintIsKeptAcrossTheSwitch()
{
    auto* menu = FormMain->findChild<TrayMenu*>(QStringLiteral("TrayMenu"));
    menu->setHint(QStringLiteral("3 files moved"));
    item("PopupMenuTrayDisableEnable")->trigger();
    QCOMPARE(tray()->toolTip(), QStringLiteral("3 files moved"));
    item("PopupMenuTrayDisableEnable")->trigger();
    QCOMPARE(tray()->toolTip(), QStringLiteral("3 files moved"));
    // Puts back the hint the program starts with.
    menu->setHint(QStringLiteral("0 files moved"));
}

void TestTray::menuAndButtonShowTheWindows()
{
    FormLog->AddLine("a line never shows the window");
    FormErrorLog->AddLine("nor an error line");
    QVERIFY(!FormLog->isVisible());
    QVERIFY(!FormErrorLog->isVisible());

    item("PopupMenuTrayLog")->trigger();
    QVERIFY(FormLog->isVisible());
    // Hidden again so that the next check can only pass through the button in the main window, not
    // through the menu item used before.
    FormLog->hide();
    FormMain->PopupMenuTrayMainWindow_Click();
    FormMain->findChild<QPushButton*>(QStringLiteral("ButtonLogfile"))->click();
    QVERIFY(FormLog->isVisible());
    item("PopupMenuTrayErrorLog")->trigger();
    QVERIFY(FormErrorLog->isVisible());
    // Showing a visible window leaves it where it is.
    FormErrorLog->move(20, 20);
    // Read back after the move and not taken to be (20, 20), so that only a change made by the
    // second trigger can fail the comparison.
    const QPoint place = FormErrorLog->pos();
    item("PopupMenuTrayErrorLog")->trigger();
    QCOMPARE(FormErrorLog->pos(), place);
    FormLog->hide();
    FormErrorLog->hide();
}

void TestTray::minimizeHidesAndShowMainWindowRestores()
{
    item("PopupMenuTrayMainWindow")->trigger();
    QVERIFY(FormMain->isVisible());
    FormMain->setWindowState(Qt::WindowMinimized);
    // Hiding may follow only once events have been handled, hence the repeated check and not a
    // single one.
    QTRY_VERIFY(!FormMain->isVisible());
    verifySwitch(true);
    item("PopupMenuTrayMainWindow")->trigger();
    QVERIFY(FormMain->isVisible());
    // Being visible is not enough: the minimized state from before must be gone too.
    QVERIFY(!FormMain->isMinimized());
}

QByteArray TestTray::settingsText()
{
    QFile file(m_settings);
    // The bytes are returned as they stand, line ends included. The marker text for a failed open
    // keeps that case apart from an empty file and shows up in the failure message.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void TestTray::choiceIsSavedAtOnce()
{
    QVERIFY(option("PopupMenuTrayKeepBoth")->isChecked());
    option("PopupMenuTrayKeepBoth")->trigger();
    QVERIFY(!option("PopupMenuTrayKeepBoth")->isChecked());
    // The whole file is written anew: the comment line and the CRLF ends are gone, and
    // showerrormessage appears although the first file lacked it. A choice that is off has no line
    // at all; it is not written as keepboth=0.
    QCOMPARE(settingsText(), QByteArray("[settings]\ninterval=42\nshowmessage=0\nshowerrormessage=1\n"));
    option("PopupMenuTrayKeepBoth")->trigger();
    QVERIFY(option("PopupMenuTrayKeepBoth")->isChecked());
    QCOMPARE(settingsText(), QByteArray("[settings]\ninterval=42\nshowmessage=0\nshowerrormessage=1\nkeepboth=1\n"));
    // Saving for another reason keeps it.
    FormMain->SaveSettings();
    QVERIFY(settingsText().endsWith("keepboth=1\n"));
}

void TestTray::failedSaveTakesTheChoiceBack()
{
    // A read-only settings file is never replaced, not even by root.
    const QByteArray before = settingsText();
    // Without the owner's write permission the save set off below has to fail.
    QVERIFY(QFile::setPermissions(m_settings, QFile::ReadOwner));
    QStringList boxes;
    // Collects the error texts in a list, so the test can check that there was exactly one and
    // what it said.
    setErrorBoxHandler([&boxes](const QString& text) { boxes << text; });
    // Created after boxes and so run before that list is destroyed: the handler holds a reference
    // to it. It also makes the file writable again, which the later saves need.
    const auto restore = qScopeGuard([this] {
        setErrorBoxHandler({});
        QFile::setPermissions(m_settings, QFile::ReadOwner | QFile::WriteOwner);
    });
    option("PopupMenuTrayKeepBoth")->trigger();
    QCOMPARE(boxes, QStringList{QStringLiteral("Unable to write to ") + m_settings});
    // The trigger had unchecked the item. After the failed save the menu, the option in memory and
    // the file must all agree on the old value again.
    QVERIFY(option("PopupMenuTrayKeepBoth")->isChecked());
    QVERIFY(FormMain->options.keepBoth);
    QCOMPARE(settingsText(), before);
}

void TestTray::startAtLogin()
{
    const QString folder = m_dir.filePath(QStringLiteral("config/autostart"));
    const QString entry = folder + QStringLiteral("/tavrel.desktop");
    // A second view of the same entry, for the same folder and program path. It lets the test
    // check and change the entry without going through the menu.
    const Autostart ours(folder.toStdString(), QCoreApplication::applicationFilePath().toStdString());
    QAction* login = option("PopupMenuTrayAutostart");
    // Sends the signal a real opening of the menu would send, without showing it.
    const auto showOptions = [this] { Q_EMIT options()->aboutToShow(); };
    const auto errorLines = [] { return FormErrorLog->lineCount(); };
    // A starting count and not zero, since an earlier test has already added a line to this log.
    // The checks below count from here.
    const size_t lines = errorLines();

    // On and off.
    showOptions();
    QVERIFY(!login->isChecked());
    login->trigger();
    QVERIFY(login->isChecked());
    QCOMPARE(ours.state(), Autostart::State::On);
    login->trigger();
    QVERIFY(!login->isChecked());
    QVERIFY(!QFileInfo::exists(entry));
    QCOMPARE(errorLines(), lines);

    // Made or removed while the menu was closed: the menu shows what is so.
    QCOMPARE(ours.enable(), std::string());
    showOptions();
    QVERIFY(login->isChecked());
    QVERIFY(QFile::remove(entry));
    showOptions();
    QVERIFY(!login->isChecked());

    // Another program's entry under our name: left alone, unchecked, one error line.
    const QByteArray foreign("[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other-program\n");
    {
        // The block closes the file at its end, so the text is on disk before the menu looks at
        // the entry.
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(foreign);
    }
    showOptions();
    QVERIFY(!login->isChecked());
    login->trigger();
    QVERIFY(!login->isChecked());
    // One line in all for both steps: opening the menu on the foreign entry and trying to switch
    // it on.
    QCOMPARE(errorLines(), lines + 1);
    QVERIFY(FormErrorLog->text().find(entry.toStdString() + "  is not this program's entry and is left as it is")
            != std::string_view::npos);
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), foreign);
    file.close();

    // A folder that cannot be written (here, even by root: a file stands in its place).
    QVERIFY(QDir(folder).removeRecursively());
    {
        // With a plain file where the folder should be, no path below it can be opened. The system
        // reports this as "Not a directory", the text expected below.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    login->trigger();
    QVERIFY(!login->isChecked());
    QCOMPARE(errorLines(), lines + 2);
    QVERIFY(FormErrorLog->text().find(entry.toStdString() + "  could not be written: Not a directory")
            != std::string_view::npos);
    // Clears the way, so that the autostart path is free again.
    QVERIFY(QFile::remove(folder));
}

void TestTray::windowOffersTheMenuWithoutATray()
{
    auto* button = FormMain->findChild<QPushButton*>(QStringLiteral("ButtonMenu"));
    auto* line = FormMain->findChild<QLabel*>(QStringLiteral("LabelSweep"));
    QVERIFY(button && line);
    FormMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    // With a tray the window is as designed.
    QVERIFY(!button->isVisible());
    QVERIFY(!line->isVisible());

    bool there = false;
    TrayIcon::setAvailabilityHandler([&there] { return there; });
    // Runs before the local flag goes away, which the handler refers to. The extra checkTray makes
    // the program notice at once that the tray is back.
    const auto restore = qScopeGuard([this] {
        TrayIcon::setAvailabilityHandler([] { return true; });
        tray()->checkTray();
    });
    // The handler alone tells nobody of a change; this call makes the icon look now, so the test
    // need not wait.
    tray()->checkTray();
    QVERIFY(button->isVisible());
    QVERIFY(line->isVisible());
    QCOMPARE(line->text(), QStringLiteral("sweep: on"));
    item("PopupMenuTrayDisableEnable")->trigger();
    QCOMPARE(line->text(), QStringLiteral("sweep: off"));

    // The button opens the icon's items: a pick there is a pick of the tray's.
    button->click();
    QMenu* menu = FormMain->findChild<QMenu*>(QStringLiteral("PopupMenuWindow"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    // The very same action objects in the same order, not copies. Text, check mark and effect
    // therefore cannot differ between the two menus.
    QCOMPARE(menu->actions(), tray()->contextMenu()->actions());
    // Closed first, so that the next check proves the right click opened it.
    menu->hide();
    // The right mouse button on the window's body opens it too.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(300, 300), FormMain->mapToGlobal(QPoint(300, 300)));
    QApplication::sendEvent(FormMain, &rightClick);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
    item("PopupMenuTrayDisableEnable")->trigger();
    QCOMPARE(line->text(), QStringLiteral("sweep: on"));

    // A tray that comes takes over again.
    there = true;
    // Until this look the window still shows its button and line; the changed flag has no effect
    // by itself.
    tray()->checkTray();
    QVERIFY(!button->isVisible());
    QVERIFY(!line->isVisible());
    FormMain->hide();
}

void TestTray::closingHidesWithTheChoiceWhileATrayIsThere()
{
    option("PopupMenuTrayCloseHides")->trigger();
    QVERIFY2(settingsText().contains("\nclosehides=1\n"), settingsText().constData());
    FormMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    // close() returns false because the window refuses the close event, yet it is hidden all the
    // same. The timer goes on running.
    QVERIFY(!FormMain->close());
    QVERIFY(!FormMain->isVisible());
    QVERIFY(FormLog && FormErrorLog); // still running
    QVERIFY(FormMain->TimerCheck->isActive());
    // The choice stays on: "e&xit" below still ends the program.
}

void TestTray::exitWhileHiddenSavesAndEnds()
{
    // Leaves the switch off at exit, while the saved file must still hold the ordinary settings
    // checked below.
    item("PopupMenuTrayDisableEnable")->trigger(); // the switch is not stored
    FormMain->hide();
    item("PopupMenuTrayExit")->trigger();

    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QVERIFY2(!saved.contains("kept only"), saved.constData());
    QVERIFY2(saved.contains("interval=42"), saved.constData());
    QVERIFY2(saved.contains("showmessage=0"), saved.constData());
    QVERIFY2(saved.contains("\nkeepboth=1\n"), saved.constData());
    // Exit must end the program even though the main window is hidden and closing is set to hide.
    QCOMPARE(FormLog, nullptr);
    QCOMPARE(FormErrorLog, nullptr);
    // Nothing may use FormMain after this, so a new test that needs the tray helpers belongs
    // before this one.
    m_windows.destroy(Windows::All);
}

// At rest nothing of ours wakes the program: the tray is looked for every
// second only while there is none; a look made on demand sees it go.
void TestTray::trayLookedForOnlyWhileMissing()
{
    // Static, so that the handler can read it without a capture and at any time.
    static bool there = false;
    TrayIcon::setAvailabilityHandler([] { return there; });
    const auto guard = qScopeGuard([] { TrayIcon::setAvailabilityHandler([] { return true; }); });
    // Looks for a running, repeating timer among the icon's children. Single-shot timers are left
    // out, as they fire once and do not keep waking the program.
    const auto polling = [](const TrayIcon& icon) {
        for (const QTimer* timer : icon.findChildren<QTimer*>())
            if (timer->isActive() && !timer->isSingleShot())
                return true;
        return false;
    };
    TrayIcon icon;
    // Counts from here on, so the single change expected below is the tray's arrival and not the
    // first look during construction.
    QSignalSpy changes(&icon, &TrayIcon::trayAvailabilityChanged);
    QVERIFY(!icon.trayAvailable());
    QVERIFY(polling(icon));
    there = true;
    // Nothing calls checkTray here: the icon's own repeated look has to find the tray. Eight
    // seconds leave ample room for a look every second.
    QTRY_VERIFY_WITH_TIMEOUT(icon.trayAvailable(), 8000);
    QCOMPARE(changes.size(), 1);
    QVERIFY(!polling(icon));
    there = false;
    // With the repeated look stopped, the loss of the tray is noticed only through this call,
    // which must also start the looking again.
    icon.checkTray();
    QVERIFY(!icon.trayAvailable());
    QVERIFY(polling(icon));

    there = true;
    // An icon made while a tray is there must know it at once and never begin to poll.
    TrayIcon present;
    QVERIFY(present.trayAvailable());
    QVERIFY(!polling(present));
}

// Supplies main(), which creates the QApplication before the test object; the moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestTray)
#include "tst_tray.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "logs/LogView.h"
#include "platform/Clock.h"
#include "platform/desktop/SaveDialog.h"
#include "platform/text/Text.h"
#include "platform/Version.h"

#include <QAccessible>
#include <QMenu>
#include <QMouseEvent>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// Every stamp expected below is this instant as the windows write it, "[2005/08/31 14:03:07]". A
// change here has to be repeated in each literal that spells the stamp out, stampText included.
const QDateTime sampleTime(QDate(2005, 8, 31), QTime(14, 3, 7));

// An unreadable or absent file gives "<missing>", not an empty array. That lets a test tell a file
// saved empty from a file that was never written.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// Replaces what the file held. QVERIFY returns from this helper alone, so a failed open is
// recorded as a failure while the calling test carries on with its next step.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Answers the next error box by reading its text and closing it.
class ErrorBoxCatcher final {
public:
    // Has to exist before the click that raises the box. The box runs its own event loop inside
    // that click, and the 10 ms timer fires there, so the text is already stored when click()
    // returns. If several boxes appear, the last one's text and title remain.
    ErrorBoxCatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    m_text = box->text();
                    m_title = box->windowTitle();
                    box->reject();
                }
        });
        m_timer.start();
    }
    QString text() const { return m_text; }
    QString title() const { return m_title; }

private:
    QTimer m_timer;
    QString m_text;
    QString m_title;
};

} // namespace

// Drives both log windows through their real buttons, keys and mouse events, then compares three
// views of the same lines: what the memo shows, what text() returns and what a save writes. The
// clock is fixed for the whole run, so stamps can be compared literally. Qt Test calls init() and
// cleanup() around each function and each data row, so no lines, selection or files pass from one
// case to the next. Save dialogs are answered in advance, which is why each answer is set just
// before its click.
class TestLogWindows final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void differences_data();
    void differences();
    void addLineAppendsWithoutShowing();
    void saveWritesTheLinesWithCrLf();
    void saveTwiceReplacesAndClearGivesEmptyFile();
    void saveKeepsBytesThatAreNotUtf8();
    void cancelledSaveWritesNothing();
    void saveErrors_data();
    void saveErrors();
    void okHidesAndKeepsLinesAndPlace_data();
    void okHidesAndKeepsLinesAndPlace();
    void enterPressesOkOnlyInTheLogWindow();
    void batchesShowAtOnceInOrder();
    void selectAndCopy();
    void keyboardSelection_data();
    void keyboardSelection();
    void pageKeysSelectAPage();
    void namesCannotForgeLines_data();
    void namesCannotForgeLines();
    void screenReaderReadsLinesAndSelection();

private:
    // Both windows name their text area "MemoLog", so one lookup serves either. The result is used
    // without a null check, so renaming the widget breaks nearly all tests here at once.
    LogView* memo(QWidget* window) { return window->findChild<LogView*>(QStringLiteral("MemoLog")); }
    // What the memo shows, each line followed by a line end.
    QString shown(QWidget* window)
    {
        // A line end follows the last line too, so the number of "\n" equals the number of lines,
        // and an empty window gives an empty string.
        QString text;
        for (size_t line = 0; line < memo(window)->lineCount(); ++line)
            text += memo(window)->lineText(line) + QLatin1Char('\n');
        return text;
    }
    QPushButton* button(QWidget* window, const char* name)
    {
        return window->findChild<QPushButton*>(QLatin1String(name));
    }
    // Picks the window by the name of the current data row: "log" gives the log window, any other
    // name the error log. Rows of tests that call this must keep those names.
    LogWindow* windowOfRow();

    std::unique_ptr<TFormLog> m_log;
    std::unique_ptr<TFormErrorLog> m_errorLog;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLogWindows::initTestCase()
{
    // Must be in place before the first AddLine of any test, since the expected texts contain this
    // fixed time.
    Clock::setSource([] { return sampleTime; });
}

void TestLogWindows::cleanupTestCase()
{
    Clock::setSource({});
}

// A failed check here makes Qt Test skip the test function, so no test runs without its temporary
// folder.
void TestLogWindows::init()
{
    m_log = std::make_unique<TFormLog>();
    m_errorLog = std::make_unique<TFormErrorLog>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Runs after failed tests as well. The windows go first, while the folder their saves point into
// still exists.
void TestLogWindows::cleanup()
{
    m_log.reset();
    m_errorLog.reset();
    m_dir.reset();
}

LogWindow* TestLogWindows::windowOfRow()
{
    if (QByteArray(QTest::currentDataTag()) == "log")
        return m_log.get();
    return m_errorLog.get();
}

void TestLogWindows::differences_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("saveTitle");
    QTest::addColumn<QString>("defaultSuffix");
    QTest::addColumn<bool>("fixedFont");
    QTest::addColumn<QStringList>("tabOrder");
    // The tab order starts at the control that comes first in the round, and the memo is last in
    // both windows. The two rows differ in which button leads and in whether the dialog adds a
    // suffix.
    QTest::newRow("log") << "log"
                         << "save current log as..."
                         << "txt" << true << QStringList{"ButtonSave", "ButtonClear", "ButtonOK", "MemoLog"};
    QTest::newRow("error log") << "error log"
                               << "save error log as..." << QString() << false
                               << QStringList{"ButtonOK", "ButtonClear", "ButtonSave", "MemoLog"};
}

void TestLogWindows::differences()
{
    QFETCH(QString, caption);
    QFETCH(QString, saveTitle);
    QFETCH(QString, defaultSuffix);
    QFETCH(bool, fixedFont);
    QFETCH(QStringList, tabOrder);
    LogWindow* window = windowOfRow();

    QCOMPARE(window->windowTitle(), caption);
    QCOMPARE(window->size(), QSize(681, 331));
    QCOMPARE(memo(window)->geometry(), QRect(8, 8, 665, 289));
    QCOMPARE(button(window, "ButtonSave")->text(), QStringLiteral("save as..."));
    QCOMPARE(button(window, "ButtonClear")->text(), QStringLiteral("clear"));
    QCOMPARE(button(window, "ButtonOK")->text(), QStringLiteral("ok"));
    QCOMPARE(button(window, "ButtonOK")->geometry(), QRect(600, 304, 75, 21));
    // font() tells what was asked for and QFontInfo what the system matched. Either one being
    // fixed pitch counts, because a matched font may be fixed without the request saying so. The
    // pixel size below hangs on the same flag: 12 for the fixed font, 11 for the other.
    QCOMPARE(memo(window)->font().fixedPitch() || QFontInfo(memo(window)->font()).fixedPitch(), fixedFont);
    QCOMPARE(memo(window)->font().pixelSize(), fixedFont ? 12 : 11);

    // What the Tab key visits, from the first control round to it again.
    QWidget* widget = window->findChild<QWidget*>(tabOrder.first());
    // The list is turned by one so that the round closes. For the log window, starting at
    // ButtonSave, it expects ButtonClear, ButtonOK, MemoLog and then ButtonSave again.
    for (const QString& name : tabOrder.mid(1) + tabOrder.mid(0, 1)) {
        // The focus chain is a ring that also holds widgets Tab does not stop at, the window
        // itself among them. They are stepped over until one accepts Tab focus.
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus));
        QCOMPARE(widget->objectName(), name);
    }

    auto* dialog = window->findChild<SaveDialog*>(QStringLiteral("SaveDialogLog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), saveTitle);
    QCOMPARE(dialog->defaultSuffix(), defaultSuffix);
    // Labels and patterns alternate between the bars, so these six parts make three entries. The
    // first pair, "text files (*.txt)" and "*.txt", becomes "text files (*.txt) (*.txt)" in the
    // list below.
    QCOMPARE(dialog->filter(),
             QStringLiteral("text files (*.txt)|*.txt|log files (*.log)|*.log|any file (*.*)|*.*"));
    // "*.*" is every file, with or without a dot.
    QCOMPARE(dialog->nameFilters(),
             (QStringList{"text files (*.txt) (*.txt)", "log files (*.log) (*.log)", "any file (*.*) (*)"}));
}

void TestLogWindows::addLineAppendsWithoutShowing()
{
    // The doubled slash in "/dl//a.zip" is expected to come out single, while the double spaces
    // around the wording stay.
    m_errorLog->AddLine("error: /dl//a.zip  could not be moved to  /zips/a.zip");
    // An empty message still makes a line of its own: the stamp and its two spaces, with nothing
    // after them.
    m_errorLog->AddLine("");
    QVERIFY(!m_errorLog->isVisible());
    QCOMPARE(shown(m_errorLog.get()),
             QStringLiteral("[2005/08/31 14:03:07]  error: /dl/a.zip  could not be moved to  /zips/a.zip\n"
                            "[2005/08/31 14:03:07]  \n"));
    // The area follows the new line.
    QCOMPARE(memo(m_errorLog.get())->verticalScrollBar()->value(), memo(m_errorLog.get())->verticalScrollBar()->maximum());
    // The two windows share no text: lines given to the error log must not turn up in the log.
    QVERIFY(m_log->text().empty());
}

void TestLogWindows::saveWritesTheLinesWithCrLf()
{
    for (const char* text : {"/dl/a.zip  >>>  /zips/a.zip", "/dl/b.zip  >>>  /zips/b.zip", "/dl/c d.tar  >>>  /t/c d.tar"})
        m_log->AddLine(text);
    const QString path = m_dir->filePath(QStringLiteral("moves.txt"));
    // The dialog's answer is set ahead of the click, so the save runs to its end inside click()
    // with nobody at the screen. Each later save in these tests sets its answer anew.
    SaveDialog::setNextFileName(path.toStdString());
    button(m_log.get(), "ButtonSave")->click();

    // shown() ends lines with "\n" and the file with "\r\n", so the expected bytes are derived by
    // replacing one with the other. The literal check after it guards against both sides being
    // wrong in the same way.
    QByteArray expected = shown(m_log.get()).toUtf8();
    expected.replace("\n", "\r\n");
    QCOMPARE(readAll(path), expected);
    QVERIFY(readAll(path).startsWith("[2005/08/31 14:03:07]  /dl/a.zip  >>>  /zips/a.zip\r\n"));
    QCOMPARE(readAll(path).count("\r\n"), 3);
    // Saving leaves the window as it was.
    QCOMPARE(shown(m_log.get()).count(QLatin1Char('\n')), 3);
}

void TestLogWindows::saveTwiceReplacesAndClearGivesEmptyFile()
{
    const QString path = m_dir->filePath(QStringLiteral("log"));
    // The old content is far longer than the 30 bytes of the first saved line, so any tail left
    // behind by writing over it without shortening the file would show up in the comparison.
    writeFile(path, QByteArray(5000, 'x'));
    m_errorLog->AddLine("first");
    SaveDialog::setNextFileName(path.toStdString());
    button(m_errorLog.get(), "ButtonSave")->click();
    QCOMPARE(readAll(path), QByteArray("[2005/08/31 14:03:07]  first\r\n"));

    m_errorLog->AddLine("second");
    SaveDialog::setNextFileName(path.toStdString());
    button(m_errorLog.get(), "ButtonSave")->click();
    // The second save holds both lines once, which rules out appending: that would have given
    // "first" twice.
    QCOMPARE(readAll(path), QByteArray("[2005/08/31 14:03:07]  first\r\n[2005/08/31 14:03:07]  second\r\n"));

    button(m_errorLog.get(), "ButtonClear")->click();
    QCOMPARE(shown(m_errorLog.get()), QString());
    button(m_errorLog.get(), "ButtonClear")->click(); // clearing an empty window does nothing
    SaveDialog::setNextFileName(path.toStdString());
    button(m_errorLog.get(), "ButtonSave")->click();
    // readAll() gives "<missing>" for an absent file, so an empty result proves that saving an
    // empty window does write a file, and that the two earlier lines are gone from it.
    QCOMPARE(readAll(path), QByteArray());
}

void TestLogWindows::saveKeepsBytesThatAreNotUtf8()
{
    // The byte 0xE9 followed by "t" is not valid UTF-8. Putting the text through a plain UTF-8
    // conversion on its way to the file would replace such bytes, so the file is compared byte for
    // byte.
    m_log->AddLine("/dl/\xe9t\xe9.zip  >>>  /z/\xe9t\xe9.zip");
    const QString path = m_dir->filePath(QStringLiteral("latin1.txt"));
    SaveDialog::setNextFileName(path.toStdString());
    button(m_log.get(), "ButtonSave")->click();
    QCOMPARE(readAll(path), QByteArray("[2005/08/31 14:03:07]  /dl/\xe9t\xe9.zip  >>>  /z/\xe9t\xe9.zip\r\n"));
}

void TestLogWindows::cancelledSaveWritesNothing()
{
    m_log->AddLine("a");
    SaveDialog::setNextCancel();
    button(m_log.get(), "ButtonSave")->click();
    // Even a temporary file would make the folder non-empty. The check below adds that cancelling
    // leaves the window's line where it was.
    QVERIFY(QDir(m_dir->path()).isEmpty());
    QCOMPARE(std::string(m_log->text()), std::string("[2005/08/31 14:03:07]  a\r\n"));
}

void TestLogWindows::saveErrors_data()
{
    QTest::addColumn<bool>("missingFolder");
    QTest::newRow("folder missing: cannot create") << true;
    QTest::newRow("write fails part-way: old file stays whole") << false;
}

void TestLogWindows::saveErrors()
{
    QFETCH(bool, missingFolder);
    // The "gone" folder is never made, so in that row the failure comes at creation, before a byte
    // is written.
    const QString path = missingFolder ? m_dir->filePath(QStringLiteral("gone/log.txt"))
                                       : m_dir->filePath(QStringLiteral("log.txt"));
    const QByteArray old = "old content\r\n";
    if (!missingFolder)
        writeFile(path, old);
    // Each line takes 88 bytes with its stamp and line end, so the log comes to 176000 bytes. That
    // is far past the 4096 allowed below, and the limit is met within the 47th line.
    for (int i = 0; i < 2000; ++i)
        m_log->AddLine("/dl/some-long-file-name.zip  >>>  /zips/some-long-file-name.zip");
    const std::string before(m_log->text());

    // A file-size limit makes the write fail part-way, even for root.
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the file-size limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored, the write returns an error instead, which is what this test needs. It
    // has to be set before the limit is lowered.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (!missingFolder) {
        rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
        // put back without special rights.
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ErrorBoxCatcher catcher;
    SaveDialog::setNextFileName(path.toStdString());
    button(m_log.get(), "ButtonSave")->click();
    // The limit is lifted before anything is compared, because a failing QCOMPARE returns at once
    // and would leave it in force for the rest of the process. It also goes before the signal's
    // old handler comes back.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    const QString expected = missingFolder ? QStringLiteral("Cannot create file %1.").arg(path)
                                           : QStringLiteral("Stream write error.");
    QCOMPARE(catcher.text(), expected);
    QCOMPARE(catcher.title(), QStringLiteral(TAVREL_PROGRAM_TITLE));
    // After the part-way failure the old file must be whole, not cut short or half new, so the
    // save may not write straight over it.
    QCOMPARE(readAll(path), missingFolder ? QByteArray("<missing>") : old);
    // Hidden files are counted too, so a temporary file left by the failed save would raise the
    // number. One file is the old log.txt; with the folder missing there must be none.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), missingFolder ? 0 : 1);
    QCOMPARE(std::string(m_log->text()), before);
}

void TestLogWindows::okHidesAndKeepsLinesAndPlace_data()
{
    QTest::addColumn<bool>("wholeDesktop");
    // The row names pick the window in windowOfRow(), and the flag says what it is centred on: the
    // whole desktop for the log, the primary screen for the error log. With a single screen the
    // two areas are the same.
    QTest::newRow("log") << true;
    QTest::newRow("error log") << false;
}

void TestLogWindows::okHidesAndKeepsLinesAndPlace()
{
    QFETCH(bool, wholeDesktop);
    LogWindow* window = windowOfRow();
    window->AddLine("hidden line");
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = wholeDesktop ? screen->virtualGeometry() : screen->geometry();
    // The frame is unknown before the first show: centred within its margins.
    QVERIFY2((window->frameGeometry().center() - area.center()).manhattanLength() <= 8,
             qPrintable(QStringLiteral("%1,%2").arg(window->frameGeometry().center().x()).arg(window->frameGeometry().center().y())));

    window->move(40, 30);
    // The place is read back after the move instead of being taken as (40, 30), since a window
    // manager may put the window elsewhere. What matters is that hiding and showing keeps it.
    const QPoint place = window->pos();
    button(window, "ButtonOK")->click();
    QVERIFY(!window->isVisible());
    window->AddLine("while hidden");
    window->show();
    QCOMPARE(window->pos(), place);
    QCOMPARE(shown(window).count(QLatin1Char('\n')), 2);
}

void TestLogWindows::enterPressesOkOnlyInTheLogWindow()
{
    for (LogWindow* window : {static_cast<LogWindow*>(m_log.get()), static_cast<LogWindow*>(m_errorLog.get())}) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The key goes to the memo, not to a button, so it shows what the window itself makes of
        // Enter: the log window closes as if "ok" were pressed, the error log stays.
        QTest::keyClick(memo(window), Qt::Key_Return);
    }
    QVERIFY(!m_log->isVisible());
    QVERIFY(m_errorLog->isVisible());

    // A focused button takes Enter in either window: "clear" clears, "ok" stays.
    for (LogWindow* window : {static_cast<LogWindow*>(m_log.get()), static_cast<LogWindow*>(m_errorLog.get())}) {
        window->AddLine("a line");
        // The log window was hidden by Enter above, so it has to be shown again before its buttons
        // can take the focus.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        button(window, "ButtonClear")->setFocus();
        QTest::keyClick(button(window, "ButtonClear"), Qt::Key_Return);
        QVERIFY(window->isVisible());
        QVERIFY(window->text().empty());
        button(window, "ButtonOK")->setFocus();
        // Key_Enter is the keypad's key and Key_Return the main one. Using one for each button
        // covers both.
        QTest::keyClick(button(window, "ButtonOK"), Qt::Key_Enter);
        QVERIFY(!window->isVisible());
    }
}

// A sweep's lines come in batches: each batch shows at once, after what came
// before and in its own order, hidden or shown, and the area follows its last line.
void TestLogWindows::batchesShowAtOnceInOrder()
{
    m_log->AddLine("one");
    m_log->AddLines({"two", "three"});
    QCOMPARE(shown(m_log.get()), QStringLiteral("[2005/08/31 14:03:07]  one\n[2005/08/31 14:03:07]  two\n"
                                                "[2005/08/31 14:03:07]  three\n"));
    // An empty batch adds nothing, not even a line with a bare stamp.
    m_log->AddLines({});
    QCOMPARE(memo(m_log.get())->lineCount(), size_t(3));

    m_log->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_log.get()));
    std::vector<std::string> batch;
    for (int i = 0; i < 200; ++i)
        batch.push_back("/dl/" + std::to_string(i) + ".zip");
    m_log->AddLines(batch);
    QCOMPARE(memo(m_log.get())->lineCount(), size_t(203));
    QCOMPARE(memo(m_log.get())->lineText(202), QStringLiteral("[2005/08/31 14:03:07]  /dl/199.zip"));
    QScrollBar* bar = memo(m_log.get())->verticalScrollBar();
    // Makes sure the lines overflow the area. Without it the next comparison could pass as 0
    // against 0 with no scrolling at all.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(QByteArray::fromStdString(std::string(m_log->text())).count("\r\n"), 203);
}

namespace {

// The tests' own copy of the gap between the area's edge and its text. pointAt() relies on it, so
// it has to agree with what the view draws.
constexpr int textMargin = 4;

// Sends one mouse event to the view's area, at a time of our choosing.
void sendMouse(LogView* view, QEvent::Type type, QPoint point, Qt::KeyboardModifiers modifiers = {},
               ulong timestamp = 0)
{
    // Qt separates the button that caused an event from the buttons held during it. A move is
    // caused by none but has the left one held; a release is caused by the left one and leaves
    // none held. Dragging depends on the second value.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, view->viewport()->mapToGlobal(point), button, buttons, modifiers);
    if (timestamp)
        event.setTimestamp(timestamp);
    // A scroll area gets its mouse events through the viewport, so they are sent there.
    // sendEvent() returns after the event is handled, so the caller can check the selection on its
    // next line.
    QApplication::sendEvent(view->viewport(), &event);
}

// A point just inside the character at column of a line in view, measured by the font alone.
QPoint pointAt(LogView* view, size_t line, int column)
{
    const int height = view->fontMetrics().lineSpacing();
    const int row = int(line) - view->verticalScrollBar()->value();
    const int x = textMargin + view->fontMetrics().horizontalAdvance(view->lineText(line).left(column)) + 1;
    return {x - view->horizontalScrollBar()->value(), textMargin + row * height + height / 2};
}

// Opens the view's context menu and picks the entry with the given text.
void chooseFromContextMenu(LogView* view, const QString& entry)
{
    bool chosen = false;
    // The menu runs its own event loop inside the sendEvent() below, so the choice has to be
    // queued first. Capturing the local flag by reference works because that call does not return
    // before the menu is closed.
    QTimer::singleShot(0, view, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions())
            if (action->text().remove(QLatin1Char('&')) == entry) {
                QVERIFY(action->isEnabled());
                chosen = true;
                action->trigger();
            }
        // Closing the menu is what lets sendEvent() return, so it happens whether or not the entry
        // was found. A missing entry is then caught by the check on the flag at the end; a QVERIFY
        // failing in here leaves just the lambda.
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), view->viewport()->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(view->viewport(), &event);
    QVERIFY(chosen);
}

// 23 characters: 21 for the bracketed time and two spaces. Columns in the tests below are counted
// from its end.
const QString stampText = QStringLiteral("[2005/08/31 14:03:07]  ");

} // namespace

// The area is read-only and selects like a read-only text box: any span of
// characters by mouse and keyboard, copied with a line end after each line it runs past.
void TestLogWindows::selectAndCopy()
{
    for (int i = 0; i < 500; ++i)
        m_log->AddLine("/dl/" + std::to_string(i) + ".zip  >>>  /zips/" + std::to_string(i) + ".zip");
    m_log->AddLine("/dl/\xe9t\xe9.zip");
    const std::string saved(m_log->text());
    m_log->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_log.get()));
    LogView* view = memo(m_log.get());
    view->setFocus();
    QScrollBar* bar = view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QClipboard* clipboard = QGuiApplication::clipboard();

    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), shown(m_log.get()));
    QCOMPARE(clipboard->text().count(QLatin1Char('\n')), 501);
    QVERIFY(clipboard->text().startsWith(stampText + QStringLiteral("/dl/0.zip  >>>  /zips/0.zip\n")));

    // Everything is still selected from Ctrl+A, so in an editable box the first typed letter would
    // replace the whole log. That makes this the strictest moment to show that keys change
    // nothing.
    QTest::keyClicks(view, QStringLiteral("typed"));
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClick(view, Qt::Key_Backspace);
    QCOMPARE(std::string(m_log->text()), saved);
    QCOMPARE(view->lineCount(), size_t(501));

    // Dragging from "dl" of the first line in view to just before ".zip" of the third.
    const size_t top = size_t(bar->value());
    // Column 24 is just past the slash that follows the stamp. Six characters on is the end of
    // "dl/" and a three-digit number, so from + 6 stops before ".zip". This holds because the
    // lines in view at the bottom have numbers of three digits.
    const int from = int(stampText.size()) + 1;
    sendMouse(view, QEvent::MouseButtonPress, pointAt(view, top, from));
    // The stop at column 5 on the way must leave no trace: the line between start and end is
    // expected whole.
    sendMouse(view, QEvent::MouseMove, pointAt(view, top + 1, 5));
    sendMouse(view, QEvent::MouseMove, pointAt(view, top + 2, from + 6));
    sendMouse(view, QEvent::MouseButtonRelease, pointAt(view, top + 2, from + 6));
    const QString expected = view->lineText(top).mid(from) + QLatin1Char('\n') + view->lineText(top + 1) + QLatin1Char('\n')
        + view->lineText(top + 2).left(from + 6);
    QCOMPARE(view->selectedText(), expected);
    QVERIFY(expected.startsWith(QStringLiteral("dl/")));
    // Not every platform has a separate selection clipboard, so it is checked only where Qt
    // reports one.
    if (clipboard->supportsSelection())
        QCOMPARE(clipboard->text(QClipboard::Selection), expected);

    // Shift+click moves the end of the selection, not its start.
    sendMouse(view, QEvent::MouseButtonPress, pointAt(view, top + 1, 3), Qt::ShiftModifier);
    sendMouse(view, QEvent::MouseButtonRelease, pointAt(view, top + 1, 3), Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), view->lineText(top).mid(from) + QLatin1Char('\n') + view->lineText(top + 1).left(3));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), view->selectedText());

    // A double click takes the word under the mouse: the number in "/dl/497.zip".
    const int number = int(view->lineText(top + 1).indexOf(QLatin1String(".zip"))) - 1;
    // The times are given explicitly, so whether clicks count as double or triple does not depend
    // on how fast the test runs. The second press comes 100 ms after the first, and the third
    // click 100 ms after that.
    sendMouse(view, QEvent::MouseButtonPress, pointAt(view, top + 1, number), {}, 1000);
    sendMouse(view, QEvent::MouseButtonRelease, pointAt(view, top + 1, number), {}, 1001);
    sendMouse(view, QEvent::MouseButtonPress, pointAt(view, top + 1, number), {}, 1100);
    sendMouse(view, QEvent::MouseButtonDblClick, pointAt(view, top + 1, number), {}, 1100);
    sendMouse(view, QEvent::MouseButtonRelease, pointAt(view, top + 1, number), {}, 1101);
    QCOMPARE(view->selectedText(), QString::number(top + 1));
    // A third click soon after takes the line with its line end.
    sendMouse(view, QEvent::MouseButtonPress, pointAt(view, top + 1, 2), {}, 1200);
    sendMouse(view, QEvent::MouseButtonRelease, pointAt(view, top + 1, 2), {}, 1201);
    QCOMPARE(view->selectedText(), view->lineText(top + 1) + QLatin1Char('\n'));

    // The context menu copies and selects all, as a text box's does.
    view->select({top, from}, {top, from + 2});
    // Emptied first, so that the "dl" found afterwards can only have come from the menu's Copy.
    clipboard->clear();
    chooseFromContextMenu(view, QStringLiteral("Copy"));
    QCOMPARE(clipboard->text(), QStringLiteral("dl"));
    chooseFromContextMenu(view, QStringLiteral("Select All"));
    QCOMPARE(view->selectedText(), shown(m_log.get()));

    // A new line keeps the selection; with nothing selected the caret follows the end.
    view->select({top, from}, {top, from + 2});
    m_log->AddLine("newest");
    QCOMPARE(view->selectedText(), QStringLiteral("dl"));
    view->select({0, 0}, {0, 0});
    m_log->AddLine("newer still");
    QVERIFY(!view->hasSelection());
    QCOMPARE(view->caret(), LogPosition({503, 0}));
    QCOMPARE(bar->value(), bar->maximum());

    // Clearing drops the selection with the lines.
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    m_log->ButtonClear_Click();
    QVERIFY(!view->hasSelection());
    QCOMPARE(view->selectedText(), QString());
    QCOMPARE(view->caret(), LogPosition());
}

// Keys from a caret at a given place, and what they select.
void TestLogWindows::keyboardSelection_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<QString>("selected");
    const int text = int(stampText.size());
    const QString line0 = stampText + QStringLiteral("/dl/0.zip"), line1 = stampText + QStringLiteral("/dl/1.zip");
    const QString lastLine = stampText + QStringLiteral("/dl/99.zip");
    const auto shift = [](Qt::Key key) { return QKeyCombination(Qt::ShiftModifier, key); };
    QTest::newRow("shift+right three times") << 0 << text << QList{shift(Qt::Key_Right), shift(Qt::Key_Right), shift(Qt::Key_Right)}
                                             << QStringLiteral("/dl");
    QTest::newRow("shift+left runs into the line before")
        << 1 << 1 << QList{shift(Qt::Key_Left), shift(Qt::Key_Left), shift(Qt::Key_Left)}
        << QStringLiteral("p\n[");
    QTest::newRow("shift+end") << 0 << text + 4 << QList{shift(Qt::Key_End)} << QStringLiteral("0.zip");
    QTest::newRow("shift+home") << 0 << text + 4 << QList{shift(Qt::Key_Home)} << stampText + QStringLiteral("/dl/");
    QTest::newRow("shift+down keeps the column")
        << 0 << text << QList{shift(Qt::Key_Down)} << QStringLiteral("/dl/0.zip\n") + stampText;
    QTest::newRow("shift+up") << 1 << text + 4 << QList{shift(Qt::Key_Up)} << QStringLiteral("0.zip\n") + stampText + QStringLiteral("/dl/");
    QTest::newRow("left without shift ends the selection at its start")
        << 0 << text << QList{shift(Qt::Key_End), QKeyCombination(Qt::Key_Left), shift(Qt::Key_Right)}
        << QStringLiteral("/");
    QTest::newRow("down without shift moves on") << 0 << 0 << QList{QKeyCombination(Qt::Key_Down), shift(Qt::Key_End)} << line1;
    QTest::newRow("ctrl+shift+end to the last line end")
        << 98 << text + 4 << QList{QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_End)}
        << QStringLiteral("98.zip\n") + lastLine + QLatin1Char('\n');
    QTest::newRow("ctrl+shift+home") << 0 << text << QList{QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_Home)}
                                     << stampText;
    QTest::newRow("shift+end at the end of a line stays") << 0 << int(line0.size()) << QList{shift(Qt::Key_End)} << QString();
}

void TestLogWindows::keyboardSelection()
{
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(QString, selected);
    for (int i = 0; i < 100; ++i)
        m_log->AddLine("/dl/" + std::to_string(i) + ".zip");
    m_log->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_log.get()));
    LogView* view = memo(m_log.get());
    view->setFocus();
    // Start and end in the same place select nothing and put the caret there, which is how each
    // row gets its starting point.
    view->select({size_t(line), column}, {size_t(line), column});
    for (const QKeyCombination key : keys)
        QTest::keyClick(view, key.key(), key.keyboardModifiers());
    QCOMPARE(view->selectedText(), selected);
    // The caret stays in sight.
    QVERIFY(!view->caretRect(view->caret()).isEmpty());
}

// A page key moves a page of lines and keeps the caret in view.
void TestLogWindows::pageKeysSelectAPage()
{
    for (int i = 0; i < 300; ++i)
        m_log->AddLine("/dl/" + std::to_string(i) + ".zip");
    m_log->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_log.get()));
    LogView* view = memo(m_log.get());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
    QTest::keyClick(view, Qt::Key_PageDown, Qt::ShiftModifier);
    // The page is taken from the scroll bar, in lines, so the test holds for any font height. The
    // check below keeps it from passing with a page of next to nothing.
    const int page = view->verticalScrollBar()->pageStep();
    QVERIFY(page > 5);
    QCOMPARE(view->caret(), LogPosition({size_t(page), 0}));
    QCOMPARE(view->selectedText().count(QLatin1Char('\n')), page);
    QVERIFY(!view->caretRect(view->caret()).isEmpty());
    QTest::keyClick(view, Qt::Key_PageDown, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_PageUp, Qt::ShiftModifier);
    QCOMPARE(view->selectedText().count(QLatin1Char('\n')), page);
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(view->caret(), LogPosition());
    QVERIFY(!view->hasSelection());
}

// A name may hold any byte but "/" and NUL: what could forge a line or turn
// it around is shown and saved escaped, and every name stays on its own line.
void TestLogWindows::namesCannotForgeLines_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown");
    // The newline comes out as a backslash and an "n", so what looks like a second entry stays
    // inside the first line.
    QTest::newRow("a line of its own")
        << QByteArray("a.zip\n[2005/08/31 14:03:07]  /dl/evil.zip  >>>  /z/evil.zip")
        << QByteArray("a.zip\\n[2005/08/31 14:03:07]  /dl/evil.zip  >>>  /z/evil.zip");
    QTest::newRow("carriage return over the stamp") << QByteArray("x\r[2001/01/01 00:00:00]") << QByteArray("x\\r[2001/01/01 00:00:00]");
    QTest::newRow("right-to-left override") << QByteArray("a\u202Etxt.exe") << QByteArray("a\\u202etxt.exe");
    QTest::newRow("isolate and mark") << QByteArray("\u2067b\u2069\u200F") << QByteArray("\\u2067b\\u2069\\u200f");
    // Tab has its own short form, "\t", while the other control bytes here come out as "\x" and
    // two hex digits.
    QTest::newRow("terminal escape and tab") << QByteArray("\x1b]0;t\x07\tz") << QByteArray("\\x1b]0;t\\x07\\tz");
    // A name that really contains a backslash and "n" has the backslash doubled. Without that it
    // would read the same as an escaped newline.
    QTest::newRow("backslashes doubled") << QByteArray("c:\\n\\u202e") << QByteArray("c:\\\\n\\\\u202e");
    // In UTF-8 the byte 0xE9 opens a three-byte sequence. The newline right after the second one
    // must still be seen and escaped, and not swallowed as part of a broken character.
    QTest::newRow("not UTF-8 as it is") << QByteArray("\xe9t\xe9\n") << QByteArray("\xe9t\xe9\\n");
    // Right-to-left letters are not themselves escaped, unlike the marks and overrides above.
    QTest::newRow("Hebrew letters stay") << QByteArray("\u05E9\u05DC\u05D5\u05DD.txt") << QByteArray("\u05E9\u05DC\u05D5\u05DD.txt");
}

void TestLogWindows::namesCannotForgeLines()
{
    QFETCH(QByteArray, name);
    // This local hides the shown() helper of the class, which is why the memo is read directly
    // below.
    QFETCH(QByteArray, shown);
    m_log->AddLine("/dl/" + name.toStdString() + "  >>>  /z/" + name.toStdString());
    const QByteArray line = "[2005/08/31 14:03:07]  /dl/" + shown + "  >>>  /z/" + shown;
    // The name appears twice in the message, so a newline let through would have made three lines
    // of it.
    QCOMPARE(memo(m_log.get())->lineCount(), size_t(1));
    QCOMPARE(memo(m_log.get())->lineText(0), toQString(line.toStdString()));
    const QString path = m_dir->filePath(QStringLiteral("saved.txt"));
    SaveDialog::setNextFileName(path.toStdString());
    button(m_log.get(), "ButtonSave")->click();
    QCOMPARE(readAll(path), line + "\r\n");
}

// A screen reader reads the lines, the caret and the selection through Qt's
// accessibility interfaces, with offsets that count characters as Qt does.
void TestLogWindows::screenReaderReadsLinesAndSelection()
{
    m_errorLog->AddLine("error: /dl/alpha.zip  could not be moved to  /z/alpha.zip");
    m_errorLog->AddLine("/dl/\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 \xff.zip");
    m_errorLog->AddLine("last");
    m_errorLog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_errorLog.get()));
    LogView* view = memo(m_errorLog.get());

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("error log"));
    QVERIFY(accessible->state().readOnly);
    QVERIFY(accessible->state().multiLine);
    QAccessibleTextInterface* text = accessible->textInterface();
    QVERIFY(text);

    QString all;
    for (size_t line = 0; line < view->lineCount(); ++line)
        all += view->lineText(line) + QLatin1Char('\n');
    // Offsets run through all the lines as one text in UTF-16 units, with one unit for each line
    // end.
    QCOMPARE(text->characterCount(), int(all.size()));
    QCOMPARE(text->text(0, text->characterCount()), all);

    // The second line, with its line end, from an offset inside it.
    const int second = int(view->lineText(0).size()) + 1;
    int start = -1, end = -1;
    QCOMPARE(text->textAtOffset(second + 3, QAccessible::LineBoundary, &start, &end), view->lineText(1) + QLatin1Char('\n'));
    QCOMPARE(start, second);
    // The end offset lies one past the last character, and that character is the line end.
    QCOMPARE(end, second + int(view->lineText(1).size()) + 1);
    QCOMPARE(text->textAfterOffset(second + 3, QAccessible::LineBoundary, &start, &end), stampText + QStringLiteral("last\n"));
    QCOMPARE(text->textBeforeOffset(second + 3, QAccessible::LineBoundary, &start, &end), view->lineText(0) + QLatin1Char('\n'));
    QCOMPARE(start, 0);
    const int alpha = int(view->lineText(0).indexOf(QLatin1String("alpha")));
    QCOMPARE(text->textAtOffset(alpha + 2, QAccessible::WordBoundary, &start, &end), QStringLiteral("alpha"));
    QCOMPARE(start, alpha);

    // A selection made with the keys, read back; and one made by the reader, seen by the view.
    view->setFocus();
    view->select({1, 0}, {1, 0});
    QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    // End stops before the line end, the first Right takes the line end and the second the "["
    // that opens the third line's stamp.
    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(text->text(start, end), view->lineText(1) + QStringLiteral("\n["));
    QCOMPARE(text->cursorPosition(), end);
    QCOMPARE(start, second);

    const int smiley = int(view->lineText(1).indexOf(QChar::highSurrogate(0x1F600)));
    // Five units: the face is two, the byte that is not UTF-8 one.
    text->setSelection(0, second + smiley, second + smiley + 5);
    // The units are two for the face, then the space, the byte 0xFF and the dot. A byte that is
    // not UTF-8 is held as 0xDC00 plus its value, here 0xDCFF, a lone low surrogate that valid
    // UTF-8 cannot produce.
    QCOMPARE(view->selectedText(), QString::fromUcs4(U"\U0001F600 ") + QChar(0xDCFF) + QLatin1Char('.'));
    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);
    text->setCursorPosition(text->characterCount());
    QCOMPARE(view->caret(), LogPosition({3, 0}));
    QVERIFY(text->characterRect(second).isValid());
    // A round trip: the centre of a character's rectangle must lead back to that character, so
    // both calls have to use the same coordinates.
    QCOMPARE(text->offsetAtPoint(text->characterRect(second + 5).center()), second + 5);
}

QTEST_MAIN(TestLogWindows)
#include "tst_logwindows.moc"


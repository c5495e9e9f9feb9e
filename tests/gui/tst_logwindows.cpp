#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "logs/LogView.h"
#include "platform/Clock.h"
#include "platform/SaveDialog.h"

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

const QDateTime sampleTime(QDate(2005, 8, 31), QTime(14, 3, 7));

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Answers the next error box by reading its text and closing it.
class ErrorBoxCatcher final {
public:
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

private:
    LogView* memo(QWidget* window) { return window->findChild<LogView*>(QStringLiteral("MemoLog")); }
    // What the memo shows, each line followed by a line end.
    QString shown(QWidget* window)
    {
        QString text;
        for (size_t line = 0; line < memo(window)->lineCount(); ++line)
            text += memo(window)->lineText(line) + QLatin1Char('\n');
        return text;
    }
    QPushButton* button(QWidget* window, const char* name)
    {
        return window->findChild<QPushButton*>(QLatin1String(name));
    }
    LogWindow* windowOfRow();

    std::unique_ptr<TFormLog> m_log;
    std::unique_ptr<TFormErrorLog> m_errorLog;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLogWindows::initTestCase()
{
    Clock::setSource([] { return sampleTime; });
}

void TestLogWindows::cleanupTestCase()
{
    Clock::setSource({});
}

void TestLogWindows::init()
{
    m_log = std::make_unique<TFormLog>();
    m_errorLog = std::make_unique<TFormErrorLog>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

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
    QCOMPARE(memo(window)->font().fixedPitch() || QFontInfo(memo(window)->font()).fixedPitch(), fixedFont);
    QCOMPARE(memo(window)->font().pixelSize(), fixedFont ? 12 : 11);

    // What the Tab key visits, from the first control round to it again.
    QWidget* widget = window->findChild<QWidget*>(tabOrder.first());
    for (const QString& name : tabOrder.mid(1) + tabOrder.mid(0, 1)) {
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus));
        QCOMPARE(widget->objectName(), name);
    }

    auto* dialog = window->findChild<SaveDialog*>(QStringLiteral("SaveDialogLog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), saveTitle);
    QCOMPARE(dialog->defaultSuffix(), defaultSuffix);
    QCOMPARE(dialog->filter(),
             QStringLiteral("text files (*.txt)|*.txt|log files (*.log)|*.log|any file (*.*)|*.*"));
    // "*.*" is every file, with or without a dot.
    QCOMPARE(dialog->nameFilters(),
             (QStringList{"text files (*.txt) (*.txt)", "log files (*.log) (*.log)", "any file (*.*) (*)"}));
}

void TestLogWindows::addLineAppendsWithoutShowing()
{
    m_errorLog->AddLine("error: /dl//a.zip  could not be moved to  /zips/a.zip");
    m_errorLog->AddLine("");
    QVERIFY(!m_errorLog->isVisible());
    QCOMPARE(shown(m_errorLog.get()),
             QStringLiteral("[2005/08/31 14:03:07]  error: /dl/a.zip  could not be moved to  /zips/a.zip\n"
                            "[2005/08/31 14:03:07]  \n"));
    // The area follows the new line.
    QCOMPARE(memo(m_errorLog.get())->verticalScrollBar()->value(), memo(m_errorLog.get())->verticalScrollBar()->maximum());
    QVERIFY(m_log->text().empty());
}

void TestLogWindows::saveWritesTheLinesWithCrLf()
{
    for (const char* text : {"/dl/a.zip  >>>  /zips/a.zip", "/dl/b.zip  >>>  /zips/b.zip", "/dl/c d.tar  >>>  /t/c d.tar"})
        m_log->AddLine(text);
    const QString path = m_dir->filePath(QStringLiteral("moves.txt"));
    SaveDialog::setNextFileName(path.toStdString());
    button(m_log.get(), "ButtonSave")->click();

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
    writeFile(path, QByteArray(5000, 'x'));
    m_errorLog->AddLine("first");
    SaveDialog::setNextFileName(path.toStdString());
    button(m_errorLog.get(), "ButtonSave")->click();
    QCOMPARE(readAll(path), QByteArray("[2005/08/31 14:03:07]  first\r\n"));

    m_errorLog->AddLine("second");
    SaveDialog::setNextFileName(path.toStdString());
    button(m_errorLog.get(), "ButtonSave")->click();
    QCOMPARE(readAll(path), QByteArray("[2005/08/31 14:03:07]  first\r\n[2005/08/31 14:03:07]  second\r\n"));

    button(m_errorLog.get(), "ButtonClear")->click();
    QCOMPARE(shown(m_errorLog.get()), QString());
    button(m_errorLog.get(), "ButtonClear")->click(); // clearing an empty window does nothing
    SaveDialog::setNextFileName(path.toStdString());
    button(m_errorLog.get(), "ButtonSave")->click();
    QCOMPARE(readAll(path), QByteArray());
}

void TestLogWindows::saveKeepsBytesThatAreNotUtf8()
{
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
    const QString path = missingFolder ? m_dir->filePath(QStringLiteral("gone/log.txt"))
                                       : m_dir->filePath(QStringLiteral("log.txt"));
    const QByteArray old = "old content\r\n";
    if (!missingFolder)
        writeFile(path, old);
    for (int i = 0; i < 2000; ++i)
        m_log->AddLine("/dl/some-long-file-name.zip  >>>  /zips/some-long-file-name.zip");
    const std::string before(m_log->text());

    // A file-size limit makes the write fail part-way, even for root.
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (!missingFolder) {
        rlimit small = saved;
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ErrorBoxCatcher catcher;
    SaveDialog::setNextFileName(path.toStdString());
    button(m_log.get(), "ButtonSave")->click();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    const QString expected = missingFolder ? QStringLiteral("Cannot create file %1.").arg(path)
                                           : QStringLiteral("Stream write error.");
    QCOMPARE(catcher.text(), expected);
    QCOMPARE(catcher.title(), QStringLiteral("Tavrel 1.1"));
    QCOMPARE(readAll(path), missingFolder ? QByteArray("<missing>") : old);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), missingFolder ? 0 : 1);
    QCOMPARE(std::string(m_log->text()), before);
}

void TestLogWindows::okHidesAndKeepsLinesAndPlace_data()
{
    QTest::addColumn<bool>("wholeDesktop");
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
        QTest::keyClick(memo(window), Qt::Key_Return);
    }
    QVERIFY(!m_log->isVisible());
    QVERIFY(m_errorLog->isVisible());

    // A focused button takes Enter in either window: "clear" clears, "ok" stays.
    for (LogWindow* window : {static_cast<LogWindow*>(m_log.get()), static_cast<LogWindow*>(m_errorLog.get())}) {
        window->AddLine("a line");
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        button(window, "ButtonClear")->setFocus();
        QTest::keyClick(button(window, "ButtonClear"), Qt::Key_Return);
        QVERIFY(window->isVisible());
        QVERIFY(window->text().empty());
        button(window, "ButtonOK")->setFocus();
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
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(QByteArray::fromStdString(std::string(m_log->text())).count("\r\n"), 203);
}

// The area is read-only; whole lines are selected with the mouse and the
// keyboard and copied as text, one line end after each.
void TestLogWindows::selectAndCopy()
{
    for (int i = 0; i < 500; ++i)
        m_log->AddLine("/dl/" + std::to_string(i) + ".zip");
    m_log->AddLine("/dl/\xe9t\xe9.zip");
    const std::string saved(m_log->text());
    m_log->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_log.get()));
    LogView* view = memo(m_log.get());
    QScrollBar* bar = view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QClipboard* clipboard = QGuiApplication::clipboard();

    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), shown(m_log.get()));
    QCOMPARE(clipboard->text().count(QLatin1Char('\n')), 501);
    QVERIFY(clipboard->text().startsWith(QStringLiteral("[2005/08/31 14:03:07]  /dl/0.zip\n")));

    QTest::keyClicks(view, QStringLiteral("typed"));
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(std::string(m_log->text()), saved);
    QCOMPARE(memo(m_log.get())->lineCount(), size_t(501));

    // A click on the first line in view, a shift-click on the third, Shift+Down to the fourth.
    const size_t top = size_t(bar->value());
    const int height = view->fontMetrics().lineSpacing();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, 4 + height / 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(20, 4 + 2 * height + height / 2));
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QString expected;
    for (size_t line = top; line < top + 4; ++line)
        expected += view->lineText(line) + QLatin1Char('\n');
    QCOMPARE(view->selectedText(), expected);

    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(bar->value(), 0);
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("[2005/08/31 14:03:07]  /dl/0.zip\n[2005/08/31 14:03:07]  /dl/1.zip\n"));

    // Clearing drops the selection with the lines.
    m_log->ButtonClear_Click();
    QVERIFY(!view->hasSelection());
    QCOMPARE(view->selectedText(), QString());
}

QTEST_MAIN(TestLogWindows)
#include "tst_logwindows.moc"


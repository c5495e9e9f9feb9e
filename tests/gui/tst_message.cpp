// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "app/Main.h"
#include "app/Windows.h"
#include "editing/NewExtension.h"
#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "mover/Message.h"
#include "mover/SweepController.h"
#include "platform/desktop/Shell.h"
#include "platform/desktop/WorkArea.h"
#include "platform/posix/RestRule.h"
#include "platform/Version.h"

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {
// Away from the origin, so that a mix-up of left and top or of size and edge shows.
const QRect area(100, 50, 1000, 700); // right edge 1100, bottom edge 750

// The sweeps here meet files made a moment before: the rest rule's clock
// stands an hour ahead, so every entry has rested (the rest has tests of its own).
const bool restedClock = [] {
    RestClock::fix(RestClock::now() + std::chrono::hours(1));
    return true;
}();
} // namespace

class TestMessage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void riseToTheCorner();
    void looks_data();
    void looks();
    void openLog_data();
    void openLog();
    void openFolder_data();
    void openFolder();
    void secondMessageWhileShown();
    void sinkAndClose();
    void contestOfRiseAndSink();
    void closeLink();
    void noWorkArea();
    void dragByTheBodyNotByTheLinks();

private:
    void sweep(bool error);
    int rise();
    QLabel* label(const char* name) const { return FormMessage->findChild<QLabel*>(QLatin1String(name)); }
    static QTimer* riseTimer() { return FormMessage->TimerMessage; }
    static SweepController* sweeper()
    {
        return FormMain->findChild<SweepController*>(QStringLiteral("SweepController"));
    }
    static bool lastWasError() { return FormMessage->lastWasError(); }

    Windows m_windows;

    QTemporaryDir m_settings;
    std::unique_ptr<QTemporaryDir> m_watched, m_target;
    int m_files = 0;
    std::optional<QRect> m_area = area;
};

void TestMessage::initTestCase()
{
    const QString settings = m_settings.filePath(QStringLiteral("tavrel.ini"));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    m_windows.create(settings.toStdString());
    FormMain->TimerCheck->stop(); // sweeps run only when a test asks
    WorkArea::setHandler([this] { return m_area; });
}

void TestMessage::init()
{
    m_area = area;
    FormMain->options.showMessage = true;
    FormMain->options.showErrorMessage = true;
}

void TestMessage::cleanup()
{
    FormMessage->close();
    FormMessage->TimerClose->stop();
    riseTimer()->stop();
    FormLog->hide();
    FormErrorLog->hide();
    Shell::setHandler({});
}

void TestMessage::cleanupTestCase()
{
    WorkArea::setHandler({});
    m_windows.destroy(Windows::All);
}

// A real sweep of one new file: moved, or refused by a file of its name in the target.
void TestMessage::sweep(bool error)
{
    m_watched = std::make_unique<QTemporaryDir>();
    m_target = std::make_unique<QTemporaryDir>();
    FormMain->directories = {{{{"*", m_target->path().toStdString()}}, m_watched->path().toStdString()}};
    const QString name = QStringLiteral("file%1").arg(++m_files);
    for (QTemporaryDir* dir : {m_watched.get(), error ? m_target.get() : nullptr}) {
        if (!dir)
            continue;
        QFile file(dir->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Back as soon as the popup is asked for: waiting on, the rise's real
    // 50 ms timer would tick under a loaded machine and the counts be off.
    QSignalSpy popup(sweeper(), &SweepController::popupRequested);
    FormMain->TimerCheck_Timer();
    QVERIFY(popup.wait(10000));
    QVERIFY(!sweeper()->isBusy());
    QCOMPARE(lastWasError(), error);
}

// Drives the rise to its end; returns the number of ticks.
int TestMessage::rise()
{
    int ticks = 0;
    while (riseTimer()->isActive() && ticks < 100) {
        FormMessage->TimerMessage_Timer();
        ++ticks;
        if (FormMessage->messageHeight() > 0)
            [&] { QCOMPARE(FormMessage->geometry().bottom() + 1, 750); }();
    }
    return ticks;
}

void TestMessage::riseToTheCorner()
{
    sweep(false);
    QVERIFY(FormMessage->isVisible());
    QCOMPARE(FormMessage->messageHeight(), 0);
    QCOMPARE(FormMessage->x(), 1100 - 208);
    QCOMPARE(FormMessage->y(), 750);
    // Never 0 high: the window system would unmap it and place it anew.
    QCOMPARE(FormMessage->height(), 1);
    QVERIFY(riseTimer()->isActive());
    QCOMPARE(riseTimer()->interval(), 50);
    QVERIFY(FormMessage->TimerClose->isActive());

    QCOMPARE(rise(), 24); // 23 growing ticks, the 24th stops the timer
    QCOMPARE(FormMessage->messageHeight(), 46);
    QCOMPARE(FormMessage->geometry(), QRect(1100 - 208, 750 - 46, 208, 46));
    QVERIFY(!riseTimer()->isActive());
}

void TestMessage::looks_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("moved") << false << TAVREL_PROGRAM_TITLE " - file moved" << "open target folder" << QColor(192, 220, 192);
    QTest::newRow("error") << true << TAVREL_PROGRAM_TITLE " - error" << "open source folder" << QColor(243, 120, 120);
}

void TestMessage::looks()
{
    QFETCH(bool, error);
    QFETCH(QString, caption);
    QFETCH(QString, link);
    QFETCH(QColor, colour);
    sweep(!error); // the other look first: the look must change
    sweep(error);
    QCOMPARE(label("LabelCaption")->text(), caption);
    QCOMPARE(label("LabelOpenFolder")->text(), link);
    QCOMPARE(FormMessage->palette().color(QPalette::Window), colour);
    // Every caption fits, and the links of the row do not overlap.
    QVERIFY(label("LabelCaption")->geometry().right() < FormMessage->width());
    QVERIFY(label("LabelOpenFolder")->geometry().right() < label("LabelLog")->x());
    QVERIFY(label("LabelLog")->geometry().right() < label("LabelClose")->x());
    QVERIFY(label("LabelClose")->geometry().right() < FormMessage->width());
    QVERIFY(label("LabelCaption")->geometry().bottom() < 46 && label("LabelClose")->geometry().bottom() < 46);
}

void TestMessage::openLog_data()
{
    QTest::addColumn<bool>("error");
    QTest::newRow("moved look: the log") << false;
    QTest::newRow("error look: the error log") << true;
}

void TestMessage::openLog()
{
    QFETCH(bool, error);
    sweep(error);
    QTest::mouseClick(label("LabelLog"), Qt::LeftButton);
    QCOMPARE(FormLog->isVisible(), !error);
    QCOMPARE(FormErrorLog->isVisible(), error);
    QVERIFY(FormMessage->isVisible());
    // By the caption's text, ignoring letter case.
    FormLog->hide();
    FormErrorLog->hide();
    label("LabelCaption")->setText(QStringLiteral("TAVREL " TAVREL_VERSION " - FILE MOVED"));
    QTest::mouseClick(label("LabelLog"), Qt::LeftButton);
    QVERIFY(FormLog->isVisible());
}

void TestMessage::openFolder_data()
{
    openLog_data();
}

void TestMessage::openFolder()
{
    QFETCH(bool, error);
    QList<QUrl> opened;
    Shell::setHandler([&](const QUrl& url) { opened.append(url); });
    sweep(error);
    QTest::mouseClick(label("LabelOpenFolder"), Qt::LeftButton);
    const QString folder = (error ? m_watched : m_target)->path();
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    QVERIFY(FormMessage->isVisible());
}

// The popup drops to height 0 and rises again in the new look; its stay is not restarted.
void TestMessage::secondMessageWhileShown()
{
    sweep(false);
    rise();
    FormMessage->TimerClose->stop(); // stands for a stay already counting down
    sweep(true);
    QCOMPARE(FormMessage->messageHeight(), 0);
    QCOMPARE(label("LabelCaption")->text(), QStringLiteral(TAVREL_PROGRAM_TITLE " - error"));
    QVERIFY(!FormMessage->TimerClose->isActive());
    QCOMPARE(rise(), 24);
    QCOMPARE(FormMessage->geometry(), QRect(1100 - 208, 750 - 46, 208, 46));

    // After the popup closed, the show event runs again and the stay starts anew.
    FormMessage->close();
    sweep(false);
    QVERIFY(FormMessage->TimerClose->isActive());
}

void TestMessage::sinkAndClose()
{
    sweep(false);
    rise();
    FormMessage->TimerClose_Timer();
    QVERIFY(!FormMessage->TimerClose->isActive());
    QVERIFY(FormMessage->TimerMove->isActive());
    for (int tick = 0; tick < 23; ++tick) {
        FormMessage->TimerMove_Timer();
        QCOMPARE(FormMessage->y() + FormMessage->messageHeight(), 750);
    }
    QCOMPARE(FormMessage->messageHeight(), 0);
    QVERIFY(FormMessage->isVisible());
    FormMessage->TimerMove_Timer();
    QVERIFY(!FormMessage->isVisible());
    QVERIFY(!FormMessage->TimerMove->isActive());
}

// Rise and sink never run together: whichever starts last stops the other.
void TestMessage::contestOfRiseAndSink()
{
    sweep(false);
    rise();
    FormMessage->TimerClose_Timer();
    for (int tick = 0; tick < 5; ++tick)
        FormMessage->TimerMove_Timer();
    sweep(true);
    QVERIFY(!FormMessage->TimerMove->isActive());
    QVERIFY(FormMessage->TimerClose->isActive()); // a new stay: nothing else would end it
    QCOMPARE(rise(), 24);
    QCOMPARE(FormMessage->messageHeight(), 46);

    sweep(false);
    for (int tick = 0; tick < 5; ++tick)
        FormMessage->TimerMessage_Timer();
    FormMessage->TimerClose_Timer();
    QVERIFY(!riseTimer()->isActive());
    QVERIFY(FormMessage->TimerMove->isActive());
    for (int tick = 0; tick < 6 && FormMessage->isVisible(); ++tick)
        FormMessage->TimerMove_Timer();
    QVERIFY(!FormMessage->isVisible());
}

void TestMessage::closeLink()
{
    sweep(false);
    QTest::mouseClick(label("LabelClose"), Qt::LeftButton);
    QVERIFY(!FormMessage->isVisible());
    QVERIFY(!FormMessage->TimerClose->isActive());

    // A close asked from outside, as the program's end asks every shown window, is never refused.
    sweep(false);
    QVERIFY(FormMessage->isVisible());
    QVERIFY(FormMessage->close());
    QVERIFY(!FormMessage->isVisible());
}

void TestMessage::noWorkArea()
{
    m_area.reset();
    sweep(true);
    QVERIFY(!FormMessage->isVisible());
    QCOMPARE(label("LabelCaption")->text(), QStringLiteral(TAVREL_PROGRAM_TITLE " - error"));
    QVERIFY(riseTimer()->isActive());
    const int height = FormMessage->messageHeight();
    FormMessage->TimerMessage_Timer();
    QCOMPARE(FormMessage->messageHeight(), height);
}

void TestMessage::dragByTheBodyNotByTheLinks()
{
    sweep(false);
    rise();
    const QPoint start = FormMessage->pos();
    QLabel* link = label("LabelLog");
    QTest::mousePress(link, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseMove(link, QPoint(30, -40));
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(30, -40));
    QCOMPARE(FormMessage->pos(), start);

    QLabel* caption = label("LabelCaption");
    QTest::mousePress(caption, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseMove(caption, QPoint(2 - 30, 2 - 40));
    QTest::mouseRelease(caption, Qt::LeftButton, {}, QPoint(2 - 30, 2 - 40));
    QCOMPARE(FormMessage->pos(), start - QPoint(30, 40));
}

QTEST_MAIN(TestMessage)
#include "tst_message.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The popup's rise and sink on a real X server, where the X server takes the
// steps of an uninterrupted rise or sink in advance: the steps as the window
// shows them, and what each interruption leaves behind. Run on an X server of
// its own (xvfb-run), with no window manager.
#include "mover/Message.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <vector>
#include <xcb/xcb.h>

namespace {

// The X window's own top and height, as the X server has them now.
struct Shown {
    int top = 0;
    int height = 0;
};

Shown shownNow()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
        connection, xcb_get_geometry(connection, xcb_window_t(FormMessage->winId())), nullptr);
    if (!geometry)
        return {};
    const Shown shown {geometry->y, geometry->height};
    free(geometry);
    return shown;
}

int bottomEdge()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return area.y() + area.height();
}

} // namespace

class TestPopupX11 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void riseAndSink();
    void interruptions_data();
    void interruptions();

private:
    // Samples the window every 5 ms until done() or 10 s; false on a time-out.
    bool sampleUntil(const std::function<bool()>& done);
    // A shown window shows what the popup counts: its height (one row at 0), its bottom edge kept.
    void checkAgrees(const char* when);

    std::vector<Shown> m_samples;
};

void TestPopupX11::initTestCase()
{
    FormMessage = new TFormMessage;
}

void TestPopupX11::cleanup()
{
    FormMessage->TimerClose->stop();
    FormMessage->TimerMessage->stop();
    FormMessage->close();
}

bool TestPopupX11::sampleUntil(const std::function<bool()>& done)
{
    m_samples.clear();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10000)
            return false;
        m_samples.push_back(shownNow());
        QTest::qWait(5);
    }
    m_samples.push_back(shownNow());
    return true;
}

void TestPopupX11::checkAgrees(const char* when)
{
    // A hidden window takes the place Qt has for it, until the next tick.
    if (!FormMessage->isVisible())
        return;
    const Shown shown = shownNow();
    const int height = FormMessage->messageHeight();
    QVERIFY2(shown.height == std::max(height, 1),
             qPrintable(QStringLiteral("%1: the window is %2 high, the popup counts %3")
                            .arg(QLatin1String(when))
                            .arg(shown.height)
                            .arg(height)));
    if (height > 0)
        QCOMPARE(shown.top + shown.height, bottomEdge());
}

// Uninterrupted, the window shows every step of 2 rows, from the corner up to
// 46 rows and down again, while the timers tick only where the last step's
// tick would: the program sleeps through the steps.
void TestPopupX11::riseAndSink()
{
    int riseTicks = 0, sinkTicks = 0;
    const auto countRise = connect(FormMessage->TimerMessage, &QTimer::timeout, this, [&] { ++riseTicks; });
    const auto countSink = connect(FormMessage->TimerMove, &QTimer::timeout, this, [&] { ++sinkTicks; });

    // Made once at start-up, the window outlives every close.
    const WId window = FormMessage->internalWinId();
    QVERIFY(window);
    FormMessage->ShowMoveMessage(false, "/target", "/source");
    QVERIFY(sampleUntil([] { return !FormMessage->TimerMessage->isActive(); }));
    QCOMPARE(FormMessage->messageHeight(), 46);
    checkAgrees("risen");
    for (size_t i = 1; i < m_samples.size(); ++i) {
        const int grown = m_samples[i].height - m_samples[i - 1].height;
        QVERIFY2(grown >= 0 && (grown % 2 == 0 || m_samples[i - 1].height == 1),
                 qPrintable(QStringLiteral("the rise went from %1 to %2 rows")
                                .arg(m_samples[i - 1].height)
                                .arg(m_samples[i].height)));
        QCOMPARE(m_samples[i].top + m_samples[i].height, m_samples[i].height > 1 ? bottomEdge() : bottomEdge() + 1);
    }
    // Sampled every 5 ms, a rise of 23 steps of 50 ms shows most of them.
    QVERIFY2(m_samples.size() > 100, "the rise did not take its time");

    FormMessage->TimerClose_Timer();
    QVERIFY(sampleUntil([] { return !FormMessage->isVisible(); }));
    QVERIFY(!FormMessage->TimerMove->isActive());
    for (size_t i = 1; i + 1 < m_samples.size(); ++i)
        QVERIFY(m_samples[i].height <= m_samples[i - 1].height);
    QVERIFY2(m_samples.size() > 100, "the sink did not take its time");
    QCOMPARE(FormMessage->internalWinId(), window);

    // One tick where the last would be, and one more where the X server ran late.
    QVERIFY2(riseTicks <= 3, qPrintable(QString::number(riseTicks) + " ticks of the rise"));
    QVERIFY2(sinkTicks <= 3, qPrintable(QString::number(sinkTicks) + " ticks of the sink"));
    disconnect(countRise);
    disconnect(countSink);
}

// Whatever comes in the middle of a rise takes the steps back where the X
// server got to: the window and the popup agree at once and from then on, and
// the popup ends as the ticks alone would have it end.
void TestPopupX11::interruptions_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("handedOverAgain");
    QTest::addColumn<bool>("visibleAtEnd");
    QTest::addColumn<int>("heightAtEnd");
    // "close" hides the popup at once; the rise goes on growing it, hidden.
    QTest::newRow("close") << "close" << false << false << 46;
    // A press may start a drag: the rise goes on by ticks.
    QTest::newRow("press") << "press" << false << true << 46;
    // A second message starts the rise again from the corner, at the ticks' pace.
    QTest::newRow("second message") << "message" << false << true << 46;
    // The stay ends during a rise: the sink, handed over in turn, starts where the rise got to.
    QTest::newRow("stay ends") << "stay" << true << false << 0;
}

void TestPopupX11::interruptions()
{
    QFETCH(QString, what);
    QFETCH(bool, handedOverAgain);
    QFETCH(bool, visibleAtEnd);
    QFETCH(int, heightAtEnd);

    FormMessage->ShowMoveMessage(false, "/target", "/source");
    QElapsedTimer waited;
    waited.start();
    QTest::qWait(400);
    const bool early = waited.elapsed() < 1000;
    if (what == QLatin1String("close"))
        FormMessage->LabelClose_Click();
    else if (what == QLatin1String("press"))
        QTest::mousePress(FormMessage, Qt::LeftButton, {}, QPoint(150, 4));
    else if (what == QLatin1String("message"))
        FormMessage->ShowMoveMessage(true, "/target", "/source");
    else
        FormMessage->TimerClose_Timer();
    if (what == QLatin1String("message")) {
        QCOMPARE(FormMessage->messageHeight(), 0);
    } else {
        // Where the X server got to: some steps in and, unless this machine
        // kept the test waiting, not yet risen.
        const int height = FormMessage->messageHeight();
        QVERIFY2(height >= 2 && (height < 46 || !early), qPrintable(QStringLiteral("%1 rows after 400 ms").arg(height)));
    }
    if (!handedOverAgain)
        checkAgrees("at once");

    // No step handed over comes after: the window follows the ticks alone, or
    // the steps handed over anew go one way only.
    QElapsedTimer clock;
    clock.start();
    int last = shownNow().height;
    while (FormMessage->TimerMessage->isActive() || FormMessage->TimerMove->isActive()) {
        QVERIFY2(clock.elapsed() < 10000, "the popup never came to rest");
        if (handedOverAgain) {
            const int height = shownNow().height;
            QVERIFY2(height <= last, qPrintable(QStringLiteral("the sink went from %1 to %2 rows").arg(last).arg(height)));
            last = height;
        } else {
            checkAgrees("afterwards");
        }
        QTest::qWait(5);
    }
    if (what == QLatin1String("press"))
        QTest::mouseRelease(FormMessage, Qt::LeftButton, {}, QPoint(150, 4));
    QCOMPARE(FormMessage->isVisible(), visibleAtEnd);
    QCOMPARE(FormMessage->messageHeight(), heightAtEnd);
}

int main(int argc, char** argv)
{
    // The steps go to an X server, never offscreen.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestPopupX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_popupx11.moc"

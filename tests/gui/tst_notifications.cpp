// SPDX-License-Identifier: GPL-3.0-or-later
// Runs on a session bus of its own (dbus-run-session): a fake notification
// server on a second connection answers the program's calls.
#include "app/SweepNotices.h"
#include "mover/SweepController.h"
#include "mover/SweepLog.h"
#include "platform/FileSystem.h"
#include "platform/desktop/Notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace {

// Doubles as the interface name in emitSignal, so it has to match the string in FakeServer's
// Q_CLASSINFO.
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// One accepted Notify call, cut down to the arguments the tests compare. A refused call leaves no
// entry.
struct Shown {
    uint replaces;
    QString summary;
    QString body;
    QStringList actions;
};

// Answers over the bus like a desktop's notification server: its slots are exported as D-Bus
// methods, and the tests read the calls back from shown. The signals a user's click would cause
// are sent by hand with emitSignal.
class FakeServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")};
    bool refuse = false;
    QList<Shown> shown;
    // The first new notification gets 7 and the second 8. Starting above 0 keeps a real id apart
    // from 0, which means no notification.
    uint nextId = 7;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    // Qt D-Bus fills in the trailing QDBusMessage itself; it is the call being answered and no
    // part of the method's D-Bus signature.
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int, const QDBusMessage& message)
    {
        if (refuse) {
            // A delayed reply keeps Qt from answering with the return value, so the caller gets
            // the error and the 0 below is not sent.
            message.setDelayedReply(true);
            connection().send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("no")));
            return 0;
        }
        shown.append({replaces, summary, body, actions});
        // A replacement keeps its id: after 7 was given out, a call with replaces 7 returns 7
        // again and nextId stays at 8.
        return replaces != 0 ? replaces : nextId++;
    }

public:
    static QDBusConnection connection() { return QDBusConnection(QStringLiteral("fake-server")); }
    // The second argument goes out as the type inside the variant: 2u as an unsigned integer for
    // NotificationClosed, a QString as a string for ActionInvoked.
    void emitSignal(const char* name, uint id, const QVariant& second)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, service, QLatin1String(name));
        signal << id << second;
        connection().send(signal);
    }
};

} // namespace

class TestNotifications final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void nextNotificationReplacesTheLast();
    void onlyOurNotificationsActionsCount();
    void bodyIsTextEvenForAMarkupServer_data();
    void bodyIsTextEvenForAMarkupServer();
    void refusedNotificationFails();

    void newsGoesToTheNotification();
    void newsGoesToThePopup_data();
    void newsGoesToThePopup();

private:
    bool startServer();
    void stopServer();

    // Made by startServer and deleted by stopServer; null while the bus has no notification
    // server.
    FakeServer* m_server = nullptr;
};

void TestNotifications::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run under dbus-run-session");
    // Opened once under this name; FakeServer::connection() looks it up again by the name, so it
    // has to exist before init() runs.
    QVERIFY(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-server")).isConnected());
}

// The object is registered before the service name, so whoever sees the name finds the object
// already there to answer.
bool TestNotifications::startServer()
{
    m_server = new FakeServer;
    return FakeServer::connection().registerObject(path, m_server, QDBusConnection::ExportAllSlots)
        && FakeServer::connection().registerService(service);
}

// Also runs after a test that stopped the server and then failed: m_server is null by then, and
// deleting null does nothing.
void TestNotifications::stopServer()
{
    FakeServer::connection().unregisterService(service);
    FakeServer::connection().unregisterObject(path);
    delete m_server;
    m_server = nullptr;
}

// A fresh server for each test, so that ids start at 7 and shown starts empty.
void TestNotifications::init()
{
    QVERIFY(startServer());
}

void TestNotifications::cleanup()
{
    stopServer();
}

void TestNotifications::nextNotificationReplacesTheLast()
{
    DesktopNotifications notifications;
    QVERIFY(notifications.available());
    notifications.show(QStringLiteral("s"), QStringLiteral("first"), {});
    // The id arrives with the server's reply, after show() has returned. The second call can only
    // name 7 once it is here.
    QTRY_COMPARE(notifications.shownId(), 7u);
    notifications.show(QStringLiteral("s"), QStringLiteral("second"), {});
    QTRY_COMPARE(m_server->shown.size(), 2);
    QCOMPARE(m_server->shown[0].replaces, 0u);
    QCOMPARE(m_server->shown[1].replaces, 7u);
    // Once the user has closed it there is nothing to replace: the next one is new.
    m_server->emitSignal("NotificationClosed", 7, QVariant::fromValue(2u));
    QTRY_COMPARE(notifications.shownId(), 0u);
    notifications.show(QStringLiteral("s"), QStringLiteral("third"), {});
    QTRY_COMPARE(m_server->shown.size(), 3);
    QCOMPARE(m_server->shown[2].replaces, 0u);
    QTRY_COMPARE(notifications.shownId(), 8u);
}

void TestNotifications::onlyOurNotificationsActionsCount()
{
    DesktopNotifications notifications;
    QSignalSpy invoked(&notifications, &DesktopNotifications::actionInvoked);
    notifications.show(QStringLiteral("s"), QStringLiteral("b"), {QStringLiteral("undo"), QStringLiteral("undo")});
    QTRY_COMPARE(notifications.shownId(), 7u);
    // Another program's notification of the same server.
    m_server->emitSignal("ActionInvoked", 99, QStringLiteral("undo"));
    // Sent after the foreign click on the same connection, and the bus keeps that order: once this
    // one has arrived, the one for 99 has been delivered too.
    m_server->emitSignal("ActionInvoked", 7, QStringLiteral("undo"));
    QTRY_COMPARE(invoked.size(), 1);
    // Leaves time for a second, unwanted signal to turn up before the count is checked again.
    QTest::qWait(50);
    QCOMPARE(invoked.size(), 1);
    QCOMPARE(invoked[0][0].toString(), QStringLiteral("undo"));
}

// The file name looks like markup. A plain server gets it as it is; one that announces body-markup
// gets the angle brackets and the ampersand escaped, so both show the same text.
void TestNotifications::bodyIsTextEvenForAMarkupServer_data()
{
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("sent");
    QTest::newRow("plain server") << false << "<b>&.zip moved to x";
    QTest::newRow("markup server") << true << "&lt;b&gt;&amp;.zip moved to x";
}

void TestNotifications::bodyIsTextEvenForAMarkupServer()
{
    QFETCH(bool, markup);
    QFETCH(QString, sent);
    // Added before DesktopNotifications exists, so it counts whenever the capabilities are asked
    // for.
    if (markup)
        m_server->capabilities << QStringLiteral("body-markup");
    DesktopNotifications notifications;
    notifications.show(QStringLiteral("s"), QStringLiteral("<b>&.zip moved to x"), {});
    QTRY_COMPARE(m_server->shown.size(), 1);
    QCOMPARE(m_server->shown[0].body, sent);
}

void TestNotifications::refusedNotificationFails()
{
    m_server->refuse = true;
    DesktopNotifications notifications;
    QSignalSpy failed(&notifications, &DesktopNotifications::failed);
    notifications.show(QStringLiteral("s"), QStringLiteral("b"), {});
    QTRY_COMPARE(failed.size(), 1);
    // The server's refusal gives no id, so there is nothing a later notification could replace.
    QCOMPARE(notifications.shownId(), 0u);
}

namespace {

// Builds log lines as a sweep from /d/ to /t/ would report them: one shared frame holds the text
// around the name, and each line adds its own name.
NamedLines moves(std::initializer_list<const char*> names)
{
    NamedLines lines;
    lines.frames.push_back({"/d/", std::string(sweeplog::moveArrow) + "/t/"});
    for (const char* name : names)
        lines.lines.push_back({0, name, {}});
    return lines;
}

} // namespace

void TestNotifications::newsGoesToTheNotification()
{
    // Parent of both objects below. It is declared before the spies, so it is destroyed after them
    // and takes sweep and notices along.
    QObject owner;
    auto* sweep = new SweepController(FileSystem::system(), &owner);
    auto* notices = new SweepNotices(
        sweep, [] { return true; }, &owner);
    QSignalSpy popup(notices, &SweepNotices::popupWanted);
    QSignalSpy folder(notices, &SweepNotices::folderWanted);
    QSignalSpy undo(notices, &SweepNotices::undoWanted);
    QSignalSpy log(notices, &SweepNotices::logWanted);

    // No sweep runs here; the controller's signals are emitted by hand in order: start, lines,
    // then the request that makes the news appear.
    Q_EMIT sweep->sweepStarted();
    Q_EMIT sweep->moveLines(moves({"report.pdf"}));
    Q_EMIT sweep->popupRequested(false, "/home/u/Documents", "/home/u/Downloads");
    QTRY_COMPARE(m_server->shown.size(), 1);
    QCOMPARE(m_server->shown[0].summary, QStringLiteral("Tavrel 1.1 - file moved"));
    // The lines name /t/ as the target, the request names Documents: the folder in the text comes
    // from the request.
    QCOMPARE(m_server->shown[0].body, QStringLiteral("report.pdf moved to Documents"));
    // Keys and labels alternate, so six strings are three actions; the key is what ActionInvoked
    // sends back.
    QCOMPARE(m_server->shown[0].actions,
             (QStringList {"default", "open log", "folder", "open folder", "undo", "undo"}));
    QTRY_COMPARE(notices->notifications()->shownId(), 7u);
    m_server->emitSignal("ActionInvoked", 7, QStringLiteral("folder"));
    QTRY_COMPARE(folder.size(), 1);
    QCOMPARE(folder[0][0].value<std::string>(), std::string("/home/u/Documents"));
    m_server->emitSignal("ActionInvoked", 7, QStringLiteral("undo"));
    QTRY_COMPARE(undo.size(), 1);

    // The next sweep: a failure alone, in the same notification; its folder is the source, nothing to undo.
    Q_EMIT sweep->sweepStarted();
    Q_EMIT sweep->errorLines({sweeplog::errorStart.data() + std::string("/d/a.zip") + sweeplog::errorMiddle.data()
                              + "/t/a.zip" + sweeplog::reasonStart.data() + "the name is taken)"});
    Q_EMIT sweep->popupRequested(true, "/t", "/d");
    QTRY_COMPARE(m_server->shown.size(), 2);
    QCOMPARE(m_server->shown[1].replaces, 7u);
    QCOMPARE(m_server->shown[1].summary, QStringLiteral("Tavrel 1.1 - error"));
    QCOMPARE(m_server->shown[1].body, QStringLiteral("a.zip could not be moved to t (the name is taken)"));
    QCOMPARE(m_server->shown[1].actions, (QStringList {"default", "open log", "folder", "open folder"}));
    m_server->emitSignal("ActionInvoked", 7, QStringLiteral("folder"));
    m_server->emitSignal("ActionInvoked", 7, QStringLiteral("default"));
    QTRY_COMPARE(log.size(), 1);
    QCOMPARE(log[0][0].toBool(), true); // the error log
    // Needs no wait of its own: the folder click was sent before the default one, whose arrival
    // the log spy has just shown.
    QCOMPARE(folder.size(), 2);
    QCOMPARE(folder[1][0].value<std::string>(), std::string("/d"));
    QCOMPARE(popup.size(), 0);
}

// The three ways to the popup: notifications switched off while a server is there, switched on
// without a server, and switched on with one that answers with an error.
void TestNotifications::newsGoesToThePopup_data()
{
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<QString>("server");
    QTest::newRow("not wanted") << false << "there";
    QTest::newRow("wanted, no server") << true << "none";
    QTest::newRow("wanted, server refuses") << true << "refuses";
}

void TestNotifications::newsGoesToThePopup()
{
    QFETCH(bool, wanted);
    QFETCH(QString, server);
    if (server == QLatin1String("none"))
        stopServer();
    if (server == QLatin1String("refuses"))
        m_server->refuse = true;
    QObject owner;
    auto* sweep = new SweepController(FileSystem::system(), &owner);
    auto* notices = new SweepNotices(
        sweep, [wanted] { return wanted; }, &owner);
    QSignalSpy popup(notices, &SweepNotices::popupWanted);
    Q_EMIT sweep->sweepStarted();
    Q_EMIT sweep->moveLines(moves({"a.zip"}));
    Q_EMIT sweep->popupRequested(false, "/t", "/d");
    QTRY_COMPARE(popup.size(), 1);
    QCOMPARE(popup[0][0].toBool(), false);
    QCOMPARE(popup[0][1].value<std::string>(), std::string("/t"));
    QCOMPARE(popup[0][2].value<std::string>(), std::string("/d"));
    // Null in the row without a server. A refusing server returns before it records the call, so
    // its list is empty as well.
    if (m_server)
        QCOMPARE(m_server->shown.size(), 0);
    // Puts the server back for cleanup(), which unregisters and deletes it.
    if (server == QLatin1String("none"))
        QVERIFY(startServer());
}

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"

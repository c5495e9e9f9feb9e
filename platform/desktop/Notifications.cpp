// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/Notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>

namespace {
// Sends notifications to the session bus's notification server and passes its signals on. show()
// first makes sure the capabilities of the current server are known, asking for them if not, and
// then send() makes the Notify call. The id from that reply is kept in m_id, which the next send()
// passes back to replace the notification and against which both signal handlers check. Replies
// arrive through the event loop, so it must be running.
const char* const service = "org.freedesktop.Notifications";
const char* const path = "/org/freedesktop/Notifications";
const char* const interface = "org.freedesktop.Notifications";
// A server that does not answer within this long is as good as none.
constexpr int answerTime = 2000;

QDBusMessage call(const char* method)
{
    return QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path), QLatin1String(interface),
                                          QLatin1String(method));
}
} // namespace

DesktopNotifications::DesktopNotifications(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The slot is found by its signature text: its argument types must match those of the signal
    // (uint32 and string), or nothing is delivered.
    bus.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface), QStringLiteral("ActionInvoked"),
                this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface),
                QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::available() const
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    const QDBusReply<bool> running = bus->isServiceRegistered(QLatin1String(service));
    if (running.isValid() && running.value())
        return true;
    // No server runs yet, but one the bus can start on demand counts too.
    const QDBusReply<QStringList> startable = bus->activatableServiceNames();
    return startable.isValid() && startable.value().contains(QLatin1String(service));
}

void DesktopNotifications::show(const QString& summary, const QString& body, const QStringList& actions)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        Q_EMIT failed();
        return;
    }
    // What the server reads is asked once per server, never waited for on the window thread.
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(QLatin1String(service));
    // A restarted server has a new unique name, so the comparison fails and its capabilities are
    // asked for afresh.
    if (owner.isValid() && owner.value() == m_knownServer) {
        send(summary, body, actions);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call("GetCapabilities"), answerTime), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body, actions](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<QStringList> reply = *done;
                // Not known: markup assumed, the safe side for the text.
                m_markup = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
                // After an error the name stays empty, which matches no owner, so the next show()
                // asks again.
                m_knownServer = reply.isError() ? QString() : reply.reply().service();
                send(summary, body, actions);
            });
}

void DesktopNotifications::send(const QString& summary, const QString& body, const QStringList& actions)
{
    // A file may be called "<b>": a server that reads markup must see it as text.
    const QString text = m_markup ? body.toHtmlEscaped() : body;
    QDBusMessage message = call("Notify");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tavrel"));
    // The specification wants a byte here, hence uchar and not int; 1 is normal urgency.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    // m_id is the notification to replace: 0 makes a new one, while after a reply of 7 the next
    // call passes 7. The final -1 leaves the display time to the server.
    message << QStringLiteral("Tavrel") << m_id << QStringLiteral("tavrel") << summary << text << actions << hints
            << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, answerTime), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError()) {
            Q_EMIT failed();
            return;
        }
        m_id = reply.value();
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString& key)
{
    // The server's signals also tell of other programs' notifications, so only our id counts; 0
    // means that none of ours is shown.
    if (id != 0 && id == m_id)
        Q_EMIT actionInvoked(key);
}

void DesktopNotifications::onClosed(uint id, uint)
{
    // A notification no longer there cannot be replaced: the next one is new.
    if (id == m_id)
        m_id = 0;
}

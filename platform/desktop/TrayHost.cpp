// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/TrayHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>
#include <unistd.h>

// Works out how an Activate of the tray icon is to be read, by asking the session bus whether this
// process has an item with the status-notifier watcher and which process owns that watcher. The
// calls block and no answer is kept, so each one holds only for the moment it was asked. A failure
// on the way gives an empty name or false, which ends as the ordinary one Activate per click.
Q_LOGGING_CATEGORY(lcTrayHost, "tavrel.trayhost", QtWarningMsg)

namespace {
const char* const watcherService = "org.kde.StatusNotifierWatcher";
} // namespace

namespace TrayHost {

QString watcherProgram()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return {};
    const QDBusReply<uint> pid = bus->servicePid(QLatin1String(watcherService));
    if (!pid.isValid() || pid.value() == 0)
        return {};
    // The kernel's name of the process, not its command line, which a program may rewrite.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
    // The owner may have exited since the bus gave its pid; its entry is then gone and the name
    // stays empty.
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    // The kernel ends comm with a newline, which would spoil the exact comparison with
    // "gnome-shell".
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

bool iconIsStatusNotifierItem()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    QDBusMessage get
        = QDBusMessage::createMethodCall(QLatin1String(watcherService), QStringLiteral("/StatusNotifierWatcher"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QLatin1String(watcherService) << QStringLiteral("RegisteredStatusNotifierItems");
    // The calling thread waits here, for one second at most; a timeout gives an invalid reply and
    // so false.
    const QDBusReply<QVariant> reply = bus.call(get, QDBus::Block, 1000);
    if (!reply.isValid())
        return false;
    // Watchers keep an item as "name/path", "name@/path" or the name alone; the
    // name is Qt's own connection for the tray, so it is known by its process.
    QDBusConnectionInterface* names = bus.interface();
    for (const QString& item : reply.value().toStringList()) {
        // ":1.52/StatusNotifierItem" and ":1.52@/StatusNotifierItem" both give ":1.52"; with
        // neither sign the index is -1 and the whole item is the name.
        const qsizetype end = item.indexOf(QRegularExpression(QStringLiteral("[/@]")));
        const QString service = end < 0 ? item : item.left(end);
        const QDBusReply<uint> pid = names->servicePid(service);
        if (pid.isValid() && pid.value() == uint(getpid())) {
            qCDebug(lcTrayHost) << "our item" << item << "with the watcher of" << watcherProgram();
            return true;
        }
    }
    qCDebug(lcTrayHost) << "no item of ours with the watcher among" << reply.value().toStringList();
    return false;
}

bool activatesOnDoubleClickOnly(const QString& program)
{
    return program == QLatin1String("gnome-shell");
}

bool activateIsDoubleClick()
{
    // The item is asked for first: without one of ours there, the watcher's owner has no say over
    // our clicks.
    return iconIsStatusNotifierItem() && activatesOnDoubleClickOnly(watcherProgram());
}

} // namespace TrayHost

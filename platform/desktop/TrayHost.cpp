#include "platform/desktop/TrayHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QStringList>
#include <unistd.h>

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
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

bool iconIsStatusNotifierItem()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    // Qt registers its item under a name of this form, our process id in it.
    const QString ours = QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(getpid());
    const QDBusReply<QStringList> names = bus->registeredServiceNames();
    if (!names.isValid())
        return false;
    for (const QString& name : names.value())
        if (name.startsWith(ours))
            return true;
    return false;
}

bool activatesOnDoubleClickOnly(const QString& program)
{
    return program == QLatin1String("gnome-shell");
}

bool activateIsDoubleClick()
{
    return iconIsStatusNotifierItem() && activatesOnDoubleClickOnly(watcherProgram());
}

} // namespace TrayHost

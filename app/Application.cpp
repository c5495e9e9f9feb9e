#include "app/Application.h"

#include "app/Main.h"
#include "app/Windows.h"
#include "platform/ErrorBox.h"
#include "platform/InstanceLock.h"
#include "platform/SettingsLocation.h"
#include "platform/Text.h"

#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
}

// The session ending (SIGTERM, SIGHUP) saves like a normal close; a pipe
// brings the signal into the event loop, where saving is safe. The handler is
// in place as soon as the lock is ours, and the loop picks up what came before.
void catchSessionEnd()
{
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void watchSessionEnd(QObject* context)
{
    if (signalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char byte;
        while (read(signalPipe[0], &byte, 1) > 0) {
        }
        if (FormMain)
            FormMain->sessionEnding();
    });
}

// WORKAROUND: a Wayland client cannot place its windows nor keep them off the task bar: ask for XWayland.
void preferX11()
{
    if (std::getenv("WAYLAND_DISPLAY") && std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "xcb", 1);
}

} // namespace

TavrelApplication::TavrelApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool TavrelApplication::notify(QObject* receiver, QEvent* event)
{
    bool result = false;
    guarded([&] { result = QApplication::notify(receiver, event); });
    return result;
}

int runTavrel(int argc, char** argv)
{
    // 1. One copy at a time; a second one leaves before any window exists.
    InstanceLock lock("Tavrel_1_1");
    if (!lock.acquired())
        return 1;
    catchSessionEnd();

    preferX11();
    TavrelApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tavrel"));
    // WORKAROUND: no display name, or Qt would append it to every window's caption ("log — Tavrel 1.1").
    // The loop ends when the main window closes, not with the last visible window.
    app.setQuitOnLastWindowClosed(false);

    Windows windows;
    const bool ok = guarded([&] {
        const std::string settingsPath =
            resolveSettingsPath(fromQString(QCoreApplication::applicationFilePath()));
        windows.create(settingsPath);
        watchSessionEnd(&app);
        app.exec();
    });
    (void)ok; // after a failed start-up the box has been shown; the exit code stays 0

    windows.destroy(Windows::All);
    return 0;
}

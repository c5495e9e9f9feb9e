// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"

#include "app/Main.h"
#include "app/Windows.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/ErrorBox.h"
#include "platform/posix/InstanceLock.h"
#include "platform/posix/SettingsLocation.h"
#include "platform/text/Text.h"

#include <QSocketNotifier>
#include <csignal>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTimeUp(int)
{
    static const char text[] = "tavrel: the session ends and the program did not end in time\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
    _exit(1);
}

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    // Whatever holds the program up (a blocked start-up, a loop that does not
    // return), the session's end ends it within a few seconds.
    alarm(5);
}

// The session ending (SIGTERM, SIGHUP) and Ctrl+C in the terminal that
// started us (SIGINT) save like a normal close; a pipe brings the signal into
// the event loop, where saving is safe. The handler is in place as soon as the
// lock is ours, and the loop picks up what came before.
void catchSessionEnd()
{
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onTimeUp;
    sigaction(SIGALRM, &action, nullptr);
    action.sa_handler = onTerminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A SIGINT ignored when we were started (a background job of a script)
    // stays ignored: the terminal's Ctrl+C is not meant for us then.
    struct sigaction before {};
    if (sigaction(SIGINT, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
        sigaction(SIGINT, &action, nullptr);
}

// A sweep holds one descriptor per file of a folder it moves whole, so the
// usual soft limit of 1,024 is far too low: raise it to the hard limit before
// anything opens many files.
void raiseOpenFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Never asks a window: a refused close or an open dialog must not keep the
// program alive.
void endSession()
{
    // exit, not quit: quit asks every window to close, and a window may refuse.
    QCoreApplication::exit(FormMain ? FormMain->sessionEnding() : 0);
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
        endSession();
    });
}

// WORKAROUND: a Wayland client cannot place its windows nor keep them off the
// task bar: ask for XWayland. True when we set the variable, which is then taken
// back once Qt has read it, so that programs started from ours see the user's
// environment.
bool preferX11()
{
    if (std::getenv("WAYLAND_DISPLAY") && std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        return setenv("QT_QPA_PLATFORM", "xcb", 1) == 0;
    return false;
}

// One copy at a time; a second one leaves before any window exists, after
// asking the running copy to come to the front. The session's end is held
// back from taking the lock until its handler is in place: a SIGTERM in
// between would end us unsaved.
void takeTheLock(std::optional<InstanceLock>& lock)
{
    sigset_t endSignals, before;
    sigemptyset(&endSignals);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&endSignals, signal);
    pthread_sigmask(SIG_BLOCK, &endSignals, &before);
    // The name stays the same from one version to the next, so that two versions never run at once.
    // The launcher's activation token goes to the running copy, which needs it
    // to come to the front of a Wayland desktop.
    lock.emplace("Tavrel_1_1", std::string(), "/run/user", launcherActivationToken());
    if (lock->outcome() == InstanceLock::Outcome::Failed)
        std::fprintf(stderr, "tavrel: cannot make sure that only one copy runs: %s\n", lock->failure().c_str());
    if (lock->acquired())
        catchSessionEnd();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
    raiseOpenFileLimit();
    std::optional<InstanceLock> lock;
    takeTheLock(lock);
    if (!lock->acquired())
        return 1;

    const bool setPlatform = preferX11();
    TavrelApplication app(argc, argv);
    if (setPlatform)
        unsetenv("QT_QPA_PLATFORM");
    app.setApplicationName(QStringLiteral("tavrel"));
    // WORKAROUND: no display name, or Qt would append it to every window's caption ("log — Tavrel 1.1").
    // The loop ends when the main window closes, not with the last visible window.
    app.setQuitOnLastWindowClosed(false);

    int code = 0;
    Windows windows;
    const bool ok = guarded([&] {
        const std::string settingsPath =
            resolveSettingsPath(fromQString(QCoreApplication::applicationFilePath()));
        windows.create(settingsPath);
        lock->onSecondStart(&app, [](const std::string& token) {
            guarded([&token] {
                if (!FormMain)
                    return;
                useActivationToken(token);
                FormMain->PopupMenuTrayMainWindow_Click();
            });
        });
        watchSessionEnd(&app);
        code = app.exec();
    });
    (void)ok; // after a failed start-up the box has been shown; the exit code stays 0

    windows.destroy(Windows::All);
    return code;
}

/*
 * Adjusts how top-level windows behave on the desktop and keeps track of running dialogs. Window
 * behaviour is added by event filters that the window owns: one writes X11 state at each show, the
 * other undoes a minimize. A DialogRun stays in a shared list from its constructor to its
 * destructor. Actions given to afterAll wait in a second list until no run is left, then start
 * from the event loop.
 */
#include "platform/DesktopWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    // xcb allocates the reply with malloc and leaves it to the caller to free.
    free(reply);
    return atom;
}

// Written on the unmapped window; Qt's own show merges its states into ours.
void writeNetWmState(QWidget* window, bool onTop)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    xcb_atom_t states[3];
    uint32_t count = 0;
    states[count++] = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    states[count++] = internAtom(connection, "_NET_WM_STATE_SKIP_PAGER");
    if (onTop)
        states[count++] = internAtom(connection, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t property = internAtom(connection, "_NET_WM_STATE");
    // Replaces the whole list with two atoms, or three with onTop. winId creates the native window
    // if there is none yet.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), property,
                        XCB_ATOM_ATOM, 32, count, states);
    xcb_flush(connection);
}

class TaskbarFilter final : public QObject {
public:
    TaskbarFilter(QWidget* window, bool onTop)
        : QObject(window)
        , m_onTop(onTop)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes before the window is mapped.
        if (event->type() == QEvent::Show && watched == parent())
            writeNetWmState(static_cast<QWidget*>(watched), m_onTop);
        // False lets the show go on as usual; the filter only adds to it.
        return false;
    }

private:
    bool m_onTop;
};

class RestoreFilter final : public QObject {
public:
    explicit RestoreFilter(QWidget* dialog)
        : QObject(dialog)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::WindowStateChange || watched != parent())
            return false;
        auto* dialog = static_cast<QWidget*>(watched);
        if (dialog->isMinimized())
            // Once the window manager is done with the change it made.
            QTimer::singleShot(0, dialog, [dialog] {
                // Having the dialog as its context, the timer is dropped if the dialog is deleted
                // first. The state is asked again because it may have been restored meanwhile.
                if (dialog->isMinimized())
                    showInFront(dialog);
            });
        return false;
    }
};

} // namespace

// Call it before the window is shown, as Qt hides a visible window when its flags change.
void keepOffTaskbar(QWidget* window, bool onTop)
{
    if (onTop)
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    window->installEventFilter(new TaskbarFilter(window, onTop));
}

void showInFront(QWidget* window)
{
    if (!window)
        return;
    // A minimized window comes back in its normal state, not only mapped again.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void keepRestored(QWidget* dialog)
{
    dialog->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    dialog->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // Without the button a window manager can still minimize the dialog, by a shortcut for
    // instance.
    dialog->installEventFilter(new RestoreFilter(dialog));
}

void makeWindowModal(QWidget* dialog)
{
    dialog->setWindowModality(Qt::WindowModal);
}

namespace {

std::vector<DialogRun*>& runningDialogs()
{
    static std::vector<DialogRun*> runs;
    return runs;
}

std::vector<std::pair<QPointer<QObject>, std::function<void()>>>& waitingForDialogs()
{
    static std::vector<std::pair<QPointer<QObject>, std::function<void()>>> actions;
    return actions;
}

void runWaitingSoon()
{
    if (waitingForDialogs().empty())
        return;
    // From the event loop, once the dialog's caller has returned.
    QTimer::singleShot(0, [] {
        // A dialog opened since then keeps the actions waiting; the end of the last run schedules
        // them again.
        if (DialogRun::any())
            return;
        // The list is emptied first, since an action may call afterAll and would otherwise grow
        // the vector under the loop. An action whose context was deleted is dropped.
        auto actions = std::exchange(waitingForDialogs(), {});
        for (auto& [context, action] : actions)
            if (context)
                action();
    });
}

} // namespace

DialogRun::DialogRun(std::function<void()> cancel)
    : m_cancel(std::move(cancel))
{
    runningDialogs().push_back(this);
}

DialogRun::~DialogRun()
{
    auto& runs = runningDialogs();
    // Removed by value, as runs need not end in the order they began.
    runs.erase(std::remove(runs.begin(), runs.end(), this), runs.end());
    if (runs.empty())
        runWaitingSoon();
}

bool DialogRun::any()
{
    return !runningDialogs().empty();
}

void DialogRun::cancelAll()
{
    // A cancel may end other runs too: ask each one still running, innermost first.
    const std::vector<DialogRun*> runs = runningDialogs();
    // The copy lets the list change during the loop, and a pointer is looked up in the present
    // list before it is used, as its run may be gone. With runs 1, 2 and 3, if cancelling 3 also
    // ends 2, then 2 is skipped and 1 is asked next.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const auto& now = runningDialogs();
        if (std::find(now.begin(), now.end(), *it) != now.end() && (*it)->m_cancel)
            (*it)->m_cancel();
    }
}

void DialogRun::afterAll(QObject* context, std::function<void()> action)
{
    waitingForDialogs().emplace_back(context, std::move(action));
    // While a run is left, its destructor does the scheduling. Several calls with none running set
    // several timers; the first to fire takes all the actions and the others find an empty list.
    if (!any())
        runWaitingSoon();
}

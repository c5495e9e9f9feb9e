// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/DesktopWindow.h"

#include <QApplication>
#include <QEvent>
#include <QVariant>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace {

// Atoms stay as they are while the X server runs, so each is asked for once;
// the names asked together cost one round trip.
std::vector<xcb_atom_t> internAtoms(xcb_connection_t* connection, std::initializer_list<const char*> names)
{
    static xcb_connection_t* known = nullptr;
    static std::vector<std::pair<std::string, xcb_atom_t>> atoms;
    if (known != connection) {
        known = connection;
        atoms.clear();
    }
    const auto cached = [](const char* name) {
        return std::find_if(atoms.begin(), atoms.end(), [name](const auto& atom) { return atom.first == name; });
    };
    std::vector<std::pair<const char*, xcb_intern_atom_cookie_t>> asked;
    for (const char* name : names)
        if (cached(name) == atoms.end())
            asked.emplace_back(name, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name));
    for (const auto& [name, cookie] : asked) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        if (reply)
            atoms.emplace_back(name, reply->atom);
        free(reply);
    }
    std::vector<xcb_atom_t> result;
    for (const char* name : names) {
        const auto atom = cached(name);
        result.push_back(atom == atoms.end() ? xcb_atom_t(XCB_ATOM_NONE) : atom->second);
    }
    return result;
}

const char* const taskbarEntryProperty = "tavrelTaskbarEntry";

// A window without the property reads as false, so it stays off the task bar until setTaskbarEntry
// says otherwise.
bool wantsTaskbarEntry(const QWidget* window)
{
    return window->property(taskbarEntryProperty).toBool();
}

// Written on the unmapped window; Qt's own show merges its states into ours.
void writeNetWmState(QWidget* window, bool onTop)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const std::vector<xcb_atom_t> atoms = internAtoms(
        connection, {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"});
    xcb_atom_t states[3];
    uint32_t count = 0;
    if (!wantsTaskbarEntry(window)) {
        states[count++] = atoms[1];
        states[count++] = atoms[2];
    }
    if (onTop)
        states[count++] = atoms[3];
    const xcb_atom_t property = atoms[0];
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), property,
                        XCB_ATOM_ATOM, 32, count, states);
    xcb_flush(connection);
}

// Stays installed for the window's life, because hiding drops the states. It reads the task bar
// property at each show, which is how a change made on a hidden window takes effect.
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
                // The dialog may have come back by then; if it was destroyed, the timer drops the
                // call.
                if (dialog->isMinimized())
                    showInFront(dialog);
            });
        return false;
    }
};

} // namespace

bool nativeWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool underXWayland()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    // XWayland announces itself by an extension of its own; older servers only by the session.
    static const char name[] = "XWAYLAND";
    const xcb_query_extension_cookie_t cookie = xcb_query_extension(x11->connection(), sizeof name - 1, name);
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(x11->connection(), cookie, nullptr);
    const bool present = reply && reply->present;
    free(reply);
    return present || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

std::string launcherActivationToken()
{
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* token = std::getenv(name); token && *token)
            return token;
    return {};
}

void useActivationToken(const std::string& token)
{
    // Qt's Wayland windows present this variable's token at their next activation, and drop it.
    if (!token.empty() && nativeWayland())
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
}

void makeNotice(QWidget* window)
{
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
    if (underXWayland())
        window->setWindowFlag(Qt::X11BypassWindowManagerHint, true);
}

void setTaskbarEntry(QWidget* window, bool entry)
{
    if (wantsTaskbarEntry(window) == entry)
        return;
    window->setProperty(taskbarEntryProperty, entry);
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window->isVisible())
        return; // written at the next show
    // A mapped window asks the window manager (a client message to the root window).
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    const std::vector<xcb_atom_t> atoms
        = internAtoms(connection, {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    message.type = atoms[0];
    message.data.data32[0] = entry ? 0 : 1; // remove or add the skip states
    message.data.data32[1] = atoms[1];
    message.data.data32[2] = atoms[2];
    message.data.data32[3] = 1; // from an application
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

void keepOffTaskbar(QWidget* window, bool onTop)
{
    if (onTop)
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    window->installEventFilter(new TaskbarFilter(window, onTop));
    // Asked for now, so that no show waits for the X server's answer.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection())
        internAtoms(x11->connection(),
                    {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"});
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

namespace {

// The frame the window manager gave our last framed window.
QMargins& knownFrame()
{
    // All zero until a first frame has been measured.
    static QMargins margins;
    return margins;
}

// With a frame from x 100 to 509 around a client area from 105 to 504, left and right are both 5.
// While no frame is reported the two rectangles are equal and the margins null.
QMargins frameOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

void placeCentred(QWidget* window, const QRect& area, const QMargins& frame)
{
    const QSize outer = window->size().grownBy(frame);
    // In an area of 1920x1080 at the origin, a 400x300 window with margins 5, 25, 5, 5 has an
    // outer size of 410x330; the centres (959,539) and (204,164) give a top left of (755,375), and
    // the client area starts at (760,400).
    const QPoint topLeft = area.center() - QRect(QPoint(0, 0), outer).center();
    // A widget not yet created takes move() as its frame's place; once created,
    // it is placed by its client area.
    if (window->testAttribute(Qt::WA_WState_Created))
        window->setGeometry(QRect(topLeft + QPoint(frame.left(), frame.top()), window->size()));
    else
        window->move(topLeft);
}

// Once the window manager has framed the window, centres it by its real frame.
class FrameFilter final : public QObject {
public:
    FrameFilter(QWidget* window, const QRect& area)
        : QObject(window)
        , m_area(area)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != parent() || event->type() != QEvent::Show)
            return false;
        auto* window = static_cast<QWidget*>(watched);
        // The frame extents come some time after the map; look a few times.
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        // The timer belongs to the filter and the filter to the window, so the window still exists
        // whenever this runs.
        QObject::connect(timer, &QTimer::timeout, this, [this, window, timer] {
            const QMargins frame = frameOf(window);
            // Gives up at the 50th look, about a second after the show; a window without a frame
            // then keeps its place.
            if (frame.isNull() && ++m_looks < 50)
                return;
            timer->stop();
            if (!frame.isNull()) {
                knownFrame() = frame;
                const QPoint off = window->frameGeometry().center() - m_area.center();
                // Centres are cut to whole pixels, so a difference of one is no reason to move the
                // window.
                if (off.manhattanLength() > 1)
                    placeCentred(window, m_area, frame);
            }
            // Takes the timer along, but only after its signal has been delivered.
            deleteLater();
        });
        timer->start();
        // Only the first show is handled; the filter itself lives on until its timer is done.
        window->removeEventFilter(this);
        return false;
    }

private:
    QRect m_area;
    int m_looks = 0;
};

} // namespace

void centreByFrame(QWidget* window, const QRect& area)
{
    if (window->isVisible()) {
        placeCentred(window, area, frameOf(window));
        return;
    }
    placeCentred(window, area, knownFrame());
    if (window->windowFlags() & Qt::FramelessWindowHint)
        return;
    window->installEventFilter(new FrameFilter(window, area));
}

void keepRestored(QWidget* dialog)
{
    dialog->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    dialog->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    dialog->installEventFilter(new RestoreFilter(dialog));
}

void makeWindowModal(QWidget* dialog)
{
    dialog->setWindowModality(Qt::WindowModal);
}

namespace {

// In the order they started, so the innermost is last. The list does not own the runs.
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
        // Another dialog may have started meanwhile; its end schedules the actions again.
        if (DialogRun::any())
            return;
        // The list is emptied first, so an action may call afterAll without changing the list
        // being walked. Each context is checked just before its action, as an earlier action may
        // have destroyed it.
        auto actions = std::exchange(waitingForDialogs(), {});
        for (auto& [context, action] : actions)
            if (context)
                action();
    });
}

} // namespace

DialogRun::DialogRun(std::function<void()> cancel)
    : m_cancel(std::move(cancel))
    , m_before(QApplication::activeWindow())
{
    runningDialogs().push_back(this);
}

DialogRun::~DialogRun()
{
    auto& runs = runningDialogs();
    runs.erase(std::remove(runs.begin(), runs.end(), this), runs.end());
    // Openbox, for one, gives the focus to the panel when a dialog goes.
    if (m_before && m_before->isVisible() && !m_before->isMinimized() && QApplication::activeModalWidget() == nullptr)
        m_before->activateWindow();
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
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const auto& now = runningDialogs();
        // The loop walks a copy because a cancel may change the live list. A pointer is looked up
        // there before it is used, since its run may be gone already.
        if (std::find(now.begin(), now.end(), *it) != now.end() && (*it)->m_cancel)
            (*it)->m_cancel();
    }
}

void DialogRun::afterAll(QObject* context, std::function<void()> action)
{
    waitingForDialogs().emplace_back(context, std::move(action));
    // Even with no dialog running the action waits for the event loop and never runs inside this
    // call.
    if (!any())
        runWaitingSoon();
}

#include "platform/DesktopWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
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
        return false;
    }

private:
    bool m_onTop;
};

} // namespace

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
    window->show();
    window->raise();
    window->activateWindow();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <functional>
#include <string>

class QObject;
class QRect;
class QWidget;

/**
 * Keeps a top-level window off the task bar and the pager, and on top when
 * asked, before every show (X11 drops the state when a window is hidden).
 * Elsewhere the Qt window flags alone are used.
 */
void keepOffTaskbar(QWidget* window, bool onTop);

/** True when the program talks Wayland itself (Qt's wayland platform), not X11 through XWayland. */
bool nativeWayland();

/** True when the program's X server is XWayland: an X11 window manager is not the one that places windows. */
bool underXWayland();

/**
 * The token a launcher gave this process to bring a window to the front
 * (XDG_ACTIVATION_TOKEN under Wayland, DESKTOP_STARTUP_ID under X11); empty
 * when it gave none.
 */
std::string launcherActivationToken();

/**
 * A token handed over by a later copy: the next activation of one of our
 * windows presents it, where the desktop wants one (Wayland). Empty: nothing.
 */
void useActivationToken(const std::string& token);

/**
 * A notice that never takes the keyboard and is never framed, placed or
 * raised by the window manager where that one would not honour its place:
 * under XWayland it bypasses the window manager (the compositor then keeps
 * it where it asks and above the other windows).
 */
void makeNotice(QWidget* window);

/**
 * Gives a window kept off the task bar an entry there after all (entry true),
 * or takes it away again: with no tray to live in, the main window must be
 * found somewhere. Takes effect at once, also on a shown window.
 */
void setTaskbarEntry(QWidget* window, bool entry);

/**
 * Makes a window visible and brings it to the front; a visible one only comes
 * to the front, a minimized one comes back in its normal state.
 */
void showInFront(QWidget* window);

/**
 * Places a top-level window so that its frame, title bar included, is centred
 * in area. Before the first show the frame is not known yet: the window is
 * placed by the frame of our windows shown before, and once the window
 * manager has framed it, placed again should its frame differ.
 */
void centreByFrame(QWidget* window, const QRect& area);

/**
 * A dialog is never left minimized: a minimized dialog would leave nothing on
 * screen while it waits. Asks for no minimize button, and should the window
 * manager minimize it anyway, brings it straight back.
 */
void keepRestored(QWidget* dialog);

/**
 * Makes dialog modal to its owner only (the owner's window and nothing else),
 * so that the tray icon, its menu and the other windows go on working.
 */
void makeWindowModal(QWidget* dialog);

/**
 * A dialog of ours running its own event loop. While one runs, the windows
 * whose code waits on it must not be destroyed: the program's end first ends
 * every dialog as a cancel and comes back once the last loop has returned.
 * When it ends, the window of ours that was active when it began is active
 * again (a window manager may give the focus to another program instead).
 */
class DialogRun final {
public:
    /** cancel ends this dialog as if the user had cancelled it. */
    explicit DialogRun(std::function<void()> cancel);
    ~DialogRun();
    DialogRun(const DialogRun&) = delete;
    DialogRun& operator=(const DialogRun&) = delete;

    /** True while any dialog of ours runs. */
    static bool any();
    /** Ends every running dialog as a cancel, the innermost first. */
    static void cancelAll();
    /**
     * Runs action from the event loop once no dialog runs any more (soon, when
     * none runs now); dropped when context is destroyed first.
     */
    static void afterAll(QObject* context, std::function<void()> action);

private:
    std::function<void()> m_cancel;
    QPointer<QWidget> m_before;
};

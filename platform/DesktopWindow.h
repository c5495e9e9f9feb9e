#pragma once

class QWidget;

/**
 * Keeps a top-level window off the task bar and the pager, and on top when
 * asked, before every show (X11 drops the state when a window is hidden).
 * Elsewhere the Qt window flags alone are used.
 */
void keepOffTaskbar(QWidget* window, bool onTop);

/** Makes a window visible and brings it to the front; a visible one only comes to the front. */
void showInFront(QWidget* window);

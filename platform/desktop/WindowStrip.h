// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/ServerSteps.h"

#include <QRect>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class QWidget;

/**
 * Shows a top-level window as a strip of itself: its top rows, placed
 * anywhere, while the widget keeps a fixed size. On X11 the strip is the X
 * window's own geometry, changed by one request; the widget is neither
 * resized nor repainted, and the X server fills what comes into view from a
 * copy of the window's drawing. Elsewhere the widget itself takes the strip's
 * geometry.
 */
class WindowStrip final {
public:
    explicit WindowStrip(QWidget* window);
    ~WindowStrip();
    WindowStrip(const WindowStrip&) = delete;
    WindowStrip& operator=(const WindowStrip&) = delete;

    /**
     * Shows strip, the top strip.height() rows of the window; whole is where
     * the window stands once the strip is all of it, and its size the
     * widget's from now on. strip lies at whole's left, as wide, at most as
     * high.
     */
    void place(const QRect& strip, const QRect& whole);

    /**
     * Has the X server itself show strips one after another, the first
     * stepMs from now and each next one stepMs later, so that this process
     * wakes for none of them; whole as for place(). False where that cannot
     * be (not X11, the window hidden, no server clock): nothing is changed and
     * the caller steps the strip itself.
     */
    bool schedule(const std::vector<QRect>& strips, const QRect& whole, int stepMs);

    /**
     * Ends a schedule under way where the X server got to: how many of its
     * strips were shown (by the window's height, or else by the clock); none
     * if no schedule ran. The next place() sends its strip in any case.
     */
    std::optional<int> endSchedule();


    /**
     * Learns, once the window is made, what the first strip would ask of the
     * X server, and takes the copy of the window's drawing at its present size.
     */
    void prepare();

    /** The window is about to be shown: the X server fills it from a copy of its drawing. */
    void beforeShow();

    /** The window was shown: Qt gave the X window the place it has for it. */
    void shownAnew() { m_shown = QRect(); }

    /** The window's drawing changed: the copy the X server fills from is taken anew. */
    void contentChanged() { m_copyStale = true; }

    /** Hands the window back to Qt before it is hidden; the strip stays as it is. */
    void release();

    /** True while the window shows less of itself than the widget's size (X11 only). */
    bool isStripped() const { return m_stripped; }

private:
    class Filter;
    class ExposeFilter;
    // What the window asks for while a strip: everything Qt asked for; no
    // exposures (the X server fills the window from the copy); nor notices of
    // its geometry.
    enum class Quiet { None, NoDrawing, Full };
    bool quiet(Quiet level);
    /** Follows the X window Qt made; false where the strip is the widget's own geometry. */
    bool takeOver();
    bool learnWindow();
    bool makeCopy();
    bool connectSteps();
    QWidget* m_window;
    Filter* m_filter = nullptr;
    // What the X window was last given, so that an unchanged step sends nothing.
    QRect m_shown;
    bool m_stripped = false;
    bool m_copyStale = true;
    // The events Qt asked for on the X window, and whether they are off now.
    uint32_t m_window_id = 0;
    uint32_t m_qtEvents = 0;
    bool m_qtEventsKnown = false;
    uint8_t m_depth = 0;
    Quiet m_quiet = Quiet::None;
    // The copy of the drawing the X server fills from, kept until it changes.
    uint32_t m_background = 0;
    ServerSteps m_steps;
    std::unique_ptr<ExposeFilter> m_exposeFilter;
    const QObject* m_exposeWatched = nullptr;
};

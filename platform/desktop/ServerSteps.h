// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <cstdint>
#include <optional>
#include <vector>

struct xcb_connection_t;

/** Gives window on connection the place and size of rect, in one request. */
void configureWindow(xcb_connection_t* connection, uint32_t window, const QRect& rect);

/**
 * Geometry steps of one X window that the X server itself carries out, one
 * every so many milliseconds by its own clock (the SYNC extension's server
 * time), so that the program sleeps through them. The steps go on a
 * connection of their own, which the X server holds back at each step until
 * it is due; the window's own connection, Qt's, goes on meanwhile.
 */
class ServerSteps final {
public:
    ServerSteps() = default;
    ~ServerSteps();
    ServerSteps(const ServerSteps&) = delete;
    ServerSteps& operator=(const ServerSteps&) = delete;

    /**
     * Connects to the X server of qt (the window's own connection), whose
     * display is named display, for window; kept for the steps that follow.
     * False where the server has no clock to go by.
     */
    bool connect(xcb_connection_t* qt, const char* display, uint32_t window);

    /** Sends strips, the first stepMs from now, each next one stepMs later; false where it cannot. */
    bool start(const std::vector<QRect>& strips, int stepMs);

    /** Steps were sent and not yet ended. */
    bool running() const { return m_done != 0; }

    struct Ended {
        int shown = 0;        // how many of the steps the window shows
        bool all = false;     // every step ran: the window stands at the last
    };

    /**
     * Ends the steps under way: where they ran to their end, as known by a
     * reply after the last one; else the connection is closed from qt's, so
     * that no step still held back comes after, and the step shown is found
     * by the window's height (or else by the clock). None if none ran.
     */
    std::optional<Ended> end(xcb_connection_t* qt);

    /** The last strip of the steps sent last. */
    QRect last() const { return m_last; }

private:
    void disconnect();

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_window = 0;
    // A resource of the connection, by which Qt's connection closes it.
    uint32_t m_own = 0;
    uint32_t m_clock = 0;
    // The steps under way: their heights, their last strip, when they started,
    // and the reply that comes once they are done (0: none under way).
    std::vector<int> m_heights;
    QRect m_last;
    int m_stepMs = 0;
    QElapsedTimer m_started;
    unsigned int m_done = 0;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/ServerSteps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <xcb/sync.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace {

// The X server's clock of milliseconds, the SYNC extension's "SERVERTIME"
// counter: 0 where there is none. The list is read once: its ids stay the
// same as long as the server runs.
xcb_sync_counter_t serverClock(xcb_connection_t* connection)
{
    static xcb_sync_counter_t counter = 0;
    static bool looked = false;
    if (looked)
        return counter;
    looked = true;
    const xcb_query_extension_reply_t* sync = xcb_get_extension_data(connection, &xcb_sync_id);
    if (!sync || !sync->present)
        return 0;
    xcb_sync_list_system_counters_reply_t* list
        = xcb_sync_list_system_counters_reply(connection, xcb_sync_list_system_counters(connection), nullptr);
    if (!list)
        return 0;
    // Read by hand: each entry is a counter, its resolution, a name's length
    // and the name, padded to 4 bytes, which libxcb's iterator misreads.
    const auto* entry = reinterpret_cast<const uint8_t*>(list + 1);
    const uint8_t* end = entry + size_t(list->length) * 4;
    for (uint32_t i = 0; i < list->counters_len && entry + 14 <= end; ++i) {
        uint32_t id = 0;
        uint16_t length = 0;
        std::memcpy(&id, entry, 4);
        std::memcpy(&length, entry + 12, 2);
        if (entry + 14 + length > end)
            break;
        if (length == 10 && std::memcmp(entry + 14, "SERVERTIME", 10) == 0)
            counter = id;
        entry += (14 + size_t(length) + 3) & ~size_t(3);
    }
    free(list);
    return counter;
}

int64_t fromSync(xcb_sync_int64_t value)
{
    return int64_t(uint64_t(uint32_t(value.hi)) << 32 | value.lo);
}

xcb_sync_int64_t toSync(int64_t value)
{
    return {int32_t(value >> 32), uint32_t(value)};
}

} // namespace

void configureWindow(xcb_connection_t* connection, uint32_t window, const QRect& rect)
{
    const uint32_t values[] = {uint32_t(rect.x()), uint32_t(rect.y()), uint32_t(rect.width()), uint32_t(rect.height())};
    xcb_configure_window(connection, xcb_window_t(window),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
}

ServerSteps::~ServerSteps()
{
    disconnect();
}

void ServerSteps::disconnect()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
    m_done = 0;
}

bool ServerSteps::connect(xcb_connection_t* qt, const char* display, uint32_t window)
{
    if (m_connection && window == m_window)
        return true;
    disconnect();
    m_clock = serverClock(qt);
    if (!m_clock || !display)
        return false;
    m_connection = xcb_connect(display, nullptr);
    const xcb_query_extension_reply_t* sync
        = xcb_connection_has_error(m_connection) ? nullptr : xcb_get_extension_data(m_connection, &xcb_sync_id);
    if (!sync || !sync->present) {
        disconnect();
        return false;
    }
    xcb_discard_reply(m_connection,
                      xcb_sync_initialize(m_connection, XCB_SYNC_MAJOR_VERSION, XCB_SYNC_MINOR_VERSION).sequence);
    m_window = window;
    m_own = xcb_generate_id(m_connection);
    xcb_create_gc(m_connection, m_own, xcb_window_t(window), 0, nullptr);
    xcb_flush(m_connection);
    return true;
}

bool ServerSteps::start(const std::vector<QRect>& strips, int stepMs)
{
    if (!m_connection || running() || strips.empty())
        return false;
    // What the X server said of steps before (a window gone meanwhile) is of no use now.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_connection))
        free(event);
    // Read on the same connection, the clock also tells that the resource
    // exists, so that an early end finds it.
    xcb_sync_query_counter_reply_t* now
        = xcb_sync_query_counter_reply(m_connection, xcb_sync_query_counter(m_connection, m_clock), nullptr);
    if (!now) {
        disconnect();
        return false;
    }
    int64_t due = fromSync(now->counter_value);
    free(now);
    m_started.start();
    m_stepMs = stepMs;
    m_heights.clear();
    for (const QRect& strip : strips) {
        due += stepMs;
        xcb_sync_waitcondition_t wait {};
        wait.trigger.counter = m_clock;
        wait.trigger.wait_type = XCB_SYNC_VALUETYPE_ABSOLUTE;
        wait.trigger.wait_value = toSync(due);
        wait.trigger.test_type = XCB_SYNC_TESTTYPE_POSITIVE_COMPARISON;
        // No notice of the clock's passing is wanted.
        wait.event_threshold = toSync(std::numeric_limits<int64_t>::max());
        xcb_sync_await(m_connection, 1, &wait);
        configureWindow(m_connection, m_window, strip);
        m_heights.push_back(strip.height());
    }
    m_done = xcb_get_input_focus(m_connection).sequence;
    if (xcb_flush(m_connection) <= 0) {
        disconnect();
        return false;
    }
    m_last = strips.back();
    return true;
}

std::optional<ServerSteps::Ended> ServerSteps::end(xcb_connection_t* qt)
{
    if (!running())
        return std::nullopt;
    const auto all = int(m_heights.size());
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(m_connection, std::exchange(m_done, 0u), &reply, &error) && reply) {
        free(reply);
        return Ended {all, true};
    }
    free(error);
    const int byClock = int(std::min<qint64>(m_started.elapsed() / m_stepMs, all));
    if (!qt) {
        disconnect();
        return Ended {byClock, false};
    }
    xcb_kill_client(qt, m_own);
    disconnect();
    // Asked after the close, so the height is the last step the server made.
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(qt, xcb_get_geometry(qt, xcb_window_t(m_window)), nullptr);
    if (!geometry)
        return Ended {byClock, false};
    const int height = geometry->height;
    free(geometry);
    // The steps' heights only grow or only shrink, so a height names its step;
    // before the first step the window still has the height it had.
    for (int step = all; step > 0; --step)
        if (m_heights[size_t(step - 1)] == height)
            return Ended {step, false};
    return Ended {byClock == all ? all : 0, false};
}

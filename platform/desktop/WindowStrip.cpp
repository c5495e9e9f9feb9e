// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/WindowStrip.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>
#include <xcb/xcb.h>

// Qt answers every change of an X window's geometry with several round trips
// to the X server (the frame's extents, the window's place), a new shared
// image for its drawing and a repaint; a strip changed every 50 ms would pay
// them at every step. Here the X window alone changes: for Qt the window keeps
// the place and size it had. While the window is shown as a strip it asks for
// no notices of its geometry nor of what comes into view, so a step costs one
// request and nothing comes back: the X server fills the rows that come into
// view from the window's background, a copy of its drawing.
class WindowStrip::Filter final : public QAbstractNativeEventFilter {
public:
    explicit Filter(WindowStrip* strip)
        : m_strip(strip)
    {
    }

    // What still comes (the window was hidden meanwhile, or a notice was on its
    // way) is ours and must not set Qt's geometry to the strip's.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (!m_strip->m_stripped || type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY)
            return false;
        return reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == m_strip->m_window_id;
    }

private:
    WindowStrip* m_strip;
};

namespace {

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The window's drawing as its background, where the X server's pixels are
// the 32-bit ones QImage::Format_RGB32 holds (depth 24 or 32, least
// significant byte first); elsewhere false, and nothing is set.
bool setBackground(xcb_connection_t* connection, xcb_window_t window, const QImage& drawing)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return false;
    const uint8_t depth = geometry->depth;
    free(geometry);
    bool fits = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && (depth == 24 || depth == 32);
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); fits && format.rem; xcb_format_next(&format))
        if (format.data->depth == depth)
            fits = format.data->bits_per_pixel == 32 && format.data->scanline_pad == 32;
    const uint32_t bytes = uint32_t(drawing.sizeInBytes());
    if (!fits || bytes + 64 > xcb_get_maximum_request_length(connection) * 4)
        return false;
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, depth, pixmap, window, uint16_t(drawing.width()), uint16_t(drawing.height()));
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, pixmap, 0, nullptr);
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(drawing.width()),
                  uint16_t(drawing.height()), 0, 0, 0, depth, bytes, drawing.constBits());
    xcb_free_gc(connection, gc);
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &pixmap);
    // The window holds the pixmap as long as it needs it.
    xcb_free_pixmap(connection, pixmap);
    return true;
}

} // namespace

WindowStrip::WindowStrip(QWidget* window)
    : m_window(window)
{
}

WindowStrip::~WindowStrip()
{
    if (m_filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_filter);
    delete m_filter;
}

bool WindowStrip::quiet(bool on)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || on == m_quiet)
        return on == m_quiet;
    const auto window = xcb_window_t(m_window_id);
    if (on) {
        xcb_get_window_attributes_reply_t* attributes
            = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
        if (!attributes)
            return false;
        m_qtEvents = attributes->your_event_mask;
        free(attributes);
        const QImage drawing = m_window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (!setBackground(connection, window, drawing))
            return false;
        m_copyStale = false;
        const uint32_t events = m_qtEvents & ~uint32_t(XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &events);
    } else {
        const uint32_t none = XCB_BACK_PIXMAP_NONE;
        xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &none);
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &m_qtEvents);
        xcb_flush(connection);
    }
    m_quiet = on;
    return true;
}

void WindowStrip::release()
{
    quiet(false);
}

void WindowStrip::place(const QRect& strip, const QRect& whole)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !m_window->testAttribute(Qt::WA_WState_Created) || m_window->devicePixelRatioF() != 1.0) {
        m_window->setGeometry(strip);
        return;
    }
    if (!m_filter) {
        m_filter = new Filter(this);
        QCoreApplication::instance()->installNativeEventFilter(m_filter);
    }
    const auto id = uint32_t(m_window->winId());
    if (id != m_window_id) {
        // Qt made a new X window (a change of the window's flags).
        m_window_id = id;
        m_quiet = false;
        m_copyStale = true;
        m_shown = QRect();
    }
    // The widget takes whole's size through Qt, and whole's place while hidden
    // or once the strip is all of it; a shown widget of that size keeps its
    // place meanwhile, so that Qt never shows it whole in the middle of a rise.
    const bool all = strip == whole;
    if (m_window->size() != whole.size() || ((!m_window->isVisible() || all) && m_window->geometry() != whole)) {
        quiet(false);
        m_stripped = false;
        m_window->setGeometry(whole);
        m_shown = whole;
        m_copyStale = true;
    }
    m_stripped = !all;
    if (strip != m_shown) {
        m_shown = strip;
        const uint32_t values[] = {uint32_t(strip.x()), uint32_t(strip.y()), uint32_t(strip.width()),
                                   uint32_t(strip.height())};
        xcb_configure_window(connection, xcb_window_t(m_window_id),
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                 | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    }
    // Quiet only while shown: a hidden window must tell Qt of its next map.
    // Once the strip is all of the window, Qt has the window back.
    if (m_stripped && m_window->isVisible()) {
        if (m_copyStale)
            quiet(false);
        quiet(true);
    } else {
        quiet(false);
    }
    xcb_flush(connection);
}

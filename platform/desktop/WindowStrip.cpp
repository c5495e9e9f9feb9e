// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/WindowStrip.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <utility>
#include <xcb/xcb.h>

// The name Xlib gave the display Qt opened; declared here so that Xlib's
// macros stay out of Qt's way.
extern "C" char* XDisplayString(Display* display);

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

// While the X server fills the window from the copy, Qt's own drawing for an
// exposure (Qt makes one of the map) would only repeat it.
class WindowStrip::ExposeFilter final : public QObject {
public:
    explicit ExposeFilter(WindowStrip* strip)
        : m_strip(strip)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Expose || m_strip->m_quiet == Quiet::None)
            return false;
        // As Qt's handling would, short of drawing.
        m_strip->m_window->setAttribute(Qt::WA_Mapped);
        return true;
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

// A copy of the window's drawing to fill it from, where the X server's pixels
// are the 32-bit ones QImage::Format_RGB32 holds (depth 24 or 32, least
// significant byte first); elsewhere none (0).
xcb_pixmap_t makeBackground(xcb_connection_t* connection, xcb_window_t window, uint8_t depth, const QImage& drawing)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    bool fits = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && (depth == 24 || depth == 32);
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); fits && format.rem; xcb_format_next(&format))
        if (format.data->depth == depth)
            fits = format.data->bits_per_pixel == 32 && format.data->scanline_pad == 32;
    const uint32_t bytes = uint32_t(drawing.sizeInBytes());
    if (!fits || bytes + 64 > xcb_get_maximum_request_length(connection) * 4)
        return 0;
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, depth, pixmap, window, uint16_t(drawing.width()), uint16_t(drawing.height()));
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, pixmap, 0, nullptr);
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(drawing.width()),
                  uint16_t(drawing.height()), 0, 0, 0, depth, bytes, drawing.constBits());
    xcb_free_gc(connection, gc);
    return pixmap;
}

} // namespace

WindowStrip::WindowStrip(QWidget* window)
    : m_window(window)
{
}

WindowStrip::~WindowStrip()
{
    endSchedule();
    if (xcb_connection_t* connection = x11Connection(); connection && m_background)
        xcb_free_pixmap(connection, m_background);
    if (m_filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_filter);
    delete m_filter;
}

bool WindowStrip::quiet(Quiet level)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return level == Quiet::None;
    if (level == m_quiet && (level == Quiet::None || !m_copyStale))
        return true;
    const auto window = xcb_window_t(m_window_id);
    if (level != Quiet::None) {
        if (!learnWindow())
            return false;
        // The copy stays with the X server until the drawing changes.
        if ((m_copyStale || !m_background) && !makeCopy())
            return false;
        xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &m_background);
        uint32_t events = m_qtEvents & ~uint32_t(XCB_EVENT_MASK_EXPOSURE);
        if (level == Quiet::Full)
            events &= ~uint32_t(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &events);
    } else {
        const uint32_t none = XCB_BACK_PIXMAP_NONE;
        xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &none);
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &m_qtEvents);
        xcb_flush(connection);
    }
    m_quiet = level;
    return true;
}

bool WindowStrip::makeCopy()
{
    xcb_connection_t* connection = x11Connection();
    if (m_background)
        xcb_free_pixmap(connection, m_background);
    QImage drawing(m_window->size(), QImage::Format_RGB32);
    m_window->render(&drawing);
    m_background = makeBackground(connection, xcb_window_t(m_window_id), m_depth, drawing);
    m_copyStale = !m_background;
    return m_background != 0;
}

void WindowStrip::beforeShow()
{
    // Qt then draws nothing for the show: the X server fills the window from
    // the copy, and Qt still learns of the map.
    if (!m_window->isVisible() && takeOver())
        quiet(Quiet::NoDrawing);
}

bool WindowStrip::learnWindow()
{
    // Qt sets a window's events once, when it makes the window; its depth never changes.
    if (m_qtEventsKnown)
        return true;
    xcb_connection_t* connection = x11Connection();
    const auto window = xcb_window_t(m_window_id);
    const xcb_get_window_attributes_cookie_t asked = xcb_get_window_attributes(connection, window);
    const xcb_get_geometry_cookie_t geometryAsked = xcb_get_geometry(connection, window);
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(connection, asked, nullptr);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, geometryAsked, nullptr);
    if (attributes && geometry) {
        m_qtEvents = attributes->your_event_mask;
        m_depth = geometry->depth;
        m_qtEventsKnown = true;
    }
    free(attributes);
    free(geometry);
    return m_qtEventsKnown;
}

void WindowStrip::prepare()
{
    if (takeOver() && learnWindow() && makeCopy())
        connectSteps();
}

bool WindowStrip::connectSteps()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->display() && m_steps.connect(x11->connection(), XDisplayString(x11->display()), m_window_id);
}

void WindowStrip::release()
{
    quiet(Quiet::None);
}

bool WindowStrip::takeOver()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !m_window->testAttribute(Qt::WA_WState_Created) || m_window->devicePixelRatioF() != 1.0)
        return false;
    if (!m_filter) {
        m_filter = new Filter(this);
        QCoreApplication::instance()->installNativeEventFilter(m_filter);
    }
    if (QWindow* handle = m_window->windowHandle(); handle && handle != m_exposeWatched) {
        if (!m_exposeFilter)
            m_exposeFilter = std::make_unique<ExposeFilter>(this);
        handle->installEventFilter(m_exposeFilter.get());
        m_exposeWatched = handle;
    }
    const auto id = uint32_t(m_window->winId());
    if (id != m_window_id) {
        // Qt made a new X window (a change of the window's flags).
        endSchedule();
        if (m_background)
            xcb_free_pixmap(x11Connection(), m_background);
        m_background = 0;
        m_qtEventsKnown = false;
        m_window_id = id;
        m_quiet = Quiet::None;
        m_copyStale = true;
        m_shown = QRect();
    }
    return true;
}

void WindowStrip::place(const QRect& strip, const QRect& whole)
{
    if (!takeOver()) {
        m_window->setGeometry(strip);
        return;
    }
    xcb_connection_t* connection = x11Connection();
    // A step of ours comes after any the X server still holds back.
    endSchedule();
    // The widget takes whole's size through Qt, and whole's place while hidden
    // or once the strip is all of it; a shown widget of that size keeps its
    // place meanwhile, so that Qt never shows it whole in the middle of a rise.
    const bool all = strip == whole;
    if (m_window->size() != whole.size() || ((!m_window->isVisible() || all) && m_window->geometry() != whole)) {
        quiet(Quiet::None);
        m_stripped = false;
        // Only a new size changes the drawing.
        m_copyStale = m_copyStale || m_window->size() != whole.size();
        m_window->setGeometry(whole);
        m_shown = whole;
    }
    m_stripped = !all;
    if (strip != m_shown) {
        m_shown = strip;
        configureWindow(connection, m_window_id, strip);
    }
    // Quiet only while shown: a hidden window must tell Qt of its next map.
    // Once the strip is all of the window, Qt has the window back.
    quiet(m_stripped && m_window->isVisible() ? Quiet::Full : Quiet::None);
    xcb_flush(connection);
}

bool WindowStrip::schedule(const std::vector<QRect>& strips, const QRect& whole, int stepMs)
{
    endSchedule();
    if (strips.empty() || !m_window->isVisible() || m_window->size() != whole.size() || !takeOver())
        return false;
    // The steps must not show what lay under the window: quiet, as a strip is.
    m_stripped = true;
    if (!quiet(Quiet::Full) || !connectSteps() || !m_steps.start(strips, stepMs))
        return false;
    // A strip shows until the steps end, whatever the last: a notice of an
    // early step must not reach Qt meanwhile.
    m_shown = QRect();
    return true;
}

std::optional<int> WindowStrip::endSchedule()
{
    const std::optional<ServerSteps::Ended> ended = m_steps.end(x11Connection());
    if (!ended)
        return std::nullopt;
    m_shown = ended->all ? m_steps.last() : QRect();
    return ended->shown;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/WindowDrag.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

namespace {

// A press alone never moves the window: the drag starts once the pointer has
// moved with the left button held. Handing a bare press to the window manager
// leaves the window glued to the pointer when the release comes first.
class DragFilter final : public QObject {
public:
    explicit DragFilter(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                return false;
            m_pressed = true;
            m_manual = false;
            m_pressAt = mouse->globalPosition().toPoint();
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!(mouse->buttons() & Qt::LeftButton)) {
                m_pressed = m_manual = false;
                return false;
            }
            const QPoint at = mouse->globalPosition().toPoint();
            if (m_manual) {
                m_window->move(at - m_offset);
                return true;
            }
            if (!m_pressed || (at - m_pressAt).manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
                return m_pressed;
            m_pressed = false;
            QWindow* handle = m_window->windowHandle();
            // A window the window manager does not manage cannot be moved by it.
            const bool managed = !(m_window->windowFlags() & Qt::X11BypassWindowManagerHint);
            if (managed && handle && handle->startSystemMove())
                return true;
            // No window manager move here: we follow the pointer ourselves.
            m_manual = true;
            m_offset = m_pressAt - m_window->frameGeometry().topLeft();
            m_window->move(at - m_offset);
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                m_pressed = m_manual = false;
            return false;
        default:
            return false;
        }
    }

private:
    QWidget* m_window;
    QPoint m_pressAt;
    QPoint m_offset;
    bool m_pressed = false;
    bool m_manual = false;
};

} // namespace

void enableWindowDrag(QWidget* window, std::initializer_list<QWidget*> handles)
{
    auto* filter = new DragFilter(window);
    window->installEventFilter(filter);
    for (QWidget* handle : handles)
        handle->installEventFilter(filter);
}

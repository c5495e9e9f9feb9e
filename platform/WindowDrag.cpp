/*
 * Lets a frameless area act as a title bar: one event filter, shared by the window and its handle
 * widgets, turns a left press into a window move. The window system is asked to do the move first;
 * if it declines, the filter follows the pointer itself until a button is released.
 */
#include "platform/WindowDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {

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
            QWindow* handle = m_window->windowHandle();
            m_manual = !(handle && handle->startSystemMove());
            // The pointer's distance from the frame corner stays constant: pressed at (500,300)
            // with the frame at (420,280) it is (80,20), so a pointer at (510,300) moves the
            // window to (430,280).
            m_offset = mouse->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove:
            if (m_manual && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
                m_window->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_offset);
                return true;
            }
            return false;
        case QEvent::MouseButtonRelease:
            m_manual = false;
            return false;
        default:
            return false;
        }
    }

private:
    QWidget* m_window;
    QPoint m_offset;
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

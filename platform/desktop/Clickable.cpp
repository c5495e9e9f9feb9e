// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/Clickable.h"

#include "platform/desktop/ErrorBox.h"

#include <QMouseEvent>
#include <QWidget>

namespace {

// A link takes its press itself, so that the press never reaches the window
// below it, where it would start a window drag.
class ClickFilter final : public QObject {
public:
    ClickFilter(QWidget* widget, std::function<void()> handler)
        : QObject(widget)
        , m_handler(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
            && type != QEvent::MouseButtonDblClick)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (type != QEvent::MouseButtonRelease) {
            // The second press of a double click arrives as MouseButtonDblClick and counts too, so
            // a double click runs the handler twice.
            m_pressed = true;
            return true;
        }
        auto* widget = static_cast<QWidget*>(watched);
        const bool click = m_pressed && widget->rect().contains(mouse->position().toPoint());
        m_pressed = false;
        if (click)
            guarded(m_handler);
        return true;
    }

private:
    std::function<void()> m_handler;
    bool m_pressed = false;
};

} // namespace

void onLeftClick(QWidget* widget, std::function<void()> handler)
{
    // Other buttons pass the filter; this keeps them from going on to the parent.
    widget->setAttribute(Qt::WA_NoMousePropagation);
    widget->installEventFilter(new ClickFilter(widget, std::move(handler)));
}

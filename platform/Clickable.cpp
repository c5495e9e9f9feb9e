/*
 * Turns a left release inside a widget into a handler call, through an event filter that the
 * widget owns and that is deleted with it.
 */
#include "platform/Clickable.h"

#include "platform/ErrorBox.h"

#include <QMouseEvent>
#include <QWidget>

namespace {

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
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = static_cast<QWidget*>(watched);
        // Qt sends the release to the widget that was pressed even when the pointer has left it,
        // so dragging off before letting go cancels the click.
        if (mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint())) {
            guarded(m_handler);
            return true;
        }
        return false;
    }

private:
    std::function<void()> m_handler;
};

} // namespace

void onLeftClick(QWidget* widget, std::function<void()> handler)
{
    widget->installEventFilter(new ClickFilter(widget, std::move(handler)));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/TrayIcon.h"

#include "platform/desktop/TrayHost.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>

namespace {

std::function<bool()>& availabilityHandler()
{
    static std::function<bool()> handler;
    return handler;
}

std::function<bool()>& hostRuleHandler()
{
    static std::function<bool()> handler;
    return handler;
}

bool askForTray()
{
    return availabilityHandler() ? availabilityHandler()() : QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
    , m_tray(new QSystemTrayIcon(this))
    , m_clickTimer(new QTimer(this))
    , m_trayWatch(new QTimer(this))
{
    // Qt tells nobody when a tray comes or goes (it shows the icon there by
    // itself). While none is there we look every second, for the windows that
    // must stand in for it; while one is, a timer would wake an idle program
    // for nothing: the owner looks again when it matters (checkTray).
    m_available = askForTray();
    m_trayWatch->setInterval(1000);
    connect(m_trayWatch, &QTimer::timeout, this, &TrayIcon::checkTray);
    if (!m_available)
        m_trayWatch->start();
    m_clickTimer->setSingleShot(true);
    connect(m_clickTimer, &QTimer::timeout, this, &TrayIcon::clickTimeUp);
    // For the right button's second press within the double-click time (see eventFilter).
    if (qApp)
        qApp->installEventFilter(this);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            trayActivated();
        else if (reason == QSystemTrayIcon::DoubleClick)
            leftButtonDoubleClicked();
    });
}

void TrayIcon::checkTray()
{
    const bool available = askForTray();
    if (available == m_available)
        return;
    m_available = available;
    if (available)
        m_trayWatch->stop();
    else
        m_trayWatch->start();
    Q_EMIT trayAvailabilityChanged(available);
}

void TrayIcon::setAvailabilityHandler(std::function<bool()> handler)
{
    availabilityHandler() = std::move(handler);
}

void TrayIcon::setHostRuleHandler(std::function<bool()> handler)
{
    hostRuleHandler() = std::move(handler);
}

void TrayIcon::trayActivated()
{
    // Asked at each activation, not once: the host may have been replaced since.
    const bool doubleClickOnly = hostRuleHandler() ? hostRuleHandler()() : TrayHost::activateIsDoubleClick();
    if (doubleClickOnly) {
        leftButtonDoubleClicked();
        return;
    }
    leftButtonPressed();
}

TrayIcon::~TrayIcon()
{
    if (qApp)
        qApp->removeEventFilter(this);
    delete m_menu;
}

void TrayIcon::setIcon(const QIcon& icon)
{
    m_icon = icon;
    m_tray->setIcon(icon);
}

void TrayIcon::setToolTip(const QString& tip)
{
    const QString was = m_toolTip;
    m_toolTip = tip;
    m_tray->setToolTip(tip);
    // Qt gives a new text only to the next tooltip; the one showing follows it
    // here. (A status-notifier host hears of it from Qt itself: NewToolTip.)
    if (tip != was && QToolTip::isVisible() && QToolTip::text() == was)
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QSystemTrayIconSys") && widget->isVisible())
                QToolTip::showText(QCursor::pos(), tip, widget);
}

void TrayIcon::setContextMenu(QMenu* menu)
{
    // The menu belongs to no window: a dialog that is modal to a window of ours
    // blocks that window and those it stands on, never the tray's menu.
    if (menu && menu->parentWidget())
        menu->setParent(nullptr, menu->windowFlags());
    if (m_menu != menu)
        delete m_menu;
    m_menu = menu;
    m_tray->setContextMenu(menu);
}

void TrayIcon::setVisible(bool visible)
{
    m_visible = visible;
    // Without a tray host Qt keeps the wish and shows the icon when one appears.
    m_tray->setVisible(visible);
}

void TrayIcon::leftButtonPressed()
{
    if (m_waitingForRelease)
        return;
    if (m_clickTimer->isActive()) {
        ++m_presses;
        return;
    }
    m_presses = 1;
    m_clickTimer->start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void TrayIcon::leftButtonDoubleClicked()
{
    m_clickTimer->stop();
    m_presses = 0;
    Q_EMIT doubleClicked();
}

void TrayIcon::clickTimeUp()
{
    // Two presses in time that the platform did not call a double click still are one.
    if (m_presses > 1) {
        m_presses = 0;
        Q_EMIT doubleClicked();
        return;
    }
    m_presses = 0;
    if (QGuiApplication::mouseButtons() & Qt::LeftButton) {
        m_waitingForRelease = true;
        return;
    }
    Q_EMIT clicked();
}

void TrayIcon::finishClick()
{
    m_waitingForRelease = false;
    Q_EMIT clicked();
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    // WORKAROUND: on X11 Qt turns a press that follows the last one on the icon
    // within the double-click time into a double click, delivers no press, and
    // opens the menu only on a press: a right-click soon after the menu closed
    // (an item picked by its key, Escape) was lost. It opens the menu too.
    if (event->type() == QEvent::MouseButtonDblClick && m_menu && watched->inherits("QSystemTrayIconSys")
        && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        m_menu->popup(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    }
    if (m_waitingForRelease && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        QTimer::singleShot(0, this, [this] {
            if (m_waitingForRelease)
                finishClick();
        });
    return QObject::eventFilter(watched, event);
}

namespace {

QPixmap bentArrowPixmap(const QColor& colour, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);

    // Drawn on a 16 unit grid, edges on half units so that the outline stays sharp at 16 px.
    QPainterPath arrow;
    arrow.moveTo(1.5, 1.5);
    arrow.lineTo(5.5, 1.5);
    arrow.lineTo(5.5, 8.5);
    arrow.lineTo(9.5, 8.5);
    arrow.lineTo(9.5, 5.5);
    arrow.lineTo(14.5, 10.5);
    arrow.lineTo(9.5, 15.5);
    arrow.lineTo(9.5, 12.5);
    arrow.lineTo(3.5, 12.5);
    arrow.quadTo(1.5, 12.5, 1.5, 10.5);
    arrow.closeSubpath();

    painter.setPen(QPen(colour.darker(170), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(colour);
    painter.drawPath(arrow);
    return pixmap;
}

} // namespace

QIcon bentArrowIcon(const QColor& colour)
{
    QIcon icon;
    icon.addPixmap(bentArrowPixmap(colour, 16));
    icon.addPixmap(bentArrowPixmap(colour, 32));
    return icon;
}

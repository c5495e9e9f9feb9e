// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QObject>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <functional>


class QSystemTrayIcon;
class QTimer;

/**
 * The program's icon in the desktop's tray, with tooltip and menu. It tells
 * a single click from a double click itself: clicked() comes only once the
 * double-click time has passed without a second press (or, if the button is
 * still held then, at its release); a double click gives doubleClicked()
 * alone. The right button opens the menu. Where the tray's host keeps the
 * left click for its menu and activates the icon only on a double click, each
 * activation is a double click at once.
 *
 * Icon, tooltip and visibility are kept whether or not a tray host runs; the
 * icon appears when one starts and again when it restarts.
 */
class TrayIcon final : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    void setIcon(const QIcon& icon);
    QIcon icon() const { return m_icon; }
    void setToolTip(const QString& tip);
    QString toolTip() const { return m_toolTip; }
    /** The menu of the right button; the icon takes it over and deletes it with itself. */
    void setContextMenu(QMenu* menu);
    QMenu* contextMenu() const { return m_menu; }
    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }

    /** True while the desktop has a tray for the icon (a status-notifier host or a system tray). */
    bool trayAvailable() const { return m_available; }
    /**
     * Looks again now. While no tray is there it is looked for every second;
     * while one is, only when the owner calls this (a tray that goes away says nothing).
     */
    void checkTray();

    /**
     * Tests say whether a tray is there (and change it between looks); an empty
     * handler asks the desktop again.
     */
    static void setAvailabilityHandler(std::function<bool()> handler);
    /**
     * Tests say whether the tray's host sends one activation per double click
     * (GNOME's AppIndicator) rather than one per click; an empty handler asks the desktop.
     */
    static void setHostRuleHandler(std::function<bool()> handler);

    /**
     * The tray's own activation (a click as an X11 tray reports it, or a
     * status-notifier Activate): a press of the click / double-click rule, or,
     * where the host sends an activation only for a double click, that double click.
     */
    void trayActivated();

    /** The mouse as the tray reports it; public so that tests can click without a tray. */
    void leftButtonPressed();
    void leftButtonDoubleClicked();

Q_SIGNALS:
    void clicked();
    void doubleClicked();
    /** A tray came or went: the icon shows in it from now on, or nowhere. */
    void trayAvailabilityChanged(bool available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clickTimeUp();
    void finishClick();

    QSystemTrayIcon* m_tray;
    QTimer* m_clickTimer;
    QTimer* m_trayWatch;
    bool m_available = false;
    QIcon m_icon;
    QString m_toolTip;
    QPointer<QMenu> m_menu;
    bool m_visible = false;
    int m_presses = 0;
    bool m_waitingForRelease = false;
};

/** The bent arrow, from the upper left down and then right, at 16 and 32 pixels. */
QIcon bentArrowIcon(const QColor& colour);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/Settings.h"

#include <QIcon>
#include <QObject>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QWidget;
class TrayIcon;

/**
 * The tray icon, its menu and the pictures of the sweep's switch. It only
 * reports what the user picked; the main window decides what that does.
 */
class TrayMenu final : public QObject {
    Q_OBJECT
public:
    /** menuParent: the window that owns the menu (the main window). */
    explicit TrayMenu(QWidget* menuParent);
    ~TrayMenu() override;

    /** What the switch item and the picture say, not whether a sweep runs. */
    bool sweepEnabled() const;
    /** "dis&able" and the green picture while on, "en&able" and the red one while off. */
    void setSweepEnabled(bool enabled);
    /** The icon's tooltip. */
    void setHint(const QString& hint);
    /** True while the desktop has a tray that shows the icon. */
    bool trayAvailable() const;
    /** Looks whether the tray is still there (trayAvailabilityChanged if not). */
    void checkTray();
    /** Whether "sweep &now" and "&undo last sweep" can be picked. */
    void setSweepNowEnabled(bool enabled);
    void setUndoEnabled(bool enabled);
    /** The check marks of the options submenu; they say what is so, not what was picked. */
    void setChoicesChecked(const Options& options);
    void setChoiceChecked(OptionsChoice choice, bool on);
    void setAutostartChecked(bool on);
    /**
     * The icon's menu once more, its items shared, for the main window to pop
     * up where no tray shows the icon. Made at the first call; owned by the
     * main window.
     */
    QMenu* windowMenu();

Q_SIGNALS:
    void mainWindowPicked();
    void logPicked();
    void errorLogPicked();
    void previewPicked();
    void historyPicked();
    void switchPicked();
    void sweepNowPicked();
    void undoPicked();
    void exitPicked();
    /** A choice of the options submenu was picked; on: the check mark it now shows. */
    void choicePicked(OptionsChoice choice, bool on);
    void autostartPicked(bool on);
    void journalPicked();
    /** The options submenu is about to show: its marks can be brought up to date. */
    void optionsShowing();
    /** A single click on the icon, known once the double-click time is up. */
    void iconClicked();
    void iconDoubleClicked();
    /** A tray came or went. */
    void trayAvailabilityChanged(bool available);

private:
    TrayIcon* TrayIconMain = nullptr;
    // The pictures of the switched-on and switched-off states; never shown themselves.
    QIcon TrayIconEnabled;
    QIcon TrayIconDisabled;
    QMenu* PopupMenuTray = nullptr;
    QMenu* m_windowMenu = nullptr;
    QAction* PopupMenuTrayMainWindow = nullptr;
    QAction* PopupMenuTrayLog = nullptr;
    QAction* PopupMenuTrayErrorLog = nullptr;
    QAction* PopupMenuTrayPreview = nullptr;
    QAction* PopupMenuTrayHistory = nullptr;
    QAction* PopupMenuTrayDisableEnable = nullptr;
    QAction* PopupMenuTraySweepNow = nullptr;
    QAction* PopupMenuTrayUndo = nullptr;
    QMenu* PopupMenuTrayOptions = nullptr;
    std::vector<std::pair<OptionsChoice, QAction*>> m_choiceItems; // in menu order
    QAction* PopupMenuTrayAutostart = nullptr;
    QAction* PopupMenuTrayJournal = nullptr;
    QAction* PopupMenuTrayExit = nullptr;
};

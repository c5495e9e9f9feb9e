#pragma once

#include "model/Settings.h"
#include "model/WatchRules.h"

#include <QWidget>
#include <memory>
#include <string>

class QTimer;
namespace Ui {
class TFormMain;
}

/**
 * The settings window and the owner of all state: the rules model, the check
 * timer, the tray icon and its menu, the popup's timer and the sweep.
 * Hidden most of the time; closing it ends the program.
 */
class TFormMain final : public QWidget {
    Q_OBJECT
public:
    /** settingsPath: where the settings file lives, decided once at start-up. */
    explicit TFormMain(std::string settingsPath, QWidget* parent = nullptr);
    ~TFormMain() override;

    const std::string& settingsPath() const { return m_settingsPath; }

    // Settings file
    void LoadSettings();
    void SaveSettings();
    void FillDirectoryCombo();

    // Closing: saves first, then destroys the dialogs and log windows.
    // Throws when the save fails; nothing is destroyed then.
    void FormMain_Close();
    /** The session ends (SIGTERM): save as a normal close does and leave the loop. */
    void sessionEnding();

    void EditIntervalChange();
    void CheckBoxShowMessageClick();
    void CheckBoxShowErrorMessage_Click();
    void LabelCopyright_Click();
    void LabelMailClick();

    // ---- tray (logs/MainTray.cpp) ----
    void PopupMenuTrayMainWindow_Click();
    void PopupMenuTrayLog_Click();
    void PopupMenuTrayErrorLog_Click();
    void PopupMenuTrayDisableEnable_Click();
    void PopupMenuTrayExit_Click();
    /** The tray icon's tooltip (the sweep's count of moved files). */
    void setTrayHint(const std::string& hint);
    // ---- end tray ----

    // ---- sweep and popup (mover/MainSweep.cpp) ----
    void TimerCheck_Timer();
    void ShowMoveMessage();
    void TimerMessage_Timer();
    void OpenTargetFolder();
    void OpenSourceFolder();
    // ---- end sweep and popup ----

    // ---- rule editing (editing/MainEditing.cpp) ----
    void ButtonNewDirectoryClick();
    void ButtonRemoveDirectory_Click();
    void ComboBoxDirectories_Change();
    void ButtonNewExtension_Click();
    void ButtonRemoveExtensionClick();
    void ListViewExtensions_ColumnClick(int column);
    /** Ends an open add-file-type or folder-selection dialog as a cancel (before closing). */
    void endOpenDialogs();
    // ---- end rule editing ----

    // State (all zero, empty or false before construction fills it).
    watchedDirectories directories;
    int interval = 0;
    bool showMessage = false;
    bool showErrorMessage = false;
    int sortColumn = 0;

    QTimer* TimerCheck = nullptr;
    QTimer* TimerMessage = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Options currentOptions() const;
    void applyInterval(int seconds);
    void destroyChildWindows();

    // Each subsystem wires its own controls and members; called once from the constructor.
    void setupTray();
    void setupSweep();
    void setupEditing();

    std::unique_ptr<Ui::TFormMain> ui;
    std::string m_settingsPath;

    // ---- tray members ----
    class TrayIcon* TrayIconMain = nullptr;
    // The pictures of the switched-on and switched-off states; never shown themselves.
    QIcon TrayIconEnabled;
    QIcon TrayIconDisabled;
    class QMenu* PopupMenuTray = nullptr;
    class QAction* PopupMenuTrayMainWindow = nullptr;
    class QAction* PopupMenuTrayLog = nullptr;
    class QAction* PopupMenuTrayErrorLog = nullptr;
    class QAction* PopupMenuTrayDisableEnable = nullptr;
    class QAction* PopupMenuTrayExit = nullptr;
    // ---- end tray members ----

    // ---- sweep members ----
    // ---- end sweep members ----

    // ---- rule editing members ----
    // ---- end rule editing members ----
};

extern TFormMain* FormMain;

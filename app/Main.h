#pragma once

#include "model/Settings.h"
#include "model/WatchRules.h"
#include "mover/Sweep.h"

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
    bool IsFailedSource(const AnsiString& source) const { return m_sweep->IsFailedSource(source); }
    bool MoveOneFile(const AnsiString& source, const AnsiString& target) { return m_sweep->MoveOneFile(source, target); }
    void ShowMoveMessage();
    void TimerMessage_Timer();
    void OpenTargetFolder();
    void OpenSourceFolder();
    // The sweep's state, kept by the sweep itself (see Sweep).
    int movedCount() const { return m_sweep->movedCount(); }
    const AnsiStringVector& failedSources() const { return m_sweep->failedSources(); }
    const AnsiString& targetFolder() const { return m_sweep->targetFolder(); }
    const AnsiString& sourceFolder() const { return m_sweep->sourceFolder(); }
    bool lastWasError() const { return m_sweep->lastWasError(); }
    // ---- end sweep and popup ----

    // ---- rule editing (editing/MainEditing.cpp) ----
    void ButtonNewDirectoryClick();
    void ButtonRemoveDirectory_Click();
    void ComboBoxDirectories_Change();
    void ButtonNewExtension_Click();
    void ButtonRemoveExtensionClick();
    void ListViewExtensions_ColumnClick(int column);
    /**
     * The sort's comparison of two rule rows by the column sortColumn:
     * negative, 0 or positive as row1 sorts before, level with or after row2.
     */
    int ListViewExtensions_Compare(int row1, int row2) const;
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
    std::unique_ptr<SweepReport> m_sweepReport;
    std::unique_ptr<Sweep> m_sweep;
    // ---- end sweep members ----

    // ---- rule editing members ----
    friend class EditingCloseFilter;
    // The text of the selected directory item; empty when none is selected.
    std::string selectedDirectory() const;
    void editingDialogEnded();
    // Handlers of ours waiting on a dialog; a close asked for meanwhile ends the
    // dialog as a cancel and comes once they have returned.
    int m_editingDialogs = 0;
    bool m_closeAfterDialogs = false;
    // ---- end rule editing members ----
};

extern TFormMain* FormMain;

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/Settings.h"
#include "model/WatchRules.h"

#include <QWidget>
#include <exception>
#include <memory>
#include <string>

class FileSystem;
enum class OnClash;
class QTimer;
class RuleEditor;
class SweepController;
class TrayMenu;
namespace Ui {
class TFormMain;
}

/**
 * The settings window and the owner of the program's state: the rules model,
 * the options and the check timer. Its parts, the tray menu, the sweep's worker
 * and the rule editor, are objects it owns; its handlers hand on to them.
 * Hidden most of the time; closing it ends the program.
 */
class TFormMain final : public QWidget {
    Q_OBJECT
public:
    /**
     * settingsPath: where the settings file lives, decided once at start-up;
     * fileSystem: what the sweep moves in (null: the system's).
     */
    explicit TFormMain(std::string settingsPath, QWidget* parent = nullptr, FileSystem* fileSystem = nullptr);
    ~TFormMain() override;

    // Settings file
    void LoadSettings();
    void SaveSettings();
    void FillDirectoryCombo();

    // Closing: ends the dialogs, stops the sweep (a failure of its job is shown
    // and the close goes on), saves, then says it is closing. Throws when the
    // save fails; nothing is said then and every window stays.
    void FormMain_Close();

    void EditIntervalChange();
    void CheckBoxShowMessageClick();
    void CheckBoxShowErrorMessage_Click();
    void LabelCopyright_Click();
    void LabelMailClick();

    // Tray menu and icon
    void PopupMenuTrayMainWindow_Click();
    void PopupMenuTrayLog_Click();
    void PopupMenuTrayErrorLog_Click();
    void PopupMenuTrayHistory_Click();
    /** Shows the preview and asks the worker for what the next sweep would do. */
    void PopupMenuTrayPreview_Click();
    /** Asks the worker for a new preview; false while a job runs. */
    bool refreshPreview();
    void PopupMenuTrayDisableEnable_Click();
    /** One sweep at once, as a tick would run it; the switch and the timer stay as they are. */
    void PopupMenuTraySweepNow_Click();
    /**
     * Takes back the last sweep that moved anything; switches the sweep off
     * first, as a click on the icon does, so that its rules do not take the
     * files again.
     */
    void PopupMenuTrayUndo_Click();
    /**
     * The history window's "put back": takes these recorded moves back as
     * undo does, switching the sweep off first. False, and nothing done,
     * while a sweep or an undo runs.
     */
    bool putBack(const std::vector<qint64>& moves);
    /** Where the history is kept, as "keep a &history" says: beside the journal, or nowhere (this run's memory). */
    std::string historyPath() const;
    /** Hands historyPath() to the sweep's worker and the history window. */
    void applyKeepHistory();
    void PopupMenuTrayExit_Click();
    /** A choice of the options submenu: saved at once; a failed save takes the pick back. */
    void PopupMenuTrayChoice_Click(OptionsChoice choice, bool on);
    /** "start at &login": writes or removes the autostart entry; problems go to the error log. */
    void PopupMenuTrayAutostart_Click(bool on);
    /** "open &journal": the journal in the desktop's program for it; a journal not yet written is said so. */
    void PopupMenuTrayJournal_Click();
    /** The options submenu shows what is so now, also after changes made elsewhere. */
    void PopupMenuTrayOptions_Show();

    // Sweep and popup
    /** Starts a sweep on the worker thread; a tick while one runs is dropped. */
    void TimerCheck_Timer();
    /**
     * Ends a running sweep or undo at once, its copy under way removed, and
     * waits for it; returns its failure for the caller to show or write.
     */
    std::exception_ptr stopSweep();
    /**
     * The session ends: stops a running sweep and saves as a close does, but
     * asks no window. A failed save leaves the old file whole and its reason
     * goes to standard error. The program's exit code: 0, or 1 when the save failed.
     */
    int sessionEnding();
    /** The sweep's worker, whose reports the owner of the windows hands to them. */
    SweepController* sweepController() const { return m_sweep; }
    /** The menu items that need the worker free, and something to undo. */
    void updateSweepItems();

    // Rule editing
    void ButtonNewDirectoryClick();
    void ButtonRemoveDirectory_Click();
    void ComboBoxDirectories_Change();
    void ButtonNewExtension_Click();
    void ButtonRemoveExtensionClick();
    void ListViewExtensions_ColumnClick(int column);

    // State, as the settings file has it once construction has read it.
    watchedDirectories directories;
    /** The three options as the window's controls last set them, and the choices. */
    Options options;

    QTimer* TimerCheck = nullptr;

    /** Centres the window, frame included, on the primary screen at its first show. */
    void setVisible(bool visible) override;

Q_SIGNALS:
    /** The close has saved: the add-file-type dialog and the logs may go. */
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The steps of construction, in their order.
    void setUpWindow();
    void fitCaptions();
    void connectSettingsControls();
    void setUpTray();
    void setUpWindowMenu();
    void setUpSweep(FileSystem& fileSystem);
    void setUpRuleEditor();
    void showWhereNeeded();
    void applySettingsFile();

    Options currentOptions() const;
    /** The watched directories' paths, as the notices follow them. */
    std::vector<std::string> watchedFolders() const;
    /** What the next sweep does with a taken name, as "keep both on clash" says. */
    OnClash onClash() const;
    void applyInterval(int seconds);
    /** Without a tray the window offers the tray's menu and says whether the sweep is on. */
    void showTrayAccess(bool trayAvailable);
    void updateSweepLine();

    std::unique_ptr<Ui::TFormMain> ui;
    std::string m_settingsPath;
    TrayMenu* m_tray = nullptr;
    SweepController* m_sweep = nullptr;
    RuleEditor* m_editor = nullptr;
    bool m_placed = false;
    bool m_exiting = false; // "e&xit" closes for good, whatever closing does otherwise
};

extern TFormMain* FormMain;

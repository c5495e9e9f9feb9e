// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

class FileSystem;
class HistoryWindow;
class PreviewWindow;
class SweepController;
class Journal;
class TFormErrorLog;
class TFormLog;
class TFormMain;
class TFormMessage;
class TFormNewExtension;

/**
 * The seven windows of a run and their one owner. They are made in the order
 * the program needs them: the main window, the error log, the log, the
 * history, the preview, the add-file-type dialog and the popup, and destroyed
 * in the reverse order. The
 * global names (FormMain, FormLog, ...) point at them without owning them and
 * are nulled as their windows go. Here the sweep's reports are wired to the
 * windows that show them, and both log windows to the journal.
 */
class Windows final {
public:
    enum Which {
        /** The main window's close: the add-file-type dialog, the preview, the history and both logs. */
        Closing,
        /** The end of the run: whichever exist, the last created first. */
        All,
    };

    Windows();
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    /**
     * Creates all seven; a failure part way destroys those made and throws on.
     * fileSystem: what the sweep moves in (null: the system's).
     */
    void create(const std::string& settingsPath, FileSystem* fileSystem = nullptr);
    /**
     * Destroys whichever of the windows named exist, the last created first.
     * The main window goes last and stops a sweep under way as it goes.
     */
    void destroy(Which which);

private:
    void connectWindows();
    void connectLogWindows(SweepController* sweep);
    void connectHistoryWindows(SweepController* sweep);
    void connectPopup(SweepController* sweep);

    // Outlives the windows: their lines reach it as long as they exist.
    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<TFormMain> m_main;
    std::unique_ptr<TFormErrorLog> m_errorLog;
    std::unique_ptr<TFormLog> m_log;
    std::unique_ptr<HistoryWindow> m_history;
    std::unique_ptr<PreviewWindow> m_preview;
    std::unique_ptr<TFormNewExtension> m_newExtension;
    std::unique_ptr<TFormMessage> m_message;
};

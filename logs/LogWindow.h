// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "logs/LogLine.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SaveDialog;
namespace Ui {
class LogWindow;
}

/** What tells the log window and the error-log window apart. */
struct LogWindowLook {
    QString caption;
    /** Centred on all monitors together at the first show, else on the primary screen. */
    bool centreOnDesktop = false;
    /** The lines in the fixed font, else in the window's font. */
    bool fixedFont = false;
    /** Enter presses "ok". */
    bool okIsDefault = false;
    /** Tab order "ok", "clear", "save as..." instead of the reverse. */
    bool okFirstInTabOrder = false;
    QString saveTitle;
    QString saveDefaultSuffix;
};

/**
 * A window that collects time-stamped lines, saves them to a file and clears
 * them. Hidden at start; closing it only hides it, and its lines stay.
 */
class LogWindow : public QWidget {
    Q_OBJECT
public:
    ~LogWindow() override;

    /** Appends the text, time-stamped, as the last line; never shows the window. */
    void AddLine(std::string text);

    /**
     * Appends the texts, time-stamped, in order; never shows the window. The
     * text area is updated once for them all, so that a sweep that logs
     * thousands of moves costs one update, not one per line.
     */
    void AddLines(const std::vector<std::string>& texts);
    /** AddLines for lines that differ only by a name: kept as names, the same text when shown or saved. */
    void AddNamedLines(const NamedLines& lines);

    /**
     * Told of each line as it is added, in the window's text (lines first..end
     * of lines), once per AddLine or AddLines; the lines are the window's own
     * and are only valid during the call.
     */
    using LineListener = std::function<void(const LogLines& lines, size_t first)>;
    void setLineListener(LineListener listener) { m_listener = std::move(listener); }

    void ButtonSave_Click();
    void ButtonClear_Click();
    void ButtonOK_Click();

    /** The content as it is saved: every line followed by CR LF, in 8-bit form. */
    std::string text() const { return m_lines.text(); }
    size_t lineCount() const { return m_lines.size(); }

    void setVisible(bool visible) override;

protected:
    LogWindow(const LogWindowLook& look, QWidget* parent);
    void keyPressEvent(QKeyEvent* event) override;

private:
    void appendLine(const std::string& text);
    void refreshStamp();
    void showPendingLines();

    std::unique_ptr<Ui::LogWindow> ui;
    SaveDialog* SaveDialogLog = nullptr;
    // The memo shows these lines; their bytes are what a save writes, so that a
    // path that is not valid in the locale's encoding is saved as it came.
    LogLines m_lines;
    std::string m_stamp;
    qint64 m_stampSecond = 0;
    bool m_centreOnDesktop;
    bool m_okIsDefault;
    bool m_placed = false;
    LineListener m_listener;
};

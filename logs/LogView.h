// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>
#include <compare>
#include <cstddef>
#include <vector>

class LogLines;
class QTextLayout;

/** A place in the text of a log view: a line and a character (UTF-16) within it. */
struct LogPosition {
    size_t line = 0;
    int column = 0;
    auto operator<=>(const LogPosition&) const = default;
};

/**
 * The read-only text area of a log window: paints only the lines in view, so
 * a million lines cost no more to show than a hundred. Selects and copies any
 * span of characters with the mouse and the keyboard as a read-only text box
 * does; the text reads as every line followed by a line end, so the caret can
 * also stand on the empty line after the last.
 */
class LogView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    /** The lines to show; they belong to the caller and outlive the view. */
    void setLines(const LogLines* lines);
    /** Shows the first count lines and scrolls the last one into view. */
    void showLines(size_t count);
    size_t lineCount() const { return m_count; }
    QString lineText(size_t line) const;

    bool hasSelection() const { return m_anchor != m_caret; }
    LogPosition caret() const { return m_caret; }
    LogPosition anchor() const { return m_anchor; }
    /** Puts the caret at caret, selecting from anchor; both are brought into range. */
    void select(LogPosition anchor, LogPosition caret);
    /** The selected text, a line end ("\n") after every line it runs past. */
    QString selectedText() const;
    /** The text from one place to another, as selectedText gives it. */
    QString textBetween(LogPosition from, LogPosition to) const;
    void selectAll();
    void copy() const;

    /** Where the caret lands for a point of the viewport. */
    LogPosition positionAt(QPoint point) const;
    /** The caret's rectangle in the viewport for a place in view, else empty. */
    QRect caretRect(LogPosition position) const;
    void ensureVisible(LogPosition position);

    /** For screen readers: characters before a place, line ends counted (worked out once the first time). */
    qint64 offsetOf(LogPosition position) const;
    LogPosition positionOf(qint64 offset) const;
    qint64 characterCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int lineHeight() const;
    int visibleLines() const;
    int lineLength(size_t line) const;
    void layOut(QTextLayout& layout, size_t line) const;
    size_t lineAtY(int y) const;
    LogPosition clamped(LogPosition position) const;
    void moveCaret(LogPosition position, bool extend, bool keepColumnX = false);
    LogPosition lineMove(qint64 lines) const;
    /** Where one character or word to either side of the caret is, across line ends. */
    LogPosition stepFromCaret(bool forward, bool word) const;
    int xOf(LogPosition position) const;
    void updateScrollBars();
    void widen(int width);
    void dragTo(QPoint point);
    void notifyAccessibility(LogPosition oldAnchor, LogPosition oldCaret);
    void forgetOffsets();

    const LogLines* m_lines = nullptr;
    size_t m_count = 0;
    // The selection runs from the anchor to the caret; empty when they meet.
    LogPosition m_anchor;
    LogPosition m_caret;
    // Up and Down keep to the column where a horizontal move last left the caret.
    int m_caretX = -1;
    bool m_selecting = false;
    QPoint m_dragPoint;
    QBasicTimer m_dragScroll;
    // A press this soon after a double click, on the same line, selects the line.
    qint64 m_doubleClickTime = 0;
    size_t m_doubleClickLine = 0;
    int m_contentWidth = 0;
    size_t m_measuredLongest = size_t(-1);
    // Where each line starts in characters, worked out only when a screen reader asks.
    mutable std::vector<qint64> m_offsets;
};

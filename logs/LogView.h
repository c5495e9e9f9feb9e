#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>

class LogLines;

/**
 * The read-only text area of a log window: paints only the lines in view, so
 * a million lines cost no more to show than a hundred. Whole lines are
 * selected with the mouse or the keyboard (Shift extends, Ctrl+A takes all)
 * and copied with Ctrl+C or the context menu, joined by line ends.
 */
class LogView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    /** The lines to show; they belong to the caller and outlive the view. */
    void setLines(const LogLines* lines);
    /** Shows the first count lines and scrolls the last one into view. */
    void showLines(size_t count);
    size_t lineCount() const { return m_count; }
    QString lineText(size_t line) const;

    bool hasSelection() const { return m_hasSelection; }
    /** The selected lines, each followed by a line end. */
    QString selectedText() const;
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int lineHeight() const;
    int visibleLines() const;
    size_t lineAt(int y) const;
    void moveCurrent(size_t line, bool extend);
    void ensureVisible(size_t line);
    void updateScrollBars();
    void widen(int width);

    const LogLines* m_lines = nullptr;
    size_t m_count = 0;
    // The selection runs from the anchor to the current line, both included.
    size_t m_anchor = 0;
    size_t m_current = 0;
    bool m_hasSelection = false;
    bool m_selecting = false;
    int m_contentWidth = 0;
    size_t m_measuredLongest = size_t(-1);
};

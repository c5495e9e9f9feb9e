#include "logs/LogView.h"

#include "logs/LogLine.h"
#include "platform/Text.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {
// The space around the text, as a text document leaves it.
constexpr int margin = 4;
} // namespace

LogView::LogView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    updateScrollBars();
}

void LogView::setLines(const LogLines* lines)
{
    m_lines = lines;
    showLines(0);
}

void LogView::showLines(size_t count)
{
    if (count < m_count || count == 0) {
        // Cleared: nothing left to select or to measure.
        m_hasSelection = false;
        m_anchor = m_current = 0;
        m_contentWidth = 0;
        m_measuredLongest = size_t(-1);
    }
    m_count = count;
    updateScrollBars();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

QString LogView::lineText(size_t line) const
{
    return toQString(std::string(m_lines->line(line)));
}

QString LogView::selectedText() const
{
    QString text;
    if (!m_hasSelection)
        return text;
    const size_t first = std::min(m_anchor, m_current), last = std::max(m_anchor, m_current);
    for (size_t line = first; line <= last; ++line) {
        text += lineText(line);
        text += QLatin1Char('\n');
    }
    return text;
}

void LogView::selectAll()
{
    if (m_count == 0)
        return;
    m_anchor = 0;
    m_current = m_count - 1;
    m_hasSelection = true;
    viewport()->update();
}

void LogView::copy() const
{
    if (m_hasSelection)
        QGuiApplication::clipboard()->setText(selectedText());
}

int LogView::lineHeight() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

int LogView::visibleLines() const
{
    return std::max(1, (viewport()->height() - 2 * margin) / lineHeight());
}

size_t LogView::lineAt(int y) const
{
    if (m_count == 0)
        return 0;
    const qint64 line = qint64(verticalScrollBar()->value()) + std::max(0, y - margin) / lineHeight();
    return size_t(std::clamp<qint64>(line, 0, qint64(m_count) - 1));
}

void LogView::updateScrollBars()
{
    // The widest line is measured once it is known; lines in view widen the area as they are painted.
    if (m_lines && m_count > 0 && m_lines->longest() < m_count && m_lines->longest() != m_measuredLongest) {
        m_measuredLongest = m_lines->longest();
        m_contentWidth = std::max(m_contentWidth, fontMetrics().horizontalAdvance(lineText(m_measuredLongest)));
    }
    const int page = visibleLines();
    verticalScrollBar()->setRange(
        0, int(std::min<size_t>(std::max<size_t>(m_count, size_t(page)) - size_t(page), INT_MAX)));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    const int width = viewport()->width() - 2 * margin;
    horizontalScrollBar()->setRange(0, std::max(0, m_contentWidth - width));
    horizontalScrollBar()->setPageStep(std::max(1, width));
    horizontalScrollBar()->setSingleStep(fontMetrics().averageCharWidth() * 2);
}

void LogView::widen(int width)
{
    if (width <= m_contentWidth)
        return;
    m_contentWidth = width;
    horizontalScrollBar()->setRange(0, std::max(0, m_contentWidth - (viewport()->width() - 2 * margin)));
}

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    if (!m_lines || m_count == 0)
        return;
    const int height = lineHeight();
    const int x = margin - horizontalScrollBar()->value();
    const size_t first = size_t(verticalScrollBar()->value());
    const size_t last = std::min(m_count, first + size_t(visibleLines()) + 1);
    const size_t selectedFirst = std::min(m_anchor, m_current), selectedLast = std::max(m_anchor, m_current);
    const QPalette& colours = palette();
    int widest = 0;
    for (size_t line = first; line < last; ++line) {
        const QRect row(0, margin + int(line - first) * height, viewport()->width(), height);
        const QString text = lineText(line);
        const bool selected = m_hasSelection && line >= selectedFirst && line <= selectedLast;
        if (selected)
            painter.fillRect(row, colours.brush(QPalette::Highlight));
        painter.setPen(colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
        // One row per line: a line end inside a file name shows as a blank.
        QRect bounds;
        painter.drawText(QRect(x, row.top(), 1 << 24, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         text, &bounds);
        widest = std::max(widest, bounds.width());
    }
    widen(widest);
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    updateScrollBars();
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_contentWidth = 0;
        m_measuredLongest = size_t(-1);
        updateScrollBars();
    }
}

void LogView::ensureVisible(size_t line)
{
    QScrollBar* bar = verticalScrollBar();
    if (qint64(line) < bar->value())
        bar->setValue(int(line));
    else if (qint64(line) >= qint64(bar->value()) + visibleLines())
        bar->setValue(int(line) - visibleLines() + 1);
}

void LogView::moveCurrent(size_t line, bool extend)
{
    if (m_count == 0)
        return;
    const bool keepAnchor = extend && m_hasSelection;
    m_current = std::min(line, m_count - 1);
    if (!keepAnchor)
        m_anchor = m_current;
    m_hasSelection = true;
    ensureVisible(m_current);
    viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const size_t page = size_t(visibleLines());
    const size_t from = m_hasSelection ? m_current : size_t(verticalScrollBar()->value());
    switch (event->key()) {
    case Qt::Key_Up:
        moveCurrent(from > 0 ? from - 1 : 0, extend);
        return;
    case Qt::Key_Down:
        moveCurrent(m_hasSelection ? from + 1 : from, extend);
        return;
    case Qt::Key_PageUp:
        moveCurrent(from > page ? from - page : 0, extend);
        return;
    case Qt::Key_PageDown:
        moveCurrent(from + page, extend);
        return;
    case Qt::Key_Home:
        moveCurrent(0, extend);
        return;
    case Qt::Key_End:
        moveCurrent(m_count, extend);
        return;
    case Qt::Key_Left:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    default:
        // Enter and the rest go to the window (Enter may press its default button).
        event->ignore();
    }
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_count == 0)
        return;
    m_selecting = true;
    moveCurrent(lineAt(event->position().toPoint().y()), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    const int y = event->position().toPoint().y();
    // Dragging past an edge scrolls a line at a time.
    if (y < 0 && m_current > 0)
        moveCurrent(m_current - 1, true);
    else if (y >= viewport()->height())
        moveCurrent(m_current + 1, true);
    else
        moveCurrent(lineAt(y), true);
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_selecting)
        return;
    m_selecting = false;
    // As in every X11 text area: what the mouse selected can be pasted with the middle button.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (m_hasSelection && clipboard->supportsSelection()
        && std::max(m_anchor, m_current) - std::min(m_anchor, m_current) < 10000)
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"), QKeySequence::Copy, this, [this] { copy(); });
    copyAction->setEnabled(m_hasSelection);
    menu.addSeparator();
    QAction* all = menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, [this] { selectAll(); });
    all->setEnabled(m_count > 0);
    menu.exec(event->globalPos());
}

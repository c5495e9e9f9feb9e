// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/LogView.h"

#include "logs/LogLine.h"
#include "logs/LogViewAccessible.h"
#include "platform/text/Text.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The space around the text, as a text document leaves it.
constexpr int margin = 4;
// A screen reader hears of a cleared window with a placeholder of the removed
// length; past this, a placeholder would cost more memory than the lines did.
constexpr qint64 largestRemovalToAnnounce = qint64(1) << 22;

// The size of a caret step. A binding's direction gives its sign, and extend leaves the anchor
// where it is, so that the same step grows or shrinks the selection.
enum class CaretMove { Char, Word, Line, Page, LineEdge, Document };
struct KeyBinding {
    QKeySequence::StandardKey key;
    CaretMove move;
    int direction;
    bool extend;
};
// The keys a read-only text box answers, by what they do to the caret.
constexpr KeyBinding keyBindings[] = {
    {QKeySequence::MoveToNextChar, CaretMove::Char, 1, false},
    {QKeySequence::MoveToPreviousChar, CaretMove::Char, -1, false},
    {QKeySequence::SelectNextChar, CaretMove::Char, 1, true},
    {QKeySequence::SelectPreviousChar, CaretMove::Char, -1, true},
    {QKeySequence::MoveToNextWord, CaretMove::Word, 1, false},
    {QKeySequence::MoveToPreviousWord, CaretMove::Word, -1, false},
    {QKeySequence::SelectNextWord, CaretMove::Word, 1, true},
    {QKeySequence::SelectPreviousWord, CaretMove::Word, -1, true},
    {QKeySequence::MoveToNextLine, CaretMove::Line, 1, false},
    {QKeySequence::MoveToPreviousLine, CaretMove::Line, -1, false},
    {QKeySequence::SelectNextLine, CaretMove::Line, 1, true},
    {QKeySequence::SelectPreviousLine, CaretMove::Line, -1, true},
    {QKeySequence::MoveToNextPage, CaretMove::Page, 1, false},
    {QKeySequence::MoveToPreviousPage, CaretMove::Page, -1, false},
    {QKeySequence::SelectNextPage, CaretMove::Page, 1, true},
    {QKeySequence::SelectPreviousPage, CaretMove::Page, -1, true},
    {QKeySequence::MoveToStartOfLine, CaretMove::LineEdge, -1, false},
    {QKeySequence::MoveToEndOfLine, CaretMove::LineEdge, 1, false},
    {QKeySequence::SelectStartOfLine, CaretMove::LineEdge, -1, true},
    {QKeySequence::SelectEndOfLine, CaretMove::LineEdge, 1, true},
    {QKeySequence::MoveToStartOfBlock, CaretMove::LineEdge, -1, false},
    {QKeySequence::MoveToEndOfBlock, CaretMove::LineEdge, 1, false},
    {QKeySequence::SelectStartOfBlock, CaretMove::LineEdge, -1, true},
    {QKeySequence::SelectEndOfBlock, CaretMove::LineEdge, 1, true},
    {QKeySequence::MoveToStartOfDocument, CaretMove::Document, -1, false},
    {QKeySequence::MoveToEndOfDocument, CaretMove::Document, 1, false},
    {QKeySequence::SelectStartOfDocument, CaretMove::Document, -1, true},
    {QKeySequence::SelectEndOfDocument, CaretMove::Document, 1, true},
};

} // namespace

LogView::LogView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    // A static's initialiser runs once, so the first view installs the factory and later views do
    // not add it again.
    static const bool accessible = [] {
        QAccessible::installFactory(logViewAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    updateScrollBars();
}

LogView::~LogView() = default;

// Keeps a pointer, not a copy: the lines must stay alive while they are shown. The count goes to 0
// first, so no caret, selection or offset from the former lines is used on the new ones; showLines
// then says how many to show.
void LogView::setLines(const LogLines* lines)
{
    m_lines = lines;
    showLines(0);
}

// Shows the first count lines. A smaller count, or 0, is taken as a clear; a larger one means
// lines were added at the end, and what was known of the earlier ones still holds.
void LogView::showLines(size_t count)
{
    // notifyAccessibility compares these with the new ends once everything has moved.
    const LogPosition oldAnchor = m_anchor, oldCaret = m_caret;
    const size_t oldCount = m_count;
    if (count < m_count || count == 0) {
        // Cleared: nothing left to select or to measure.
        if (QAccessible::isActive() && oldCount > 0 && m_offsets.size() > oldCount) {
            // The total length, line ends included, comes from the cached offsets because the
            // lines themselves may already be gone. The size check above skips this when the cache
            // was never filled that far.
            const qint64 removed = m_offsets[oldCount];
            if (removed <= largestRemovalToAnnounce) {
                QAccessibleTextRemoveEvent event(this, 0, QString(removed, QLatin1Char(' ')));
                QAccessible::updateAccessibility(&event);
            }
        }
        m_anchor = m_caret = {};
        m_contentWidth = 0;
        // No line has this index, so the longest line is measured again even when its index is the
        // same as before the clear.
        m_measuredLongest = size_t(-1);
        forgetOffsets();
    } else if (!hasSelection() && !m_selecting) {
        // As in a text box that a line is added to, the caret goes to the end.
        m_anchor = m_caret = {count, 0};
    }
    // Set before the calls below, which clamp positions and size the scroll range by it.
    m_count = count;
    updateScrollBars();
    // A user dragging a selection keeps the lines under the mouse.
    if (!m_selecting)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
    if (QAccessible::isActive() && count > oldCount) {
        QAccessibleTextInsertEvent event(this, accessibleOffset(offsetOf({oldCount, 0})),
                                         textBetween({oldCount, 0}, {count, 0}));
        QAccessible::updateAccessibility(&event);
    }
    // Comes after the inserted text, so that the caret's new offset lies within the text already
    // announced.
    notifyAccessibility(oldAnchor, oldCaret);
}

// Converted anew at each call. Columns count the UTF-16 units of this string, not the bytes that
// LogLines holds.
QString LogView::lineText(size_t line) const
{
    return toQString(m_lines->line(line));
}

int LogView::lineLength(size_t line) const
{
    return line < m_count ? int(lineText(line).size()) : 0;
}

// Makes any position a valid one. With 3 lines, {7, 5} becomes {3, 0}, the empty row after the
// last line; on a line of 20 units, {1, 99} becomes {1, 20}.
LogPosition LogView::clamped(LogPosition position) const
{
    if (position.line >= m_count)
        return {m_count, 0};
    position.column = std::clamp(position.column, 0, lineLength(position.line));
    return position;
}

// The anchor may lie after the caret and is kept so: later extending moves only the caret end.
void LogView::select(LogPosition anchor, LogPosition caret)
{
    const LogPosition oldAnchor = m_anchor, oldCaret = m_caret;
    m_anchor = clamped(anchor);
    m_caret = clamped(caret);
    // A negative x means none is remembered; the next move up or down measures it from the caret's
    // new place.
    m_caretX = -1;
    ensureVisible(m_caret);
    viewport()->update();
    notifyAccessibility(oldAnchor, oldCaret);
}

// Takes its ends in either order. Lines are joined by a single LF, unlike the CR LF of a save,
// which matches the one unit that offsetOf counts for each line end.
QString LogView::textBetween(LogPosition from, LogPosition to) const
{
    if (to < from)
        std::swap(from, to);
    from = clamped(from);
    to = clamped(to);
    QString text;
    // to.line may be m_count, the row without text, so the loop needs its second bound; the line
    // before it still gets its LF.
    for (size_t line = from.line; line <= to.line && line < m_count; ++line) {
        const QString whole = lineText(line);
        const int start = line == from.line ? from.column : 0;
        const int end = line == to.line ? to.column : int(whole.size());
        text += QStringView(whole).mid(start, end - start);
        if (line < to.line)
            text += QLatin1Char('\n');
    }
    return text;
}

QString LogView::selectedText() const
{
    return textBetween(m_anchor, m_caret);
}

// Ends on the empty last row, so the last line's end is selected too. Nothing is scrolled: the
// user keeps the lines in view.
void LogView::selectAll()
{
    const LogPosition oldAnchor = m_anchor, oldCaret = m_caret;
    m_anchor = {};
    m_caret = {m_count, 0};
    viewport()->update();
    notifyAccessibility(oldAnchor, oldCaret);
}

void LogView::copy() const
{
    // With nothing selected the clipboard keeps what it had.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::forgetOffsets()
{
    // Clearing alone may keep the allocation, which has an entry for each line measured.
    m_offsets.clear();
    m_offsets.shrink_to_fit();
}

// Entry i of m_offsets is where line i starts in the whole text. Lines of 3 and 5 units give 0, 4,
// 10, so {1, 2} is at 6. Entries are worked out only as far as they are asked for.
qint64 LogView::offsetOf(LogPosition position) const
{
    position = clamped(position);
    if (m_offsets.empty())
        m_offsets.push_back(0);
    // Lines only ever arrive at the end, so what was worked out stays true until a clear.
    m_offsets.reserve(position.line + 1);
    while (m_offsets.size() <= position.line) {
        // The last entry is the start of this line; adding its length and 1 for its line end gives
        // the start of the next.
        const size_t line = m_offsets.size() - 1;
        m_offsets.push_back(m_offsets.back() + lineLength(line) + 1);
    }
    return m_offsets[position.line] + position.column;
}

qint64 LogView::characterCount() const
{
    return offsetOf({m_count, 0});
}

// The inverse of offsetOf, with offsets outside the text brought to its ends.
LogPosition LogView::positionOf(qint64 offset) const
{
    // Needed before the search as well as for the clamp: it fills m_offsets up to entry m_count.
    const qint64 total = characterCount();
    offset = std::clamp<qint64>(offset, 0, total);
    const auto next = std::upper_bound(m_offsets.begin(), m_offsets.begin() + qsizetype(m_count) + 1, offset);
    const size_t line = size_t(next - m_offsets.begin()) - 1;
    return clamped({line, accessibleOffset(offset - m_offsets[line])});
}

// At least 1, since other methods divide by it.
int LogView::lineHeight() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

// Counts whole rows only; paintEvent adds one for a row cut by the lower edge. At least 1, so Page
// Up and Page Down move even in a tiny view.
int LogView::visibleLines() const
{
    return std::max(1, (viewport()->height() - 2 * margin) / lineHeight());
}

// Painting, hit testing and caret placing all lay a line out here, so their x positions agree. The
// callers read lineAt(0), so each text, even an empty one, must end up as exactly one unwrapped
// row.
void LogView::layOut(QTextLayout& layout, size_t line) const
{
    layout.setText(line < m_count ? lineText(line) : QString());
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    // A line starts with its time stamp: it reads left to right whatever the names hold.
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine row = layout.createLine();
    if (row.isValid()) {
        row.setLineWidth(1 << 20);
        row.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
}

size_t LogView::lineAtY(int y) const
{
    // Rounded down, not towards zero, so that points above the text give negative rows: with a
    // height of 16, y = -30 gives -3. A drag above the view thus reaches lines before the first
    // one shown.
    const qint64 row = qint64(std::floor(double(y - margin) / lineHeight()));
    return size_t(std::clamp<qint64>(qint64(verticalScrollBar()->value()) + row, 0, qint64(m_count)));
}

LogPosition LogView::positionAt(QPoint point) const
{
    const size_t line = lineAtY(point.y());
    if (line >= m_count)
        return {m_count, 0};
    QTextLayout layout;
    layOut(layout, line);
    // Taking off the margin and adding the scroll value turns the view's x into the layout's x.
    return {line, layout.lineAt(0).xToCursor(point.x() - margin + horizontalScrollBar()->value())};
}

// Measured from the line's start, without margin or scrolling; callers add those themselves.
int LogView::xOf(LogPosition position) const
{
    if (position.line >= m_count)
        return 0;
    QTextLayout layout;
    layOut(layout, position.line);
    return int(std::lround(layout.lineAt(0).cursorToX(position.column)));
}

// In viewport coordinates, and empty when the row is out of view. Row visibleLines() still counts,
// as it may be partly visible. Only the row is checked, so x can lie outside the view.
QRect LogView::caretRect(LogPosition position) const
{
    const qint64 row = qint64(position.line) - verticalScrollBar()->value();
    if (row < 0 || row > visibleLines())
        return {};
    return {margin - horizontalScrollBar()->value() + xOf(position), margin + int(row) * lineHeight(), 1,
            lineHeight()};
}

void LogView::updateScrollBars()
{
    // The widest line is measured once it is known; lines in view widen the area as they are painted.
    if (m_lines && m_count > 0 && m_lines->longest() < m_count && m_lines->longest() != m_measuredLongest) {
        m_measuredLongest = m_lines->longest();
        // The line with the most bytes need not be the widest in pixels, so the width only grows
        // here and widen adds what painting finds.
        m_contentWidth = std::max(m_contentWidth, fontMetrics().horizontalAdvance(lineText(m_measuredLongest)));
    }
    // Every line ends with a line end, so an empty line follows the last: the caret's place at the end.
    const int page = visibleLines();
    // The larger of rows and page is taken before subtracting, as these are unsigned: 100 lines
    // with a page of 20 give a maximum of 81, while 5 lines give 0 instead of wrapping round.
    const size_t rows = m_count + 1;
    verticalScrollBar()->setRange(
        0, int(std::min<size_t>(std::max<size_t>(rows, size_t(page)) - size_t(page), INT_MAX)));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    const int width = viewport()->width() - 2 * margin;
    horizontalScrollBar()->setRange(0, std::max(0, m_contentWidth - width));
    horizontalScrollBar()->setPageStep(std::max(1, width));
    horizontalScrollBar()->setSingleStep(fontMetrics().averageCharWidth() * 2);
}

// Only grows the width and touches only the horizontal range, so a short line coming into view
// never makes the bar jump back.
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
    if (!m_lines)
        return;
    const int height = lineHeight();
    const int x = margin - horizontalScrollBar()->value();
    const size_t first = size_t(verticalScrollBar()->value());
    // One row more than fits whole, for the line cut by the lower edge.
    const size_t last = std::min(m_count, first + size_t(visibleLines()) + 1);
    const LogPosition from = std::min(m_anchor, m_caret), to = std::max(m_anchor, m_caret);
    const QPalette& colours = palette();
    QTextLayout::FormatRange selected;
    selected.format.setBackground(colours.brush(QPalette::Highlight));
    selected.format.setForeground(colours.brush(QPalette::HighlightedText));
    const int lineEndWidth = fontMetrics().horizontalAdvance(QLatin1Char(' '));
    const bool showCaret = hasFocus();
    int widest = 0;
    int caretX = 0;
    painter.setPen(colours.color(QPalette::Text));
    for (size_t line = first; line < last; ++line) {
        const int y = margin + int(line - first) * height;
        QTextLayout layout;
        layOut(layout, line);
        const int textWidth = int(std::ceil(layout.lineAt(0).naturalTextWidth()));
        QList<QTextLayout::FormatRange> selections;
        if (hasSelection() && from.line <= line && line <= to.line) {
            selected.start = line == from.line ? from.column : 0;
            // Lines strictly inside the selection are taken whole; only the first and last are cut
            // at a column. One line selected from 3 to 8 gives start 3 and length 5.
            selected.length = (line == to.line ? to.column : int(layout.text().size())) - selected.start;
            if (selected.length > 0)
                selections.append(selected);
            // The selection runs on past this line's end: show its line end as selected.
            if (line < to.line)
                painter.fillRect(QRect(x + textWidth, y, lineEndWidth, height), colours.brush(QPalette::Highlight));
        }
        layout.draw(&painter, QPointF(x, y), selections);
        if (showCaret && line == m_caret.line)
            caretX = int(std::lround(layout.lineAt(0).cursorToX(m_caret.column)));
        widest = std::max(widest, textWidth);
    }
    // Drawn outside the loop because the caret may stand on row m_count, which the loop never
    // visits; caretX is then still 0, the start of that empty row.
    if (showCaret && m_caret.line >= first && m_caret.line <= first + size_t(visibleLines())) {
        const int y = margin + int(m_caret.line - first) * height;
        painter.fillRect(QRect(x + caretX, y, 1, height), colours.brush(QPalette::Text));
    }
    // Leaves room for the mark of a selected line end after the widest line.
    widen(widest + lineEndWidth);
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Read before the range changes. At value 81 of 81 with a page of 20, shrinking to 10 rows
    // raises the maximum to 91; without the step below, the newest lines would drop out of view.
    const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    updateScrollBars();
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The known widths are pixels of the old font. Both fields are reset so that the longest
        // line is measured again and the area can also become narrower.
        m_contentWidth = 0;
        m_measuredLongest = size_t(-1);
        updateScrollBars();
    }
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The caret is painted only with the focus, so it must appear now and, in focusOutEvent,
    // vanish.
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LogView::ensureVisible(LogPosition position)
{
    QScrollBar* bar = verticalScrollBar();
    if (qint64(position.line) < bar->value())
        bar->setValue(int(position.line));
    else if (qint64(position.line) >= qint64(bar->value()) + visibleLines())
        bar->setValue(int(position.line) - visibleLines() + 1);
    const int x = xOf(position);
    const int width = viewport()->width() - 2 * margin;
    QScrollBar* across = horizontalScrollBar();
    // The range must reach x first, as a scroll bar clamps its value to its range.
    widen(x + 1);
    // Sideways it goes a quarter of the width further than needed, so that the next few steps do
    // not scroll again: with a width of 400 at value 0, x = 500 moves to 200.
    if (x < across->value())
        across->setValue(std::max(0, x - width / 4));
    else if (x >= across->value() + width)
        across->setValue(x - width + width / 4);
}

// Without extend the anchor follows the caret, which drops the selection. keepColumnX is for moves
// up and down, which need the remembered x again.
void LogView::moveCaret(LogPosition position, bool extend, bool keepColumnX)
{
    const LogPosition oldAnchor = m_anchor, oldCaret = m_caret;
    m_caret = clamped(position);
    if (!extend)
        m_anchor = m_caret;
    if (!keepColumnX)
        m_caretX = -1;
    ensureVisible(m_caret);
    viewport()->update();
    notifyAccessibility(oldAnchor, oldCaret);
}

LogPosition LogView::lineMove(qint64 lines) const
{
    const size_t line = size_t(std::clamp<qint64>(qint64(m_caret.line) + lines, 0, qint64(m_count)));
    if (line >= m_count)
        return {m_count, 0};
    QTextLayout layout;
    layOut(layout, line);
    return {line, layout.lineAt(0).xToCursor(m_caretX)};
}

void LogView::notifyAccessibility(LogPosition oldAnchor, LogPosition oldCaret)
{
    // Left early because offsetOf may have to build each line up to the caret, a cost worth paying
    // only when someone listens.
    if (!QAccessible::isActive())
        return;
    if (m_caret != oldCaret) {
        QAccessibleTextCursorEvent event(this, accessibleOffset(offsetOf(m_caret)));
        QAccessible::updateAccessibility(&event);
    }
    // Compares the ends in order, so swapping anchor and caret is no change. The second half keeps
    // quiet when a caret without a selection merely moves, but still tells of a selection that was
    // dropped.
    if (std::minmax(m_anchor, m_caret) != std::minmax(oldAnchor, oldCaret) && (hasSelection() || oldAnchor != oldCaret)) {
        const qint64 anchor = offsetOf(m_anchor), caret = offsetOf(m_caret);
        QAccessibleTextSelectionEvent event(this, accessibleOffset(std::min(anchor, caret)), accessibleOffset(std::max(anchor, caret)));
        QAccessible::updateAccessibility(&event);
    }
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
    const auto binding = std::find_if(std::begin(keyBindings), std::end(keyBindings),
                                      [event](const KeyBinding& b) { return event->matches(b.key); });
    // An unmatched key is ignored, which lets it travel on to the parent widget.
    if (binding == std::end(keyBindings)) {
        // Enter and the rest go to the window (Enter may press its default button).
        event->ignore();
        return;
    }
    const bool forward = binding->direction > 0;
    LogPosition to = m_caret;
    switch (binding->move) {
    case CaretMove::Char:
    case CaretMove::Word:
        if (binding->move == CaretMove::Char && !binding->extend && hasSelection()) {
            // As in a text box: an arrow without Shift leaves the selection at its edge.
            to = forward ? std::max(m_anchor, m_caret) : std::min(m_anchor, m_caret);
            break;
        }
        to = stepFromCaret(forward, binding->move == CaretMove::Word);
        break;
    case CaretMove::Line:
    case CaretMove::Page: {
        if (m_caretX < 0)
            m_caretX = xOf(m_caret);
        // The x was measured at the first move up or down and is kept through the next ones, so
        // passing a short line does not lose the column. That is why this case makes its own
        // moveCaret call and returns.
        const qint64 lines = binding->move == CaretMove::Page ? visibleLines() : 1;
        moveCaret(lineMove(forward ? lines : -lines), binding->extend, true);
        return;
    }
    case CaretMove::LineEdge:
        to.column = forward ? lineLength(m_caret.line) : 0;
        break;
    case CaretMove::Document:
        to = forward ? LogPosition {m_count, 0} : LogPosition {};
        break;
    }
    moveCaret(to, binding->extend);
}

// From the last row a step forward names a line past m_count, which moveCaret clamps back; from
// the very start a step back returns the caret unchanged.
LogPosition LogView::stepFromCaret(bool forward, bool word) const
{
    // Past a line's end is the next line's start, and back.
    const int length = lineLength(m_caret.line);
    if (forward && m_caret.column >= length)
        return {m_caret.line + 1, 0};
    if (!forward && m_caret.column == 0)
        return m_caret.line > 0 ? LogPosition {m_caret.line - 1, lineLength(m_caret.line - 1)} : m_caret;
    QTextLayout layout;
    layOut(layout, m_caret.line);
    // The layout steps over whole characters, so the caret does not stop inside a surrogate pair
    // or before a combining mark.
    const auto mode = word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
    LogPosition to = m_caret;
    to.column = forward ? layout.nextCursorPosition(m_caret.column, mode)
                        : layout.previousCursorPosition(m_caret.column, mode);
    return to;
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    const LogPosition at = positionAt(point);
    // A third click soon after a double click takes the whole line, with its line end.
    if (m_doubleClickTime >= 0 && at.line == m_doubleClickLine
        && qint64(event->timestamp()) - m_doubleClickTime < QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
        // Used up, so that a fourth click counts as a plain one.
        m_doubleClickTime = -1;
        m_selecting = true;
        select({at.line, 0}, {at.line + 1, 0});
        return;
    }
    m_doubleClickTime = -1;
    m_selecting = true;
    // Kept for the scroll timer, which has no mouse position of its own.
    m_dragPoint = point;
    // With Shift the old anchor stays and the selection runs to the click.
    moveCaret(at, event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    const size_t line = lineAtY(point.y());
    // mousePressEvent compares the next press with this time and line to recognise a triple click.
    m_doubleClickTime = qint64(event->timestamp());
    m_doubleClickLine = line;
    m_selecting = true;
    if (line >= m_count) {
        moveCaret({m_count, 0}, false);
        return;
    }
    // The word under the mouse, as Qt's text boxes cut words.
    QTextLayout layout;
    layOut(layout, line);
    const QString& text = layout.text();
    // Asks for the character under the mouse, not the nearest gap: a click on the right half of a
    // word's last letter would otherwise land after the word.
    const int column = layout.lineAt(0).xToCursor(point.x() - margin + horizontalScrollBar()->value(),
                                                  QTextLine::CursorOnCharacter);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(column);
    int start = column;
    // At a word's start the column is kept, since stepping back would take the piece before it. In
    // "ab cd" a click on "d", column 4, goes back to 3 and on to 5, selecting "cd".
    if (!words.isAtBoundary() || !(words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        start = int(words.toPreviousBoundary());
        if (start < 0)
            start = 0;
    }
    // The step back moved the finder, so the search for the end starts from the click again.
    words.setPosition(column);
    int end = int(words.toNextBoundary());
    if (end < 0 || end > text.size())
        end = int(text.size());
    select({line, start}, {line, end});
}

void LogView::dragTo(QPoint point)
{
    // Extending keeps the anchor set by the press; ensureVisible in moveCaret does the scrolling.
    moveCaret(positionAt(point), true);
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    m_dragPoint = event->position().toPoint();
    dragTo(m_dragPoint);
    // Held outside the area, the selection goes on growing as the view scrolls.
    if (viewport()->rect().contains(m_dragPoint))
        m_dragScroll.stop();
    else if (!m_dragScroll.isActive())
        m_dragScroll.start(50, this);
}

// While the mouse is held outside the view, each tick repeats the drag to the same point. The view
// has scrolled since the last tick, so that point now names a line further on.
void LogView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_dragScroll.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    // Also ends the scrolling when the button is up but no release event has arrived here.
    if (!m_selecting || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        m_dragScroll.stop();
        return;
    }
    dragTo(m_dragPoint);
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_selecting)
        return;
    // Lets showLines follow new lines to the end again.
    m_selecting = false;
    m_dragScroll.stop();
    // As in every X11 text area: what the mouse selected can be pasted with the middle button.
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Large selections are left out because their whole text would be built at every release; copy
    // has no such limit.
    if (hasSelection() && clipboard->supportsSelection()
        && std::max(m_anchor.line, m_caret.line) - std::min(m_anchor.line, m_caret.line) < 10000)
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    // exec returns only once the menu is closed, so the menu can live on the stack and its actions
    // can use this view.
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"), QKeySequence::Copy, this, [this] { copy(); });
    copyAction->setEnabled(hasSelection());
    menu.addSeparator();
    QAction* all = menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, [this] { selectAll(); });
    all->setEnabled(m_count > 0);
    menu.exec(event->globalPos());
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/LogViewAccessible.h"

#include "logs/LogView.h"

#include <QAccessibleWidget>
#include <algorithm>

namespace {

// Some text and nothing else, so that a window of lines around an offset can
// be cut into characters, words and lines by Qt's own rules.
class TextSpan final : public QAccessibleTextInterface {
public:
    explicit TextSpan(QString text)
        : m_text(std::move(text))
    {
    }
    // Only text() and characterCount() hold real data here; a span exists just long enough to be
    // cut, so the caret, selection and geometry members answer with neutral values.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override { return m_text.mid(startOffset, endOffset - startOffset); }
    int characterCount() const override { return int(m_text.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        return {};
    }

private:
    QString m_text;
};

// What a screen reader sees of a log view: a read-only, multi-line text with
// the lines, the caret and the selection.
class LogViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView* view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {
    }

    // Qt hands the result on as a void pointer, so the cast to the text base has to happen here:
    // with two base classes that part does not sit at the start of the object, and a plain "this"
    // would be read as the wrong type.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The role given in the constructor is EditableText, so this flag is what tells a reader
        // that the text cannot be typed into.
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        state.focusable = true;
        return state;
    }

    QString text(QAccessible::Text type) const override
    {
        // The whole log as one value could be a million lines: readers take it through the text interface.
        if (type == QAccessible::Value)
            return {};
        return QAccessibleWidget::text(type);
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !view()->hasSelection())
            return;
        // The anchor lies after the caret when the selection was made backwards, but the interface
        // wants start before end: anchor 12 and caret 5 are reported as 5 to 12.
        const qint64 anchor = view()->offsetOf(view()->anchor()), caret = view()->offsetOf(view()->caret());
        *startOffset = accessibleOffset(std::min(anchor, caret));
        *endOffset = accessibleOffset(std::max(anchor, caret));
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    // The view holds a single selection, so adding one replaces whatever was selected before.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        // Moving the anchor onto the caret empties the selection and leaves the caret where it
        // was.
        if (selectionIndex == 0)
            view()->select(view()->caret(), view()->caret());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        // The start becomes the anchor and the end the caret, so the caret finishes at endOffset.
        if (selectionIndex == 0)
            view()->select(view()->positionOf(startOffset), view()->positionOf(endOffset));
    }

    int cursorPosition() const override { return accessibleOffset(view()->offsetOf(view()->caret())); }
    void setCursorPosition(int position) override
    {
        const LogPosition at = view()->positionOf(position);
        view()->select(at, at);
    }

    QString text(int startOffset, int endOffset) const override
    {
        return view()->textBetween(view()->positionOf(startOffset), view()->positionOf(endOffset));
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override
    {
        // The pointer names the base class function, but around() calls it on a TextSpan, which
        // does not override it, so Qt's own version runs. Called on this object it would dispatch
        // back here and recurse without end.
        return around(offset, boundaryType, startOffset, endOffset, &QAccessibleTextInterface::textBeforeOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override
    {
        return around(offset, boundaryType, startOffset, endOffset, &QAccessibleTextInterface::textAfterOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override
    {
        return around(offset, boundaryType, startOffset, endOffset, &QAccessibleTextInterface::textAtOffset);
    }
    int characterCount() const override { return accessibleOffset(view()->characterCount()); }

    QRect characterRect(int offset) const override
    {
        const LogPosition at = view()->positionOf(offset);
        QRect rect = view()->caretRect(at);
        if (rect.isEmpty())
            return {};
        LogPosition next = at;
        ++next.column;
        const QRect after = view()->caretRect(next);
        // A caret rectangle has no character width, so the character runs up to the next caret:
        // carets at 40 and 48 give a right edge of 47, since QRect's right edge is inclusive. The
        // line end, and a next caret that is not further right, get the width of a space instead.
        rect.setRight(after.left() > rect.left() && next.column <= view()->lineText(at.line).size()
                          ? after.left() - 1
                          : rect.left() + view()->fontMetrics().horizontalAdvance(QLatin1Char(' ')) - 1);
        return {view()->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return accessibleOffset(view()->offsetOf(view()->positionAt(local)));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // The start goes last so that it is the end left in view when the whole range does not
        // fit.
        view()->ensureVisible(view()->positionOf(endIndex));
        view()->ensureVisible(view()->positionOf(startIndex));
    }
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        // One font and colour throughout.
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    using Cut = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;

    // The cast holds because the constructor accepts nothing but a LogView.
    LogView* view() const { return static_cast<LogView*>(widget()); }

    // Characters, words and lines never reach further than the next line, so
    // Qt's rules run on the line of the offset and its neighbours, not on the
    // whole log.
    QString around(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset, int* endOffset,
                   Cut cut) const
    {
        *startOffset = *endOffset = -1;
        if (boundaryType == QAccessible::NoBoundary) {
            *startOffset = 0;
            *endOffset = characterCount();
            // Without a boundary the answer is the entire text, whichever of the three functions
            // asked, and this is the one path here that builds it all.
            return text(0, *endOffset);
        }
        const LogPosition at = view()->positionOf(offset);
        const LogPosition first {at.line > 0 ? at.line - 1 : 0, 0};
        const LogPosition last {std::min(view()->lineCount(), at.line + 2), 0};
        const qint64 base = view()->offsetOf(first);
        const TextSpan span(view()->textBetween(first, last));
        int start = -1, end = -1;
        // Offsets are relative to the window inside the span: with base 100, offset 130 is asked
        // as 30, and a word found at 25 to 33 is reported as 125 to 133. A negative offset counts
        // as 0.
        const QString found = (span.*cut)(accessibleOffset(std::max<qint64>(0, offset - base)), boundaryType, &start, &end);
        // When the cut sets no range, both results keep the -1 given at the top.
        if (start >= 0 && end >= 0) {
            *startOffset = accessibleOffset(base + start);
            *endOffset = accessibleOffset(base + end);
        }
        return found;
    }
};

} // namespace

// Has the form of a Qt accessibility factory: a null result means the object is not handled here,
// and a new interface passes to the caller.
QAccessibleInterface* logViewAccessible(const QString& className, QObject* object)
{
    // The name and widget checks come before the static_cast, which itself verifies nothing.
    if (className == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}


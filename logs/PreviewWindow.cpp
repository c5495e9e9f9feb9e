// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/PreviewWindow.h"

#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/WindowFont.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

// Shows entry and outcome pairs in a two-column table that can be filtered, with a note of totals
// beneath. Pairs go from PreviewWindow::setLines into PreviewModel, which the view reads through a
// proxy that does the filtering. Typing restarts a short timer, and applyFilter then hands the
// text to the proxy and rewrites the note; setLines calls applyFilter directly, after the model
// holds the new pairs, because the totals are counted from the model. The refresh button just
// emits refreshPicked, so new content has to come back through setLines.
PreviewWindow* FormPreview = nullptr;

/** The lines as a table the view reads on demand: tens of thousands cost no item each. */
class PreviewModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Takes the pairs by value so that the caller can move them in.
    void setLines(std::vector<std::pair<QString, QString>> lines)
    {
        // The swap must stand between the begin and end calls: the proxy and the view drop their
        // row mappings on a reset, and would otherwise keep indexes into the old vector.
        beginResetModel();
        m_lines = std::move(lines);
        endResetModel();
    }
    // The reference is to the model's own vector, whose content the next setLines replaces.
    const std::vector<std::pair<QString, QString>>& lines() const { return m_lines; }
    // A valid parent is a row of the table, and rows have no children. Without the 0 a tree view
    // would find the whole table again under each row.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_lines.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The tooltip repeats the cell's text, so a path cut off by the column's width can still
        // be read in full.
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        const auto& line = m_lines[size_t(index.row())];
        return index.column() == 0 ? line.first : line.second;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == 0 ? QStringLiteral("entry") : QStringLiteral("next sweep");
    }

private:
    std::vector<std::pair<QString, QString>> m_lines;
};

PreviewWindow::PreviewWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FormPreview"));
    setWindowTitle(QStringLiteral("preview"));
    useWindowFont(this);
    keepOffTaskbar(this, true);
    resize(760, 420);

    EditFilter = new QLineEdit(this);
    EditFilter->setObjectName(QStringLiteral("EditFilter"));
    EditFilter->setPlaceholderText(QStringLiteral("filter"));
    EditFilter->setClearButtonEnabled(true);
    ListEntries = new QTreeView(this);
    ListEntries->setObjectName(QStringLiteral("ListEntries"));
    m_model = new PreviewModel(this);
    m_filter = new QSortFilterProxyModel(this);
    m_filter->setSourceModel(m_model);
    // Column -1 makes the proxy match against all columns.
    m_filter->setFilterKeyColumn(-1); // the entry or what becomes of it
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    ListEntries->setModel(m_filter);
    ListEntries->setRootIsDecorated(false);
    // Equal row heights let the view measure one row instead of all of them, which counts with
    // tens of thousands of rows.
    ListEntries->setUniformRowHeights(true);
    ListEntries->setAllColumnsShowFocus(true);
    ListEntries->header()->setStretchLastSection(true);
    // The width is set after setModel because the header has no columns to resize before that.
    ListEntries->setColumnWidth(0, 300);
    LabelNote = new QLabel(this);
    LabelNote->setObjectName(QStringLiteral("LabelNote"));
    ButtonRefresh = new QPushButton(QStringLiteral("&refresh"), this);
    ButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LabelNote, 1);
    buttons->addWidget(ButtonRefresh);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(EditFilter);
    layout->addWidget(ListEntries, 1);
    layout->addLayout(buttons);

    m_filterDelay = new QTimer(this);
    m_filterDelay->setSingleShot(true);
    m_filterDelay->setInterval(150);
    connect(m_filterDelay, &QTimer::timeout, this, &PreviewWindow::applyFilter);
    // Starting a running timer begins its 150 ms anew, so a quick run of keystrokes filters once,
    // after the last of them.
    connect(EditFilter, &QLineEdit::textChanged, m_filterDelay, qOverload<>(&QTimer::start));
    connect(ButtonRefresh, &QPushButton::clicked, this, &PreviewWindow::refreshPicked);
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::setVisible(bool visible)
{
    // Placed before the base class shows the window, so it appears in its position at once. Later
    // shows skip this and leave the window where it was.
    if (visible && !m_placed) {
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            centreByFrame(this, screen->geometry());
    }
    QWidget::setVisible(visible);
}

void PreviewWindow::setNote(const QString& text)
{
    LabelNote->setText(text);
}

void PreviewWindow::setLines(const std::vector<std::pair<std::string, std::string>>& lines)
{
    std::vector<std::pair<QString, QString>> shown;
    shown.reserve(lines.size());
    for (const auto& [entry, text] : lines)
        shown.emplace_back(QString::fromStdString(entry), QString::fromStdString(text));
    // The model comes first, since applyFilter counts what the model holds.
    m_model->setLines(std::move(shown));
    applyFilter();
}

int PreviewWindow::shownCount() const
{
    // Counts the proxy's rows, so while the filter delay is running this is still the count for
    // the previous filter text.
    return m_filter->rowCount();
}

int PreviewWindow::entryCount() const
{
    return m_model->rowCount({});
}

void PreviewWindow::applyFilter()
{
    // A call from setLines may come while a delay is pending; stopping the timer saves filtering a
    // second time for the same text.
    m_filterDelay->stop();
    m_filter->setFilterFixedString(EditFilter->text().trimmed());
    const auto& lines = m_model->lines();
    // Counted over the model and not the proxy, so the totals stay the same whatever the filter
    // hides. With 5 entries of which 2 start with "would move ", the note reads "5 entries, 2
    // would move." even if one row is shown.
    const auto moving = std::count_if(lines.begin(), lines.end(),
                                      [](const auto& line) { return line.second.startsWith(QStringLiteral("would move ")); });
    // This replaces whatever setNote put there before, so a note meant to stay has to be set after
    // setLines.
    setNote(lines.empty() ? QStringLiteral("No entries in the watched folders.")
                          : QStringLiteral("%1 entries, %2 would move.").arg(lines.size()).arg(moving));
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

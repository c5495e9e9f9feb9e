// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/HistoryWindow.h"

#include "mover/History.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/WindowFont.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

// Lists the moves that HistoryReader finds at m_path, filtered by the search text, and reports
// what the user picks through signals; it moves no file and opens no folder itself. Showing the
// window, a pause in typing, the refresh button and a new path while visible all lead to refresh,
// which rebuilds the list. Each row carries its move's id and present folder as data on the time
// column, and the buttons and the kept selection work from those. The reader is made when first
// needed and dropped when the path changes or a search reports a problem.
HistoryWindow* FormHistory = nullptr;

namespace {
// The order must match the header labels given in the constructor.
enum Column { ColumnTime, ColumnName, ColumnFrom, ColumnTo, ColumnNote };
// The move's id, stored on the time column. It identifies a move across refreshes, when the items
// themselves are deleted and made anew.
constexpr int roleId = Qt::UserRole;
constexpr int roleNow = Qt::UserRole + 1; // the folder the entry is in now

// Joins the parts that apply with commas: an undo that was itself put back reads "move back, put
// back". A move in another state that is no undo gets an empty note.
QString noteOf(const HistoryRow& row)
{
    QString note = row.undo ? QStringLiteral("move back") : QString();
    const auto add = [&note](const QString& text) { note = note.isEmpty() ? text : note + QStringLiteral(", ") + text; };
    if (row.state == History::State::PutBack)
        add(QStringLiteral("put back"));
    else if (row.state == History::State::Stayed)
        add(QStringLiteral("stays: ") + row.reason);
    return note;
}
} // namespace

HistoryWindow::HistoryWindow(std::string path, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FormHistory"));
    setWindowTitle(QStringLiteral("history"));
    useWindowFont(this);
    keepOffTaskbar(this, true);
    resize(860, 420);

    EditSearch = new QLineEdit(this);
    EditSearch->setObjectName(QStringLiteral("EditSearch"));
    EditSearch->setPlaceholderText(QStringLiteral("search names and folders"));
    EditSearch->setClearButtonEnabled(true);
    ListMoves = new QTreeWidget(this);
    ListMoves->setObjectName(QStringLiteral("ListMoves"));
    ListMoves->setHeaderLabels({QStringLiteral("time"), QStringLiteral("name"), QStringLiteral("from"),
                                QStringLiteral("to"), QStringLiteral("note")});
    ListMoves->setRootIsDecorated(false);
    ListMoves->setUniformRowHeights(true);
    // Several moves can be picked and put back together.
    ListMoves->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListMoves->setAllColumnsShowFocus(true);
    ListMoves->header()->setStretchLastSection(true);
    ListMoves->setColumnWidth(ColumnTime, 125);
    ListMoves->setColumnWidth(ColumnName, 110);
    ListMoves->setColumnWidth(ColumnFrom, 170);
    ListMoves->setColumnWidth(ColumnTo, 210);
    LabelNote = new QLabel(this);
    LabelNote->setObjectName(QStringLiteral("LabelNote"));
    ButtonPutBack = new QPushButton(QStringLiteral("&put back"), this);
    ButtonPutBack->setObjectName(QStringLiteral("ButtonPutBack"));
    ButtonOpenFolder = new QPushButton(QStringLiteral("open &folder"), this);
    ButtonOpenFolder->setObjectName(QStringLiteral("ButtonOpenFolder"));
    ButtonRefresh = new QPushButton(QStringLiteral("&refresh"), this);
    ButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LabelNote, 1);
    buttons->addWidget(ButtonRefresh);
    buttons->addWidget(ButtonOpenFolder);
    buttons->addWidget(ButtonPutBack);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(EditSearch);
    layout->addWidget(ListMoves, 1);
    layout->addLayout(buttons);

    // Typing runs one search when it pauses, not one per key.
    m_searchDelay = new QTimer(this);
    m_searchDelay->setSingleShot(true);
    m_searchDelay->setInterval(150);
    connect(m_searchDelay, &QTimer::timeout, this, &HistoryWindow::refresh);
    // Starting a running timer restarts it, so each change postpones the search: keys at 0, 100
    // and 200 ms give one search at 350 ms.
    connect(EditSearch, &QLineEdit::textChanged, m_searchDelay, qOverload<>(&QTimer::start));
    connect(ButtonRefresh, &QPushButton::clicked, this, &HistoryWindow::refresh);
    connect(ButtonPutBack, &QPushButton::clicked, this, &HistoryWindow::ButtonPutBack_Click);
    connect(ButtonOpenFolder, &QPushButton::clicked, this, &HistoryWindow::ButtonOpenFolder_Click);
    const auto selectionChanged = [this] {
        const bool any = !ListMoves->selectedItems().isEmpty();
        ButtonPutBack->setEnabled(any);
        ButtonOpenFolder->setEnabled(any);
    };
    connect(ListMoves, &QTreeWidget::itemSelectionChanged, this, selectionChanged);
    // An empty list sends no selection signal, so the buttons are disabled by this first call.
    selectionChanged();
    // Comes last because it may refresh, which uses the widgets made above. While the window is
    // hidden it only stores the path, and the first read waits until it is shown.
    setPath(std::move(path));
}

HistoryWindow::~HistoryWindow() = default;

// The reader belongs to the old path and is dropped; refresh makes a new one. A hidden window can
// wait, since showing it refreshes anyway.
void HistoryWindow::setPath(std::string path)
{
    m_path = std::move(path);
    m_reader.reset();
    if (isVisible())
        refresh();
}

// show() and hide() both come through here. The window is centred only the first time, so later it
// reappears where the user left it.
void HistoryWindow::setVisible(bool visible)
{
    if (visible && !m_placed) {
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            centreByFrame(this, screen->geometry());
    }
    // Filled before it appears, and only on the change from hidden to visible, so showing a
    // visible window again does not search again.
    if (visible && !isVisible())
        refresh();
    QWidget::setVisible(visible);
}

void HistoryWindow::setNote(const QString& text)
{
    LabelNote->setText(text);
}

void HistoryWindow::refresh()
{
    // A search still waiting on the timer would only repeat this one.
    m_searchDelay->stop();
    // The selection outlives a refresh: what was picked stays picked.
    std::vector<qint64> picked = selectedMoves();
    // selectedMoves returns the ids in descending order, but the binary search below needs them
    // ascending. They are read before the list is cleared, which deletes the items.
    std::sort(picked.begin(), picked.end());
    ListMoves->clear();
    if (m_path.empty()) {
        setNote(QStringLiteral("No history is kept: \"keep a history\" is off."));
        return;
    }
    if (!m_reader)
        m_reader = std::make_unique<HistoryReader>(m_path);
    const std::vector<HistoryRow> rows = m_reader->search(EditSearch->text(), shownMoves);
    if (!m_reader->why().isEmpty()) {
        setNote(m_reader->why());
        m_reader.reset(); // opened again at the next look, once there is something to read
        return;
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (const HistoryRow& row : rows) {
        auto* item = new QTreeWidgetItem;
        // The stored time is in seconds since the epoch and is shown in local time.
        item->setText(ColumnTime, QDateTime::fromSecsSinceEpoch(row.time).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        item->setText(ColumnName, row.name);
        item->setText(ColumnFrom, row.from);
        item->setText(ColumnTo, row.to);
        item->setText(ColumnNote, noteOf(row));
        item->setData(ColumnTime, roleId, row.id);
        // A move that was put back is in its source folder again. Otherwise the folder is the
        // target path without its last part: "/data/iso/a.iso" gives "/data/iso".
        const QString now = row.state == History::State::PutBack ? row.from : row.to.left(row.to.lastIndexOf(u'/'));
        item->setData(ColumnTime, roleNow, now);
        items.append(item);
    }
    // The items must be in the tree before they are selected, since selecting an item without a
    // view has no effect. A picked move that the search no longer finds loses its selection.
    ListMoves->addTopLevelItems(items);
    for (QTreeWidgetItem* item : items)
        if (std::binary_search(picked.begin(), picked.end(), item->data(ColumnTime, roleId).toLongLong()))
            item->setSelected(true);
    // A search text of blanks only counts as no search. A result of exactly shownMoves rows is
    // announced as the newest ones, because there may be more behind it.
    if (rows.empty())
        setNote(EditSearch->text().trimmed().isEmpty() ? QStringLiteral("Nothing has been moved yet.")
                                                       : QStringLiteral("No move matches."));
    else if (rows.size() == size_t(shownMoves))
        setNote(QStringLiteral("The newest %1 moves.").arg(shownMoves));
    else
        setNote(QStringLiteral("%1 moves.").arg(rows.size()));
}

// Highest id first, whatever order the rows were clicked in.
std::vector<qint64> HistoryWindow::selectedMoves() const
{
    std::vector<qint64> ids;
    for (const QTreeWidgetItem* item : ListMoves->selectedItems())
        ids.push_back(item->data(ColumnTime, roleId).toLongLong());
    std::sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

void HistoryWindow::ButtonPutBack_Click()
{
    const std::vector<qint64> ids = selectedMoves();
    if (!ids.empty())
        Q_EMIT putBackPicked(ids);
}

// With several rows selected only the first one returned is used, and its folder is where the
// entry was at the last refresh.
void HistoryWindow::ButtonOpenFolder_Click()
{
    const QList<QTreeWidgetItem*> selected = ListMoves->selectedItems();
    if (!selected.isEmpty())
        Q_EMIT openFolderPicked(selected.front()->data(ColumnTime, roleNow).toString().toStdString());
}

void HistoryWindow::keyPressEvent(QKeyEvent* event)
{
    // Hides the window instead of closing it. Escape with a modifier and all other keys go on to
    // QWidget.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

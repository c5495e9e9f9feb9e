// The main window's rule editing: watched directories and file-type rules.
#include "app/Main.h"

#include "editing/DirectoryCombo.h"
#include "editing/NewExtension.h"
#include "editing/RuleCompare.h"
#include "editing/StorableText.h"
#include "platform/ErrorBox.h"
#include "platform/FolderDialog.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "ui_Main.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QTimer>
#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace {

const QString errorCaption = QStringLiteral("error");

// Runs its action when the scope is left by return or by exception, which is how the handlers
// below keep their dialog count right on every early exit. Copying is deleted so that the action
// cannot run twice. The action must not throw: a destructor is noexcept by default, so an escaping
// exception would end the program.
template <typename Action>
class ScopeExit final {
public:
    explicit ScopeExit(Action action)
        : m_action(std::move(action))
    {
    }
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action m_action;
};

// The caller owns the item until setItem hands it to the table. The flags leave out
// Qt::ItemIsEditable, so a rule cannot be retyped in its cell.
QTableWidgetItem* newRowItem(const std::string& text)
{
    auto* item = new QTableWidgetItem(toQString(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// Gives -1 when no row is selected; with several selected, only the first one reported counts.
int selectedRow(const QTableWidget* list)
{
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

} // namespace

/**
 * A close while one of our handlers waits on a dialog would destroy the
 * add-file-type dialog under its own running code: end the dialog as a
 * cancel instead, and close once the handler has returned.
 */
class EditingCloseFilter final : public QObject {
public:
    explicit EditingCloseFilter(TFormMain* form)
        : QObject(form)
        , m_form(form)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // With no handler counted in m_editingDialogs the close goes through untouched. Otherwise
        // it is remembered first, then the dialogs are told to end, and editingDialogEnded issues
        // the close again.
        if (watched != m_form || event->type() != QEvent::Close || m_form->m_editingDialogs == 0)
            return false;
        m_form->m_closeAfterDialogs = true;
        m_form->endOpenDialogs();
        event->ignore();
        return true;
    }

private:
    TFormMain* m_form;
};

void TFormMain::setupEditing()
{
    installEventFilter(new EditingCloseFilter(this));

    QTableWidget* list = ui->ListViewExtensions;
    // The table's own sorting could move a row as soon as its first cell is set, so that the
    // second cell would land in another row. Sorting is done by ListViewExtensions_ColumnClick
    // instead.
    list->setSortingEnabled(false);
    list->setColumnWidth(0, 65);
    // The header emits sectionClicked only while its sections are clickable.
    list->horizontalHeader()->setSectionsClickable(true);
    // Rows as tight as a report list's, not the table's roomy default.
    const int rowHeight = list->fontMetrics().height() + 4;
    list->verticalHeader()->setMinimumSectionSize(rowHeight);
    list->verticalHeader()->setDefaultSectionSize(rowHeight);
    // The selected rule stays visible while another control has the focus.
    QPalette palette = list->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    list->setPalette(palette);

    // activated comes from the user's pick only; code that selects calls the handler itself.
    connect(ui->ComboBoxDirectories, &QComboBox::activated, this,
            [this] { guarded([this] { ComboBoxDirectories_Change(); }); });
    connect(ui->ButtonNewDirectory, &QPushButton::clicked, this,
            [this] { guarded([this] { ButtonNewDirectoryClick(); }); });
    connect(ui->ButtonRemoveDirectory, &QPushButton::clicked, this,
            [this] { guarded([this] { ButtonRemoveDirectory_Click(); }); });
    connect(ui->ButtonNewExtension, &QPushButton::clicked, this,
            [this] { guarded([this] { ButtonNewExtension_Click(); }); });
    connect(ui->ButtonRemoveExtension, &QPushButton::clicked, this,
            [this] { guarded([this] { ButtonRemoveExtensionClick(); }); });
    connect(list->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { guarded([this, column] { ListViewExtensions_ColumnClick(column); }); });
}

// An empty string stands for "nothing selected", and callers test for that. The text, not the
// index, links box and model: the box is sorted while directories grows at its end, so their
// positions differ.
std::string TFormMain::selectedDirectory() const
{
    const int index = ui->ComboBoxDirectories->currentIndex();
    return index < 0 ? std::string() : fromQString(ui->ComboBoxDirectories->itemText(index));
}

// Counterpart of each ++m_editingDialogs, run by ScopeExit. Only the last handler to leave acts on
// a postponed close: with a count of 2 the first call leaves 1 and returns, the second reaches 0
// and closes.
void TFormMain::editingDialogEnded()
{
    if (--m_editingDialogs > 0 || !m_closeAfterDialogs)
        return;
    m_closeAfterDialogs = false;
    // This runs inside a destructor while the handler is still on the stack, so the close waits
    // for the next turn of the event loop.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TFormMain::ButtonNewDirectoryClick()
{
    ++m_editingDialogs;
    // Declared right after the increment so that no return can come between them. The message box
    // below is covered too: a close during it is postponed like one during the folder dialog.
    const ScopeExit ended([this] { editingDialogEnded(); });

    const FolderDialog::Answer answer = FolderDialog::select(this, QStringLiteral("select a download directory:"));
    if (!answer)
        return;
    const std::string& path = *answer;
    if (const std::string problem = pathProblem(path); !problem.empty()) {
        showMessageBox(this, toQString(problem), errorCaption);
        return;
    }

    QComboBox* combo = ui->ComboBoxDirectories;
    // Box and model gain the entry together; a path already known adds nothing and is merely
    // selected below.
    if (findDirectory(directories, path) < 0) {
        addSortedItem(combo, toQString(path));
        watchedDirectory entry;
        entry.directory = path;
        directories.push_back(std::move(entry));
    }
    // An already watched directory is selected in the letter case it has.
    for (int i = 0; i < combo->count(); ++i) {
        if (samePath(fromQString(combo->itemText(i)), path)) {
            combo->setCurrentIndex(i);
            break;
        }
    }
    // Setting the index from code does not emit activated, so the rule list has to be refreshed by
    // hand.
    ComboBoxDirectories_Change();
}

void TFormMain::ButtonRemoveDirectory_Click()
{
    // Copied before the item goes, because the model entry is looked up by this text afterwards.
    const std::string text = selectedDirectory();
    if (text.empty())
        return;
    QComboBox* combo = ui->ComboBoxDirectories;
    combo->removeItem(combo->currentIndex());
    // The first remaining directory takes over. After the last one is removed the index is -1, and
    // the handler then empties the list and disables the buttons.
    combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
    ComboBoxDirectories_Change();
    // Of two entries equal but for letter case (a hand-edited file), the first goes.
    const int index = findDirectory(directories, text);
    if (index >= 0)
        eraseAt(directories, index);
}

// Rebuilds the rule list from the model and sets which controls are usable. Every edit ends up
// here, so it must cope with no selection and with a directory the model does not hold; both leave
// the list empty.
void TFormMain::ComboBoxDirectories_Change()
{
    const std::string text = selectedDirectory();
    const bool selected = !text.empty();
    ui->ButtonNewExtension->setEnabled(selected);
    ui->ButtonRemoveExtension->setEnabled(selected);
    ui->ButtonRemoveDirectory->setEnabled(selected);
    ui->ListViewExtensions->setEnabled(selected);
    QTableWidget* list = ui->ListViewExtensions;
    // Dropping the rows deletes their items and with them the row selection.
    list->setRowCount(0);
    if (!selected)
        return;

    const int index = findDirectory(directories, text);
    if (index < 0)
        return;
    const moveFolders& rules = directories[size_t(index)].folders;
    list->setRowCount(int(rules.size()));
    for (size_t row = 0; row < rules.size(); ++row) {
        list->setItem(int(row), 0, newRowItem(rules[row].extension));
        list->setItem(int(row), 1, newRowItem(rules[row].folder));
    }
}

void TFormMain::ButtonNewExtension_Click()
{
    // Taken before the dialog opens, so the rule goes to the directory chosen at that moment. Its
    // index is looked up only after the dialog, since events handled meanwhile could change the
    // model.
    const std::string text = selectedDirectory();
    if (text.empty() || !FormNewExtension)
        return;

    ++m_editingDialogs;
    const ScopeExit ended([this] { editingDialogEnded(); });

    FormNewExtension->ShowModal();
    const std::string folder = FormNewExtension->TakeFolder();
    const std::string extension = FormNewExtension->TakeExtension();
    if (folder.empty() || extension.empty())
        return;

    const int index = findDirectory(directories, text);
    if (index >= 0) {
        moveFolders& rules = directories[size_t(index)].folders;
        // One rule per extension: a match only gets the new folder, anything else is appended.
        const int rule = findExtension(rules, extension);
        if (rule >= 0)
            rules[size_t(rule)].folder = folder; // keeps its place and its spelling
        else
            rules.push_back({extension, folder});
    }
    // Shown before saving, so the list already matches the model if the save throws.
    ComboBoxDirectories_Change();
    // A failed save throws here and keeps the model, new rule included, for the next save.
    SaveSettings();
    // References and indices into directories are void from here on.
    directories.clear();
    LoadSettings();
}

void TFormMain::ButtonRemoveExtensionClick()
{
    QTableWidget* list = ui->ListViewExtensions;
    const int row = selectedRow(list);
    if (row < 0)
        return;
    // The item dies with its row, so its text is copied out. The rule is found by that text
    // because a column click may have reordered the rows, while the model keeps its own order.
    const QTableWidgetItem* caption = list->item(row, 0);
    const std::string extension = caption ? fromQString(caption->text()) : std::string();
    const int index = findDirectory(directories, selectedDirectory());
    if (index < 0)
        return;
    moveFolders& rules = directories[size_t(index)].folders;
    const int rule = findExtension(rules, extension);
    if (rule >= 0)
        eraseAt(rules, rule);
    list->removeRow(row);
    // Refills in model order, so an earlier column sort is not kept.
    ComboBoxDirectories_Change();
}

void TFormMain::ListViewExtensions_ColumnClick(int column)
{
    // Must be set before sorting, as ListViewExtensions_Compare reads it.
    sortColumn = column;
    QTableWidget* list = ui->ListViewExtensions;
    const int rows = list->rowCount();
    const int columns = list->columnCount();
    std::vector<int> order(static_cast<size_t>(rows));
    std::iota(order.begin(), order.end(), 0);
    // Row numbers are sorted while the items stay put, because the comparison reads the table.
    // Equal rows keep their order, so clicking column 1 and then column 0 sorts by column 0 with
    // ties in column 1 order. The direction is always ascending.
    std::stable_sort(order.begin(), order.end(),
                     [this](int row1, int row2) { return ListViewExtensions_Compare(row1, row2) < 0; });

    // The rows' items move to their new places, the selection with them.
    const int selected = selectedRow(list);
    // takeItem passes ownership here and empties the cell; setItem gives it back. All cells are
    // emptied before any is refilled, since setItem deletes an item it replaces. With order {2, 0,
    // 1} and two columns, old row 2 fills slots 0 and 1 and becomes row 0.
    std::vector<QTableWidgetItem*> items;
    items.reserve(size_t(rows * columns));
    for (const int row : order)
        for (int c = 0; c < columns; ++c)
            items.push_back(list->takeItem(row, c));
    // Selection belongs to the position, not to the items, so it is followed by hand: with order
    // {2, 0, 1} and row 2 selected, row 0 is selected afterwards.
    int newSelected = -1;
    for (int row = 0; row < rows; ++row) {
        for (int c = 0; c < columns; ++c)
            list->setItem(row, c, items[size_t(row * columns + c)]);
        if (order[size_t(row)] == selected)
            newSelected = row;
    }
    if (newSelected >= 0)
        list->selectRow(newSelected);
}

// Below zero means row1 comes first. A cell without an item compares as empty text.
int TFormMain::ListViewExtensions_Compare(int row1, int row2) const
{
    // Column 0 is the caption, column n the sub-item n - 1.
    const QTableWidget* list = ui->ListViewExtensions;
    const auto text = [list, this](int row) {
        const QTableWidgetItem* item = list->item(row, sortColumn);
        return item ? fromQString(item->text()) : std::string();
    };
    return compareRuleText(text(row1), text(row2));
}

// Called from the close filter, which does not know which dialog is open, so each kind is told to
// end.
void TFormMain::endOpenDialogs()
{
    closeMessageBox();
    FolderDialog::cancel();
    if (FormNewExtension)
        FormNewExtension->endAsCancel();
}

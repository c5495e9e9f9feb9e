// SPDX-License-Identifier: GPL-3.0-or-later
#include "editing/RuleEditor.h"

#include "model/RuleForm.h"

#include "editing/DirectoryCombo.h"
#include "editing/NewExtension.h"
#include "editing/RuleCompare.h"
#include "editing/TypedExtensions.h"
#include "model/IniGrammar.h"
#include "platform/desktop/ErrorBox.h"
#include "platform/desktop/FolderDialog.h"
#include "platform/desktop/MessageBox.h"
#include "platform/text/Text.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// Keeps the watched directories and their rules in step between the window's controls and m_model.
// The text selected in the directory box is the key to a model entry, and directoryChanged refills
// the rule list from that entry, so edits change the model and then refill. Adding a rule, moving
// one or changing its folder then calls m_storeAndReload; adding a directory or removing anything
// changes only the model here. Sorting rearranges the rows alone and sets m_sorted, which blocks
// moves until the next refill.
QTableWidgetItem* newRowItem(const std::string& text)
{
    auto* item = new QTableWidgetItem(toQString(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// Gives -1 when no row is selected; of several selected rows only the first counts.
int selectedRow(const QTableWidget* list)
{
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

} // namespace

// The model is held by reference and must outlive the editor, which the window owns as its QObject
// parent. The window and the rule list must not be null.
RuleEditor::RuleEditor(const RuleEditorControls& controls, watchedDirectories& model,
                       std::function<void()> storeAndReload)
    : QObject(controls.window)
    , m_controls(controls)
    , m_model(model)
    , m_storeAndReload(std::move(storeAndReload))
{
    setObjectName(QStringLiteral("RuleEditor"));

    QTableWidget* list = m_controls.rules;
    // Qt's own sorting would shift rows while items are being set, and directoryChanged needs row
    // n to stay rule n. sortByColumn does the ordering instead.
    list->setSortingEnabled(false);
    list->setColumnWidth(0, 65);
    list->horizontalHeader()->setSectionsClickable(true);
    // Rows as tight as a report list's, not the table's roomy default.
    const int rowHeight = list->fontMetrics().height() + 4;
    list->verticalHeader()->setMinimumSectionSize(rowHeight);
    list->verticalHeader()->setDefaultSectionSize(rowHeight);
    // WORKAROUND: Qt greys the selection of a list without the focus; the selected
    // rule stays visible while another control has the focus.
    QPalette palette = list->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    list->setPalette(palette);

    // The order of the rules is the order the sweep tries them in.
    m_moveUp = new QAction(QStringLiteral("move &up"), list);
    m_moveUp->setObjectName(QStringLiteral("ActionMoveRuleUp"));
    m_moveDown = new QAction(QStringLiteral("move &down"), list);
    m_moveDown->setObjectName(QStringLiteral("ActionMoveRuleDown"));
    // Where a rule's files go can change in place: date folders below its folder, or the trash.
    m_changeFolder = new QAction(QStringLiteral("change &folder..."), list);
    m_changeFolder->setObjectName(QStringLiteral("ActionChangeRuleFolder"));
    list->addAction(m_moveUp);
    list->addAction(m_moveDown);
    list->addAction(m_changeFolder);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The handlers can throw when the save fails, and Qt does not support exceptions leaving a
    // slot, so each call runs inside guarded.
    connect(m_moveUp, &QAction::triggered, this, [this] { guarded([this] { moveRule(-1); }); });
    connect(m_moveDown, &QAction::triggered, this, [this] { guarded([this] { moveRule(1); }); });
    connect(m_changeFolder, &QAction::triggered, this, [this] { guarded([this] { changeFolder(); }); });
    // A double click does not pass through the action, so changeFolder checks for itself whether
    // the action is enabled.
    connect(list, &QTableWidget::cellDoubleClicked, this, [this] { guarded([this] { changeFolder(); }); });
    // Covers changes of the selection only. Methods that change the row count, the model order or
    // m_sorted call updateMoveActions themselves.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RuleEditor::updateMoveActions);
    updateMoveActions();
}

RuleEditor::~RuleEditor() = default;

std::string RuleEditor::selectedDirectory() const
{
    const int index = m_controls.directories->currentIndex();
    return index < 0 ? std::string() : fromQString(m_controls.directories->itemText(index));
}

void RuleEditor::newDirectory()
{
    const FolderDialog::Answer answer =
        FolderDialog::select(m_controls.window, QStringLiteral("select a download directory:"));
    if (!answer)
        return;
    const std::string& path = *answer;
    // Tested before the model or the box is touched, so a refused path leaves both as they were.
    if (const std::string problem = IniGrammar::pathProblem(path); !problem.empty()) {
        showMessageBox(m_controls.window, toQString(problem), errorCaption);
        return;
    }

    QComboBox* combo = m_controls.directories;
    if (findDirectory(m_model, path) < 0) {
        // The model entry goes to the end whatever place the item gets in the box, so an index in
        // one is no index in the other. Entries are found by their path text instead.
        addSortedItem(combo, toQString(path));
        watchedDirectory entry;
        entry.directory = path;
        m_model.push_back(std::move(entry));
    }
    // An already watched directory is selected in the letter case it has.
    for (int i = 0; i < combo->count(); ++i) {
        if (samePath(fromQString(combo->itemText(i)), path)) {
            combo->setCurrentIndex(i);
            break;
        }
    }
    // Selecting the index that is already current emits no change signal, so the refill is asked
    // for here.
    directoryChanged();
}

void RuleEditor::removeDirectory()
{
    // Copied before the item goes: afterwards the box shows another directory or none, and the
    // model entry still has to be found by this text.
    const std::string text = selectedDirectory();
    if (text.empty())
        return;
    QComboBox* combo = m_controls.directories;
    combo->removeItem(combo->currentIndex());
    // Falls back to the first remaining directory. With an empty box the index is -1, and
    // directoryChanged then disables the controls that need a directory.
    combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
    directoryChanged();
    // Of two entries equal but for letter case (a hand-edited file), the first goes.
    const int index = findDirectory(m_model, text);
    if (index >= 0)
        eraseAt(m_model, index);
}

// Rebuilds the rows from the model and thereby drops the selection and any sort. Callers that want
// a row selected must select it again afterwards.
void RuleEditor::directoryChanged()
{
    const std::string text = selectedDirectory();
    const bool selected = !text.empty();
    m_controls.newExtension->setEnabled(selected);
    m_controls.removeExtension->setEnabled(selected);
    m_controls.removeDirectory->setEnabled(selected);
    m_controls.rules->setEnabled(selected);
    QTableWidget* list = m_controls.rules;
    // The rows are about to follow the model again, row n being rule n, which movableRow depends
    // on.
    m_sorted = false;
    list->setRowCount(0);
    // Needed here as well as at the end: the early returns below leave an empty list, whose
    // actions must be disabled.
    updateMoveActions();
    if (!selected)
        return;

    const int index = findDirectory(m_model, text);
    if (index < 0)
        return;
    const moveFolders& rules = m_model[size_t(index)].folders;
    list->setRowCount(int(rules.size()));
    for (size_t row = 0; row < rules.size(); ++row) {
        // The key goes in unaltered, because removeExtension, changeFolder and movableRow read
        // this text back to identify the rule.
        list->setItem(int(row), 0, newRowItem(rules[row].extension));
        // An exclusion has no folder, and the trash no path: the list says what becomes of their files.
        const bool stays = readRuleKey(rules[row].extension).exclusion && rules[row].folder.empty();
        const bool trash = readRuleTarget(rules[row].folder).kind == RuleTarget::Kind::Trash;
        // This column is for display only and is not read back into the model. An exclusion that
        // does carry a folder shows that folder, or the trash text if it names the trash.
        list->setItem(int(row), 1,
                      newRowItem(stays ? std::string(staysHere) : trash ? std::string(toTheTrash) : rules[row].folder));
    }
    updateMoveActions();
}

void RuleEditor::newExtension()
{
    const std::string text = selectedDirectory();
    if (text.empty() || !FormNewExtension)
        return;

    FormNewExtension->ShowModal(m_controls.window);
    // Both results are taken before either is judged. Taking empties them, so nothing is left in
    // the reused dialog for the next addition.
    const std::string folder = FormNewExtension->TakeFolder();
    const std::vector<std::string> extensions = FormNewExtension->TakeExtensions();
    const auto exclusion = [](const std::string& key) { return readRuleKey(key).exclusion; };
    // An empty folder is accepted only if every key is an exclusion: "!*.torrent" alone passes
    // without one, "iso !*.torrent" does not.
    if (extensions.empty() || (folder.empty() && !std::all_of(extensions.begin(), extensions.end(), exclusion)))
        return;

    const int index = findDirectory(m_model, text);
    if (index >= 0) {
        moveFolders& rules = m_model[size_t(index)].folders;
        for (const std::string& extension : extensions) {
            // In a mixed entry the exclusions get no folder even though one was chosen: "iso
            // !*.torrent" with /data stores /data for iso and an empty folder for the exclusion.
            // The conditional makes a temporary copy, which the reference keeps alive for this
            // pass.
            const std::string& target = exclusion(extension) ? std::string() : folder;
            // A key that already has a rule changes that rule's folder instead of adding a second
            // one. A new rule goes to the end, so it is tried after the existing ones.
            const int rule = findExtension(rules, extension);
            if (rule >= 0)
                rules[size_t(rule)].folder = target; // keeps its place and its spelling
            else
                rules.push_back({extension, target});
        }
    }
    // Refilled before the save, so the list shows the rule even if the save throws. The guard
    // below selects its row on either way out, after whatever the reload did to the list.
    directoryChanged();
    // The user sees the rule just made, however far down the list: the last one typed.
    const auto showNewRule = qScopeGuard([this, extension = extensions.back()] { selectRule(extension); });
    // A failed save throws here and keeps the model, new rule included, for the next save.
    m_storeAndReload();
}

// Compares whole captions, letter case included. Without a match the selection stays as it is.
void RuleEditor::selectRule(const std::string& extension)
{
    QTableWidget* list = m_controls.rules;
    const QString caption = toQString(extension);
    for (int row = 0; row < list->rowCount(); ++row) {
        const QTableWidgetItem* item = list->item(row, 0);
        if (item && item->text() == caption) {
            list->setCurrentCell(row, 0);
            list->selectRow(row);
            list->scrollToItem(item);
            return;
        }
    }
}

void RuleEditor::removeExtension()
{
    QTableWidget* list = m_controls.rules;
    const int row = selectedRow(list);
    if (row < 0)
        return;
    const QTableWidgetItem* caption = list->item(row, 0);
    // The rule is found by its caption, not its row number, so removal also works while the list
    // is sorted.
    const std::string extension = caption ? fromQString(caption->text()) : std::string();
    const int index = findDirectory(m_model, selectedDirectory());
    if (index < 0)
        return;
    moveFolders& rules = m_model[size_t(index)].folders;
    const int rule = findExtension(rules, extension);
    if (rule >= 0)
        eraseAt(rules, rule);
    list->removeRow(row);
    // The refill follows the model, so a sorted list returns to rule order here.
    directoryChanged();
}

// The row returned is valid both in the list and as an index into the model's rules, and so is row
// + step. moveRule swaps without further checks on the strength of that.
int RuleEditor::movableRow(int step) const
{
    // Rows stand for model positions only in model order.
    if (m_sorted)
        return -1;
    const QTableWidget* list = m_controls.rules;
    const int row = selectedRow(list);
    const int to = row + step;
    // With three rows, row 0 cannot go up (to is -1) and row 2 cannot go down (to is 3).
    if (row < 0 || to < 0 || to >= list->rowCount())
        return -1;
    const int index = findDirectory(m_model, selectedDirectory());
    if (index < 0)
        return -1;
    const moveFolders& rules = m_model[size_t(index)].folders;
    // Guards the time when list and model differ, for instance in the middle of a refill. The
    // caption test below catches rows that have no item yet or show another rule.
    if (rules.size() != size_t(list->rowCount()))
        return -1;
    const QTableWidgetItem* caption = list->item(row, 0);
    if (!caption || fromQString(caption->text()) != rules[size_t(row)].extension)
        return -1;
    return row;
}

// Asks movableRow, the same test moveRule applies, so an enabled action and a possible move agree.
// Changing the folder needs no model order and stays possible in a sorted list.
void RuleEditor::updateMoveActions()
{
    m_moveUp->setEnabled(movableRow(-1) >= 0);
    m_moveDown->setEnabled(movableRow(1) >= 0);
    const QTableWidget* list = m_controls.rules;
    const int row = selectedRow(list);
    const QTableWidgetItem* caption = row >= 0 ? list->item(row, 0) : nullptr;
    // An exclusion has no folder to change.
    m_changeFolder->setEnabled(caption && !readRuleKey(fromQString(caption->text())).exclusion);
}

void RuleEditor::changeFolder()
{
    // An enabled action means a row with a caption is selected, which is why the item below is
    // used without a null test.
    if (!m_changeFolder->isEnabled())
        return;
    QTableWidget* list = m_controls.rules;
    const QTableWidgetItem* caption = list->item(selectedRow(list), 0);
    // A copy, because the refill further down deletes the item it came from.
    const std::string extension = fromQString(caption->text());
    // For the key "iso" the prompt reads "select directory to move *.iso files to:"; a key with an
    // age is shown as stored.
    const QString prompt = QStringLiteral("select directory to move ") + toQString(promptNames({extension}))
        + QStringLiteral(" files to:");
    const FolderDialog::Answer folder =
        FolderDialog::select(m_controls.window, prompt, FolderDialog::Offer::TrashAndDates);
    if (!folder)
        return;
    if (const std::string problem = IniGrammar::pathProblem(*folder); !problem.empty()) {
        showMessageBox(m_controls.window, toQString(problem), errorCaption);
        return;
    }
    // Looked up only after the dialogs have closed, so no position or reference into the model is
    // held while they run.
    const int index = findDirectory(m_model, selectedDirectory());
    if (index < 0)
        return;
    moveFolders& rules = m_model[size_t(index)].folders;
    const int rule = findExtension(rules, extension);
    if (rule < 0)
        return;
    rules[size_t(rule)].folder = *folder;
    directoryChanged();
    const auto showRule = qScopeGuard([this, extension] { selectRule(extension); });
    // Written as after an addition; a failed save throws and keeps the change for the next save.
    m_storeAndReload();
}

void RuleEditor::moveRule(int step)
{
    const int row = movableRow(step);
    if (row < 0)
        return;
    // The lookup cannot fail here: movableRow has just found the same directory.
    moveFolders& rules = m_model[size_t(findDirectory(m_model, selectedDirectory()))].folders;
    std::swap(rules[size_t(row)], rules[size_t(row + step)]);
    directoryChanged();
    // The refill dropped the selection, so the moved rule is selected at its new row: moving row 2
    // up selects row 1.
    m_controls.rules->selectRow(row + step);
    // Written as after an addition; a failed save throws and keeps the new order for the next save.
    m_storeAndReload();
}

void RuleEditor::sortByColumn(int column)
{
    // Set before sorting, since ListViewExtensions_Compare reads the column from here. The order
    // is always ascending; a second call for the same column does not reverse it.
    m_sortColumn = column;
    m_sorted = true;
    QTableWidget* list = m_controls.rules;
    const int rows = list->rowCount();
    const int columns = list->columnCount();
    // Holds old row numbers, sorted while the items are still in the list, where the comparison
    // reads them. Captions zip, iso, mp3 give 1, 2, 0: new row 0 shows old row 1. Equal texts keep
    // their present order.
    std::vector<int> order(static_cast<size_t>(rows));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [this](int row1, int row2) { return ListViewExtensions_Compare(row1, row2) < 0; });

    // The rows' items move to their new places, the selection with them.
    const int selected = selectedRow(list);
    // takeItem passes ownership to this vector. Every item is taken out before the first is put
    // back, because setItem deletes whatever item still occupies the cell.
    std::vector<QTableWidgetItem*> items;
    items.reserve(size_t(rows * columns));
    for (const int row : order)
        for (int c = 0; c < columns; ++c)
            items.push_back(list->takeItem(row, c));
    int newSelected = -1;
    for (int row = 0; row < rows; ++row) {
        // The vector runs row by row: with two columns, row 3, column 1 is items[7].
        for (int c = 0; c < columns; ++c)
            list->setItem(row, c, items[size_t(row * columns + c)]);
        if (order[size_t(row)] == selected)
            newSelected = row;
    }
    if (newSelected >= 0)
        list->selectRow(newSelected);
    // m_sorted now forbids moves, even where the selected row number did not change and no
    // selection signal came.
    updateMoveActions();
}

// A missing item counts as empty text and sorts first. The folder column is compared as displayed,
// so "(to the trash)" sorts by that text.
int RuleEditor::ListViewExtensions_Compare(int row1, int row2) const
{
    // Column 0 is the caption, column n the sub-item n - 1.
    const QTableWidget* list = m_controls.rules;
    const auto text = [list, this](int row) {
        const QTableWidgetItem* item = list->item(row, m_sortColumn);
        return item ? fromQString(item->text()) : std::string();
    };
    return compareRuleText(text(row1), text(row2));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

/** What the rule list shows in place of a folder for an exclusion. */
inline constexpr std::string_view staysHere = "(stays here)";
/** What it shows in place of a folder for a rule whose files go to the trash. */
inline constexpr std::string_view toTheTrash = "(to the trash)";

#include "model/WatchRules.h"

#include <QObject>
#include <functional>
#include <string>

class QAction;
class QComboBox;
class QPushButton;
class QTableWidget;
class QWidget;

/** The main window's controls that edit the rules. */
struct RuleEditorControls {
    QWidget* window = nullptr;
    QComboBox* directories = nullptr;
    QTableWidget* rules = nullptr;
    QPushButton* newDirectory = nullptr;
    QPushButton* removeDirectory = nullptr;
    QPushButton* newExtension = nullptr;
    QPushButton* removeExtension = nullptr;
};

/**
 * The watched directories and their file-type rules as the main window edits
 * them: the directory box, the rule list and its sort, and the dialogs they
 * open.
 */
class RuleEditor final : public QObject {
    Q_OBJECT
public:
    /**
     * model: the rules being edited, kept by the window. storeAndReload writes
     * them to the settings file and reads them back; it throws when the write fails.
     */
    RuleEditor(const RuleEditorControls& controls, watchedDirectories& model, std::function<void()> storeAndReload);
    ~RuleEditor() override;

    void newDirectory();
    void removeDirectory();
    /** Shows the rules of the selected directory and enables what needs a selection. */
    void directoryChanged();
    void newExtension();
    void removeExtension();
    /** Moves the selected rule one place up (step -1) or down (1) and writes the file as an addition does. */
    void moveRule(int step);
    /**
     * Asks anew where the selected rule's files go (a folder, date folders
     * below one, or the trash) and writes the file as an addition does.
     */
    void changeFolder();
    /** Sorts the rows on screen; until the next refill no rule can be moved. */
    void sortByColumn(int column);
    /** Negative, 0 or positive as row1 sorts before, level with or after row2 by the sort column. */
    int ListViewExtensions_Compare(int row1, int row2) const;

    int sortColumn() const { return m_sortColumn; }

private:
    // The text of the selected directory item; empty when none is selected.
    std::string selectedDirectory() const;
    // The selected row when its rule can move by step, else -1.
    int movableRow(int step) const;
    void updateMoveActions();
    // Selects the row of that rule and scrolls it into view.
    void selectRule(const std::string& extension);

    RuleEditorControls m_controls;
    watchedDirectories& m_model;
    std::function<void()> m_storeAndReload;
    int m_sortColumn = 0;
    // True from a header click until the rows show the model order again.
    bool m_sorted = false;
    QAction* m_moveUp = nullptr;
    QAction* m_moveDown = nullptr;
    QAction* m_changeFolder = nullptr;
};

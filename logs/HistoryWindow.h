// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <QtGlobal>
#include <memory>
#include <string>
#include <vector>

class HistoryReader;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

/**
 * "&history": every recorded move, newest first, with a search box over any
 * part of a name or folder; "put back" takes the selected moves back (by
 * whoever listens: the sweep's worker), "open folder" shows where the first
 * selected one is now. Reads the history with a connection of its own and
 * never writes it. Closing only hides it.
 */
class HistoryWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int shownMoves = 1000;

    /** path: the history database (empty: none is kept, which the window says). */
    explicit HistoryWindow(std::string path, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    /** Where the history lives now; empty: none is kept. The list is read anew. */
    void setPath(std::string path);
    /** Reads the list anew, as the search box says. */
    void refresh();
    /** The selected moves' ids, newest first. */
    std::vector<qint64> selectedMoves() const;
    /** A word under the list (why put back did nothing, ...). */
    void setNote(const QString& text);

    void setVisible(bool visible) override;

protected:
    /** Escape hides the window, as the log windows do. */
    void keyPressEvent(QKeyEvent* event) override;

Q_SIGNALS:
    void putBackPicked(const std::vector<qint64>& moves);
    void openFolderPicked(const std::string& folder);

private:
    void ButtonPutBack_Click();
    void ButtonOpenFolder_Click();

    std::string m_path;
    std::unique_ptr<HistoryReader> m_reader;
    QLineEdit* EditSearch = nullptr;
    QTreeWidget* ListMoves = nullptr;
    QLabel* LabelNote = nullptr;
    QPushButton* ButtonPutBack = nullptr;
    QPushButton* ButtonOpenFolder = nullptr;
    QPushButton* ButtonRefresh = nullptr;
    QTimer* m_searchDelay = nullptr;
    bool m_placed = false;
};

extern HistoryWindow* FormHistory;

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class PreviewModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTimer;
class QTreeView;

/**
 * "pre&view": for every watched folder, every entry and what the next sweep
 * would do with it ("would move A  >>>  B" or "stays: REASON"), with a filter
 * box and "refresh". It shows what it is given; whoever listens to
 * refreshPicked asks the sweep's worker. Closing only hides it.
 */
class PreviewWindow final : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);
    ~PreviewWindow() override;

    /** entry and text per line, in order; replaces what was shown. */
    void setLines(const std::vector<std::pair<std::string, std::string>>& lines);
    /** A word under the list (looking..., a sweep under way, ...). */
    void setNote(const QString& text);
    /** Entries shown after the filter, and in all. */
    int entryCount() const;
    int shownCount() const;

    void setVisible(bool visible) override;

protected:
    /** Escape hides the window, as the log windows do. */
    void keyPressEvent(QKeyEvent* event) override;

Q_SIGNALS:
    void refreshPicked();

private:
    void applyFilter();

    QLineEdit* EditFilter = nullptr;
    QTreeView* ListEntries = nullptr;
    PreviewModel* m_model = nullptr;
    QSortFilterProxyModel* m_filter = nullptr;
    QLabel* LabelNote = nullptr;
    QPushButton* ButtonRefresh = nullptr;
    QTimer* m_filterDelay = nullptr;
    bool m_placed = false;
};

extern PreviewWindow* FormPreview;

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

class QWidget;

/**
 * The file save dialog of a window. It asks before replacing a file, refuses
 * a folder that does not exist and a read-only file, and starts each run from
 * the name and filter of its last accepted one. Tests answer it in advance.
 */
class SaveDialog final : public QObject {
    Q_OBJECT
public:
    /**
     * filter: pairs of description and pattern joined by "|", e.g.
     * "text files (*.txt)|*.txt|any file (*.*)|*.*"; the first pair is chosen at
     * first. defaultSuffix completes a name typed without one ("" = never).
     */
    SaveDialog(QWidget* parent, QString title, QString filter, QString defaultSuffix);

    /** Runs the dialog; the chosen file name in 8-bit form, or nothing when cancelled. */
    std::optional<std::string> execute();

    const QString& title() const { return m_title; }
    const QString& filter() const { return m_filter; }
    const QString& defaultSuffix() const { return m_defaultSuffix; }
    /** The filter as the dialog shows it: one "description (patterns)" entry per pair. */
    QStringList nameFilters() const;

    /** The next run of any save dialog returns this name at once, without a window. */
    static void setNextFileName(const std::string& fileName);
    /** The next run of any save dialog is cancelled at once, without a window. */
    static void setNextCancel();

private:
    QWidget* m_parent;
    QString m_title;
    QString m_filter;
    QString m_defaultSuffix;
    QString m_lastFile;
    QString m_lastNameFilter;
};

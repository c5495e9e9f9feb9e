// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/SaveDialog.h"

#include "platform/desktop/DesktopWindow.h"
#include "platform/text/Text.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

namespace {

// Outer empty: no answer waiting; inner empty: a cancel.
std::optional<std::optional<std::string>>& nextAnswer()
{
    static std::optional<std::optional<std::string>> instance;
    return instance;
}

// Why a chosen name cannot be used, or an empty text when it can.
QString refusal(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.absoluteDir().exists())
        return QStringLiteral("The folder %1 does not exist.").arg(info.absolutePath());
    if (info.exists() && !info.isWritable())
        return QStringLiteral("%1 is read-only.").arg(fileName);
    return QString();
}

} // namespace

SaveDialog::SaveDialog(QWidget* parent, QString title, QString filter, QString defaultSuffix)
    : QObject(parent)
    , m_parent(parent)
    , m_title(std::move(title))
    , m_filter(std::move(filter))
    , m_defaultSuffix(std::move(defaultSuffix))
{
}

QStringList SaveDialog::nameFilters() const
{
    // The description is shown as it is; the pattern follows it in parentheses, where
    // the dialog takes it from and hides it. "*.*" means every file, with a dot or not.
    const QStringList parts = m_filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (patterns == QLatin1String("*.*"))
            patterns = QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return filters;
}

std::optional<std::string> SaveDialog::execute()
{
    if (nextAnswer()) {
        std::optional<std::string> answer = std::move(*nextAnswer());
        nextAnswer().reset();
        return answer;
    }

    // The dialog runs its own loop, in which this window may be destroyed.
    QPointer<QFileDialog> dialog = new QFileDialog(m_parent, m_title);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::HideNameFilterDetails, true);
    dialog->setNameFilters(nameFilters());
    dialog->setDefaultSuffix(m_defaultSuffix);
    if (!m_lastNameFilter.isEmpty())
        dialog->selectNameFilter(m_lastNameFilter);
    if (!m_lastFile.isEmpty())
        dialog->selectFile(m_lastFile);
    keepOffTaskbar(dialog, true);
    keepRestored(dialog);
    makeWindowModal(dialog);

    // Cancelled from outside (the program ends): the dialog and a box of its own end as a cancel.
    bool cancelled = false;
    QPointer<QMessageBox> box;
    const DialogRun running([&cancelled, &box, dialog] {
        cancelled = true;
        if (box)
            box->done(QMessageBox::Ok);
        if (dialog)
            dialog->reject();
    });
    std::optional<std::string> chosen;
    // The dialog is our window's child: gone after its loop means we are gone too.
    while (dialog && dialog->exec() == QDialog::Accepted && dialog && !cancelled) {
        const QString fileName = dialog->selectedFiles().value(0);
        const QString why = refusal(fileName);
        if (!why.isEmpty()) {
            box = new QMessageBox(QMessageBox::Warning, m_title, why, QMessageBox::Ok, dialog);
            keepRestored(box);
            makeWindowModal(box);
            box->exec();
            delete box;
            if (cancelled)
                break;
            continue;
        }
        m_lastFile = fileName;
        m_lastNameFilter = dialog->selectedNameFilter();
        chosen = fromQString(fileName);
        break;
    }
    delete dialog;
    return chosen;
}

void SaveDialog::setNextFileName(const std::string& fileName)
{
    nextAnswer() = std::optional<std::string>(fileName);
}

void SaveDialog::setNextCancel()
{
    nextAnswer() = std::optional<std::string>();
}

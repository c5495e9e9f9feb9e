// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/FolderDialog.h"

#include "platform/desktop/DesktopWindow.h"
#include "platform/text/Text.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

struct Run {
    QPointer<QFileDialog> dialog;
    bool cancelled = false;
};

Run* running = nullptr;

std::function<FolderDialog::Answer(const QString&)>& handler()
{
    static std::function<FolderDialog::Answer(const QString&)> instance;
    return instance;
}

bool hasDatePlaceholder(const QString& text)
{
    return text.contains(QLatin1String("{year}")) || text.contains(QLatin1String("{month}"))
        || text.contains(QLatin1String("{day}"));
}

// The chooser with what a rule's target may be beyond a folder: the trash, or
// date folders typed below the folder shown (made when a file goes there).
class TargetDialog final : public QFileDialog {
public:
    TargetDialog(QWidget* owner, const QString& prompt, FolderDialog::Offer offer)
        : QFileDialog(owner, prompt)
    {
        if (offer != FolderDialog::Offer::TrashAndDates)
            return;
        // Our own buttons need the dialog's own widgets.
        setOption(QFileDialog::DontUseNativeDialog);
        if (auto* buttons = findChild<QDialogButtonBox*>()) {
            QPushButton* trash = buttons->addButton(QStringLiteral("&Trash"), QDialogButtonBox::ActionRole);
            trash->setObjectName(QStringLiteral("ButtonTrash"));
            connect(trash, &QPushButton::clicked, this, [this] {
                m_answer = QStringLiteral("trash:");
                QDialog::accept();
            });
        }
    }

    void accept() override
    {
        const QLineEdit* typed = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString text = typed ? typed->text().trimmed() : QString();
        if (hasDatePlaceholder(text)) {
            // Below the folder shown: the folders of the date do not exist yet, and must not need to.
            m_answer = QDir::isAbsolutePath(text) ? text : directory().absolutePath() + QLatin1Char('/') + text;
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }

    /** "trash:" or a path with date placeholders; empty: what the dialog selected. */
    const QString& answer() const { return m_answer; }

private:
    QString m_answer;
};

FolderDialog::Answer runDialog(QWidget* owner, const QString& prompt, FolderDialog::Offer offer, Run& run)
{
    // Created on the heap: should the owner go while the dialog runs, Qt deletes it with the owner.
    QPointer<TargetDialog> dialog = new TargetDialog(owner, prompt, offer);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Not the working directory, which for a program started from a menu means nothing to the user.
    dialog->setDirectory(QDir::homePath());
    keepOffTaskbar(dialog, true);
    keepRestored(dialog);
    makeWindowModal(dialog);
    run.dialog = dialog.data();
    const DialogRun running([] { FolderDialog::cancel(); });
    const int result = dialog->exec();
    if (!dialog)
        return std::nullopt;
    const QString path = dialog->answer().isEmpty() ? dialog->selectedFiles().value(0) : dialog->answer();
    delete dialog;
    if (result != QDialog::Accepted || path.isEmpty())
        return std::nullopt;
    return fromQString(path);
}

} // namespace

FolderDialog::Answer FolderDialog::select(QWidget* owner, const QString& prompt, Offer offer)
{
    Run run;
    Run* const outer = running;
    running = &run;
    Answer answer = handler() ? handler()(prompt) : runDialog(owner, prompt, offer, run);
    running = outer;
    if (run.cancelled)
        return std::nullopt;
    return answer;
}

void FolderDialog::cancel()
{
    if (!running)
        return;
    running->cancelled = true;
    if (running->dialog)
        running->dialog->reject();
}

void FolderDialog::setHandler(std::function<Answer(const QString& prompt)> h)
{
    handler() = std::move(h);
}

#include "platform/desktop/FolderDialog.h"

#include "platform/desktop/DesktopWindow.h"
#include "platform/text/Text.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>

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

FolderDialog::Answer runDialog(QWidget* owner, const QString& prompt, Run& run)
{
    // Created on the heap: should the owner go while the dialog runs, Qt deletes it with the owner.
    QPointer<QFileDialog> dialog = new QFileDialog(owner, prompt);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Not the working directory, which for a program started from a menu means nothing to the user.
    dialog->setDirectory(QDir::homePath());
    keepOffTaskbar(dialog, true);
    keepRestored(dialog);
    makeWindowModal(dialog);
    run.dialog = dialog;
    const DialogRun running([] { FolderDialog::cancel(); });
    const int result = dialog->exec();
    if (!dialog)
        return std::nullopt;
    const QString path = dialog->selectedFiles().value(0);
    delete dialog;
    if (result != QDialog::Accepted || path.isEmpty())
        return std::nullopt;
    return fromQString(path);
}

} // namespace

FolderDialog::Answer FolderDialog::select(QWidget* owner, const QString& prompt)
{
    Run run;
    Run* const outer = running;
    running = &run;
    Answer answer = handler() ? handler()(prompt) : runDialog(owner, prompt, run);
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/MessageBox.h"

#include "platform/desktop/DesktopWindow.h"

#include <QMessageBox>
#include <QPointer>

namespace {

// Shows a text in a box with a single OK button. showMessageBox gives the text to an installed
// handler, or else to runOkBox, which returns only once the box has closed.
std::function<void(const QString&, const QString&)>& handler()
{
    static std::function<void(const QString&, const QString&)> instance;
    return instance;
}

} // namespace

void showMessageBox(QWidget* owner, const QString& text, const QString& caption)
{
    if (handler()) {
        handler()(text, caption);
        return;
    }
    runOkBox(owner, text, caption, false);
}

void runOkBox(QWidget* owner, const QString& text, const QString& caption, bool critical)
{
    // A QPointer, since exec() runs an event loop in which the owner may be destroyed and the box
    // with it; the pointer is then null and the delete below does nothing.
    QPointer<QMessageBox> box = new QMessageBox(critical ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text,
                                                QMessageBox::Ok, owner);
    keepOffTaskbar(box, true);
    keepRestored(box);
    makeWindowModal(box);
    const DialogRun running([box] {
        if (box)
            box->done(QMessageBox::Ok);
    });
    box->exec();
    delete box;
}

void setMessageBoxHandler(std::function<void(const QString& text, const QString& caption)> h)
{
    handler() = std::move(h);
}

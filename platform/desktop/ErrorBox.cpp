// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/ErrorBox.h"

#include "platform/desktop/MessageBox.h"
#include "platform/text/Text.h"
#include "platform/Version.h"

#include <QApplication>
#include <typeinfo>

namespace {
std::function<void(const QString&)>& boxHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}
} // namespace

void setErrorBoxHandler(std::function<void(const QString&)> handler)
{
    boxHandler() = std::move(handler);
}

void showException(const std::exception& error)
{
    // A bare std::exception carries no message of ours: show an empty one.
    const bool plain = typeid(error) == typeid(std::exception);
    const QString text = plain ? QString() : toQString(error.what());
    if (boxHandler()) {
        boxHandler()(text);
        return;
    }
    // Modal to the window it speaks for only: the tray stays usable meanwhile.
    runOkBox(QApplication::activeWindow(), text, QString::fromLatin1(programTitle), true);
}

#include "platform/ErrorBox.h"

#include "platform/Text.h"

#include <QApplication>
#include <QMessageBox>
#include <typeinfo>

void showException(const std::exception& error)
{
    // A bare std::exception carries no message of ours: show an empty one.
    const bool plain = typeid(error) == typeid(std::exception);
    const QString text = plain ? QString() : toQString(error.what());
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Tavrel 1.1"), text);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/ErrorLog.h"

TFormErrorLog* FormErrorLog = nullptr;

namespace {
LogWindowLook errorLogLook()
{
    LogWindowLook look;
    look.caption = QStringLiteral("error log");
    look.centreOnDesktop = false;
    look.fixedFont = false;
    look.okIsDefault = false;
    look.okFirstInTabOrder = true;
    look.saveTitle = QStringLiteral("save error log as...");
    // A name typed without an extension is saved exactly under that name.
    look.saveDefaultSuffix = QString();
    return look;
}
} // namespace

TFormErrorLog::TFormErrorLog(QWidget* parent)
    : LogWindow(errorLogLook(), parent)
{
    setObjectName(QStringLiteral("FormErrorLog"));
}

TFormErrorLog::~TFormErrorLog() = default;

// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/Log.h"

// Gives the log window its caption, default button, fixed font and save settings by filling in a
// look that LogWindow's constructor receives; the class adds only an object name.
TFormLog* FormLog = nullptr;

namespace {
LogWindowLook logLook()
{
    LogWindowLook look;
    look.caption = QStringLiteral("log");
    look.centreOnDesktop = true;
    look.fixedFont = true;
    look.okIsDefault = true;
    look.okFirstInTabOrder = false;
    look.saveTitle = QStringLiteral("save current log as...");
    look.saveDefaultSuffix = QStringLiteral("txt");
    return look;
}
} // namespace

TFormLog::TFormLog(QWidget* parent)
    : LogWindow(logLook(), parent)
{
    setObjectName(QStringLiteral("FormLog"));
}

TFormLog::~TFormLog() = default;

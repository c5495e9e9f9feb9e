// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "logs/LogWindow.h"

/** The log window: one line for every file moved. */
class TFormLog final : public LogWindow {
    Q_OBJECT
public:
    explicit TFormLog(QWidget* parent = nullptr);
    ~TFormLog() override;
};

extern TFormLog* FormLog;

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "logs/LogWindow.h"

/** The error-log window: one line for every failure the sweep reports. */
class TFormErrorLog final : public LogWindow {
    Q_OBJECT
public:
    explicit TFormErrorLog(QWidget* parent = nullptr);
    ~TFormErrorLog() override;
};

extern TFormErrorLog* FormErrorLog;

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QWidget;

/** Runs handler when the left button, pressed on widget, is released over it (labels used as links). */
void onLeftClick(QWidget* widget, std::function<void()> handler);

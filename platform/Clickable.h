#pragma once

#include <functional>

class QWidget;

/** Runs handler when the left button is released over widget (labels used as links). */
void onLeftClick(QWidget* widget, std::function<void()> handler);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>

class QWidget;

/** Gives a window the program's font: the desktop's family at 11 pixels. Returns that font. */
QFont useWindowFont(QWidget* window);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/WindowFont.h"

#include <QApplication>
#include <QWidget>

// Sizes a copy of the application's font in pixels, so screen DPI does not scale it.
QFont useWindowFont(QWidget* window)
{
    QFont font = QApplication::font();
    font.setPixelSize(11);
    window->setFont(font);
    return font;
}

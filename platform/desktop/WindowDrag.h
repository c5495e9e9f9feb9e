// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <initializer_list>

class QWidget;

/**
 * Lets the user drag a window by its body and by the given handles, with the
 * left button only: the window manager moves it where it can, else we do.
 */
void enableWindowDrag(QWidget* window, std::initializer_list<QWidget*> handles);

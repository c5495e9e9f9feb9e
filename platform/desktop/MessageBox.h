// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

class QWidget;

/** A modal box with text and caption, an OK button only and no icon, on top of other windows. */
void showMessageBox(QWidget* owner, const QString& text, const QString& caption);

/**
 * The one way a box of ours runs: an ok button, modal to owner only (the tray
 * stays usable), off the task bar, and ended as a cancel when the program closes.
 * critical: the error look.
 */
void runOkBox(QWidget* owner, const QString& text, const QString& caption, bool critical);

/** Tests record the boxes instead of showing them; an empty handler brings the box back. */
void setMessageBoxHandler(std::function<void(const QString& text, const QString& caption)> handler);

#pragma once

#include <QString>
#include <functional>

class QWidget;

/** A modal box with text and caption, an OK button only and no icon, on top of other windows. */
void showMessageBox(QWidget* owner, const QString& text, const QString& caption);

/** Tests record the boxes instead of showing them; an empty handler brings the box back. */
void setMessageBoxHandler(std::function<void(const QString& text, const QString& caption)> handler);

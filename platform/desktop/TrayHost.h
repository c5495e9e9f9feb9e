// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/**
 * What the desktop's status-notifier host does with the icon's clicks.
 * GNOME Shell's AppIndicator extension keeps the left click for the menu and
 * sends one Activate per double click, so there the design's single click
 * cannot be had: an Activate means "show me the window". Every other host
 * (xfce4-panel, Plasma, waybar) sends an Activate for each click.
 */
namespace TrayHost {

/** The program that owns the status-notifier watcher on the session bus ("gnome-shell"); empty when none. */
QString watcherProgram();

/** True when our icon sits in a status-notifier host, not in an X11 system tray. */
bool iconIsStatusNotifierItem();

/** True when program (the watcher's owner) sends one Activate per double click and none per click. */
bool activatesOnDoubleClickOnly(const QString& program);

/** Both together: the icon's Activate is a double click, never a single one. */
bool activateIsDoubleClick();

} // namespace TrayHost

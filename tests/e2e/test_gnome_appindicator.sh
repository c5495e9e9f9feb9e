#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# GNOME Shell with the AppIndicator extension (as Ubuntu ships it), headless,
# as an ordinary user: the extension keeps the left click for its menu and
# sends one Activate per double click. That Activate shows the main window
# and never switches the sweep; the menu's items work through the exported
# menu, "e&xit" ends the program. Screenshots through the shell's interface.
# Usage: test_gnome_appindicator.sh PATH-TO-TAVREL
source "$(dirname "$0")/desktop.sh" "$@"
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"
[ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
    fail "the AppIndicator extension is not installed (gnome-shell-extension-appindicator)"

desktop_session_folders
gnome_start "['ubuntu-appindicators@ubuntu.com']"
wait_for "the extension's status-notifier host" watcher_ready
[ "$(cat "/proc/$(bus -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetConnectionUnixProcessID org.kde.StatusNotifierWatcher | grep -o '[0-9]*' | tail -1)/comm")" = gnome-shell ] ||
    fail "the status-notifier watcher is not GNOME Shell's"

WATCH=$E2E_DIR/watch
TARGET=$E2E_DIR/target
mkdir -p "$WATCH" "$TARGET"
e2e_install_app "$1"
# As a user's session has it: the session bus, Wayland and XWayland, no platform chosen.
export DBUS_SESSION_BUS_ADDRESS=$SESSION_BUS WAYLAND_DISPLAY=tavrel-gnome
unset QT_QPA_PLATFORM
write_settings "interval=1 showmessage=0 showerrormessage=0" "$WATCH" "zip=$TARGET"
e2e_start_app
wait_for_item
[ "$(switch_label)" = dis_able ] || fail "the menu's switch reads '$(switch_label)' at start, not dis_able"
no_main_window || fail "the main window is shown at start although a settings file exists"
gnome_screenshot gnome-appindicator-icon

# A real double click on the arrow in the top bar: the extension sends one
# Activate. The window shows, the sweep stays on.
gnome_input_start
wait_for "the arrow in the top bar" gnome_tray_icon
read -r icon_x icon_y < <(gnome_tray_icon)
log "the arrow at $icon_x,$icon_y"
gnome_click "$icon_x" "$icon_y" 2
wait_for "the main window after a double click on the arrow" main_window
# A single left click: the extension keeps it for its menu; the program hears nothing.
pause_past_double_click
gnome_click "$icon_x" "$icon_y"
sleep 1
gnome_screenshot gnome-appindicator-left-click
[ "$(switch_label)" = dis_able ] || fail "a left click on the arrow switched the sweep: $(switch_label)"
gnome_click 640 500
wait_for "the shell out of its overview" gnome_leave_overview
pause_past_double_click
[ "$(switch_label)" = dis_able ] || fail "the extension's Activate switched the sweep: $(switch_label)"
echo zip >"$E2E_DIR/a.zip" && arrive "$E2E_DIR/a.zip" "$WATCH/a.zip"
wait_for "a.zip moved while the sweep is on" test -e "$TARGET/a.zip"
# A second one while the window is up changes nothing either.
bus -d "$ITEM_SERVICE" -o "$ITEM_PATH" -m org.kde.StatusNotifierItem.Activate -- 0 0 >/dev/null
pause_past_double_click
[ "$(switch_label)" = dis_able ] || fail "a second Activate switched the sweep: $(switch_label)"
gnome_screenshot gnome-appindicator-main-window

# The switch is the menu's: off, nothing moves; on again, it does.
menu_click dis_able
wait_for_state "the menu's dis&able" en_able switch_label
echo zip >"$E2E_DIR/b.zip" && arrive "$E2E_DIR/b.zip" "$WATCH/b.zip"
sleep 2.5
[ -e "$WATCH/b.zip" ] || fail "b.zip moved although the sweep is off"
menu_click en_able
wait_for_state "the menu's en&able" dis_able switch_label
wait_for "b.zip moved once the sweep is on again" test -e "$TARGET/b.zip"

menu_click "show _log window"
wait_for "the log window from the menu" visible_window framed log
gnome_screenshot gnome-appindicator-log

menu_click e_xit
wait_exit "$APP_PID" "the program after the menu's e&xit"
[ "$E2E_EXIT_CODE" = 0 ] || fail "e&xit ended the program with $E2E_EXIT_CODE, not 0"
log "passed"

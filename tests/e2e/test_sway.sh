#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# sway headless with waybar's tray and mako, as an ordinary user. Under native
# Wayland the news of a move is one desktop notification naming the file
# (recorded with dbus-monitor), the keyboard focus stays where it was, and the
# notification's "undo" puts the file back. Under XWayland the popup rises in
# the bottom right corner without taking the focus.
# Usage: test_sway.sh PATH-TO-TAVREL
source "$(dirname "$0")/desktop.sh" "$@"
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"
command -v dbus-monitor >/dev/null || fail "dbus-monitor is not installed"

desktop_session_folders
sway_start
e2e_start notifications dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"
MONITOR_LOG=$E2E_DIR/notifications.log

WATCH=$E2E_DIR/watch
TARGET=$E2E_DIR/target
mkdir -p "$WATCH" "$TARGET"
e2e_install_app "$1"
export DBUS_SESSION_BUS_ADDRESS=$SESSION_BUS WAYLAND_DISPLAY=$SESSION_WAYLAND

notifies() { grep -c 'member=Notify' "$MONITOR_LOG"; }
activate() { bus -d "$ITEM_SERVICE" -o "$ITEM_PATH" -m org.kde.StatusNotifierItem.Activate -- 0 0 >/dev/null; }
# Two quick Activates, as waybar sends for a double click.
double_activate()
{
    activate &
    local first=$!
    activate
    wait "$first"
}

# ---- native Wayland, as many guides set it
export QT_QPA_PLATFORM=wayland
write_settings "interval=1 showmessage=1 showerrormessage=1" "$WATCH" "zip=$TARGET"
e2e_start_app
wait_for_item
double_activate
wait_for_state "the main window focused after a double click" "Tavrel 1.1" sway_focused
sway_screenshot sway-wayland-main-window

echo zip >"$E2E_DIR/report.zip" && arrive "$E2E_DIR/report.zip" "$WATCH/report.zip"
wait_for "report.zip moved" test -e "$TARGET/report.zip"
wait_for "a notification of the move" grep -q 'report.zip moved to target' "$MONITOR_LOG"
sleep 1
[ "$(notifies)" = 1 ] || fail "$(notifies) notifications for one move: $(cat "$MONITOR_LOG")"
[ "$(sway_focused)" = "Tavrel 1.1" ] || fail "the move took the focus from the main window to '$(sway_focused)'"
[ "$(sway_windows_named "Tavrel 1.1 - file moved")" = 0 ] || fail "the popup came up as a window under native Wayland"
sway_screenshot sway-wayland-notification

# The notification's "undo": the file goes back (and the sweep is switched off, as the menu's undo does).
x makoctl invoke undo || fail "mako could not invoke the notification's undo"
wait_for "report.zip back after the notification's undo" test -e "$WATCH/report.zip"
[ -e "$TARGET/report.zip" ] && fail "report.zip is still in the target after the undo"
menu_click e_xit
wait_exit "$APP_PID" "the program after e&xit under native Wayland"
[ "$E2E_EXIT_CODE" = 0 ] || fail "e&xit ended the program with $E2E_EXIT_CODE, not 0"
x makoctl dismiss --all

# ---- XWayland, which Tavrel picks by itself where both are there
unset QT_QPA_PLATFORM
rm -f "$WATCH/report.zip"
write_settings "interval=1 showmessage=1 showerrormessage=1" "$WATCH" "zip=$TARGET"
e2e_start_app xwayland
wait_for_item
double_activate
wait_for_state "the main window focused under XWayland" "Tavrel 1.1" sway_focused
before=$(notifies)
echo zip >"$E2E_DIR/second.zip" && arrive "$E2E_DIR/second.zip" "$WATCH/second.zip"
wait_for "second.zip moved" test -e "$TARGET/second.zip"
popup() { visible_window popup; }
wait_for "the popup under XWayland" visible_window popup
POPUP=$(visible_window popup)
[ "$(x xdotool getwindowname "$POPUP")" = "Tavrel 1.1 - file moved" ] ||
    fail "the popup is called '$(x xdotool getwindowname "$POPUP")'"
sleep 1.5
read -r px py pw ph < <(window_geometry "$POPUP")
read -r sw sh < <(x xdotool getdisplaygeometry)
((px + pw == sw && py + ph == sh && ph == 46)) || fail "the popup is at ${pw}x$ph+$px+$py on a ${sw}x$sh screen, not risen in its corner"
[ "$(sway_focused)" = "Tavrel 1.1" ] || fail "the popup took the focus: '$(sway_focused)' has it"
[ "$(notifies)" = "$before" ] || fail "a notification under XWayland with the choice off"
sway_screenshot sway-xwayland-popup

# "desktop &notifications" from the options submenu: the next news is a notification there too.
menu_click "desktop _notifications"
wait_for "the choice saved" grep -q '^notify=1' "$APP_SETTINGS"
echo zip >"$E2E_DIR/third.zip" && arrive "$E2E_DIR/third.zip" "$WATCH/third.zip"
wait_for "third.zip moved" test -e "$TARGET/third.zip"
wait_for "a notification of the move under XWayland with the choice on" grep -q 'third.zip moved to target' "$MONITOR_LOG"
menu_click e_xit
wait_exit "$APP_PID" "the program after e&xit under XWayland"
[ "$E2E_EXIT_CODE" = 0 ] || fail "e&xit ended the program with $E2E_EXIT_CODE, not 0"
log "passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Stock GNOME Shell, headless, without any tray, as an ordinary user: the main
# window shows at start, and every item of the tray's menu is reached from it,
# behind its "menu..." button: the logs, the switch (the window says whether
# the sweep is on), and e&xit. Screenshots through the shell's interface.
# Usage: test_gnome_no_tray.sh PATH-TO-TAVREL
source "$(dirname "$0")/desktop.sh" "$@"
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

desktop_session_folders
gnome_start "@as []"
watcher_ready && fail "a status-notifier host runs in stock GNOME"

WATCH=$E2E_DIR/watch
TARGET=$E2E_DIR/target
mkdir -p "$WATCH" "$TARGET"
e2e_install_app "$1"
export DBUS_SESSION_BUS_ADDRESS=$SESSION_BUS WAYLAND_DISPLAY=$SESSION_WAYLAND
unset QT_QPA_PLATFORM
write_settings "interval=1 showmessage=0 showerrormessage=0" "$WATCH" "zip=$TARGET"
e2e_start_app
wait_for "the main window at start with no tray" main_window
MAIN=$(main_window)

# The window's "menu..." button on the screen, from the layout and the window's place.
read -r bx by < <(ui_control_centre ButtonMenu) || fail "no ButtonMenu in the layout"

# window_pick KEY: a click on the window's "menu..." button, then the item of
# that access key. XWayland warps no pointer to a place in a window: the
# click goes to the screen's place of the button.
window_pick()
{
    local attempt wx wy ww wh
    for attempt in 1 2 3; do
        read -r wx wy ww wh < <(window_geometry "$MAIN") || fail "the main window went away"
        x xdotool mousemove $((wx + bx)) $((wy + by)) click 1
        within 10 tray_menu && break
        log "no menu within 10 s of click $attempt on the window's button at $((wx + bx)),$((wy + by))"
        ((attempt < 3)) || fail "no menu after three clicks on the window's button"
    done
    for attempt in 1 2; do
        x xdotool key "$1"
        within 10 no_tray_menu && return 0
        log "the window's menu stayed open 10 s after key $1 ($attempt)"
    done
    fail "the window's menu took no key $1"
}

# A log window stands in front of the button: out of its way with it.
window_pick l
wait_for "the log window from the window's menu" visible_window framed log
x xdotool windowmove "$(visible_window framed log)" 0 40
window_pick e
wait_for "the error log from the window's menu" visible_window framed "error log"
x xdotool windowmove "$(visible_window framed "error log")" 0 300
gnome_screenshot gnome-no-tray-window

# The switch: off, nothing moves; on again, it does.
window_pick a
echo zip >"$E2E_DIR/a.zip" && arrive "$E2E_DIR/a.zip" "$WATCH/a.zip"
sleep 2.5
[ -e "$WATCH/a.zip" ] || fail "a.zip moved although the window's menu switched the sweep off"
gnome_screenshot gnome-no-tray-switched-off
window_pick a
wait_for "a.zip moved once the sweep is on again" test -e "$TARGET/a.zip"

# "&undo last sweep": the file goes back, and stays back (undo switches off);
# switched on again, it moves once it has rested.
window_pick u
wait_for "a.zip back after the window's undo" test -e "$WATCH/a.zip"
sleep 1.5
[ -e "$WATCH/a.zip" ] || fail "a.zip moved again after the undo switched the sweep off"
window_pick a
wait_for "a.zip moved again once the sweep is on" test -e "$TARGET/a.zip"

window_pick x
wait_exit "$APP_PID" "the program after the window's e&xit"
[ "$E2E_EXIT_CODE" = 0 ] || fail "e&xit ended the program with $E2E_EXIT_CODE, not 0"
log "passed"

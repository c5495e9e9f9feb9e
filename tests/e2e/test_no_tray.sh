#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A desktop without a tray: the main window shows at start although a settings
# file exists, centred by its frame and with a task-bar entry; minimized it
# stays minimized; a second start brings it back and ends with 1. When a tray
# host starts later, the icon appears and minimizing hides into it again.
# Usage: test_no_tray.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

wm_state() { x xprop -id "$1" WM_STATE | awk '/window state:/ { print $3 }'; }
# "entry" when the window is on the task bar, "skipped" when it is not.
taskbar() { x xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR && echo skipped || echo entry; }

E2E_TRAY_HOST=none e2e_start_desktop
e2e_install_app "$1"
printf '; only until the next save\n[settings]\ninterval=42\nshowmessage=0\nshowerrormessage=1\n' >"$APP_SETTINGS"
e2e_start_app

wait_for "the main window at start with no tray" main_window
MAIN=$(main_window)
wait_for_state "the main window centred by its frame" centred centred_by_frame "$MAIN"
[ "$(taskbar "$MAIN")" = entry ] || fail "with no tray the main window has no task-bar entry"
e2e_screenshot no-tray-main-window

# Minimized, it stays minimized with its entry: there is nowhere else to go.
x xdotool windowminimize "$MAIN"
wait_for_state "the main window minimized" Iconic wm_state "$MAIN"
sleep 0.5
[ "$(wm_state "$MAIN")" = Iconic ] || fail "the minimized main window did not stay minimized: $(wm_state "$MAIN")"
[ "$(taskbar "$MAIN")" = entry ] || fail "the minimized main window lost its task-bar entry"

# A second start brings it back to the front and ends with 1.
e2e_start second sh -c 'cd "$1" && exec ./tavrel' sh "$APP_DIR"
wait_exit "$E2E_LAST_PID" "the second copy"
[ "$E2E_EXIT_CODE" = 1 ] || fail "the second copy ended with $E2E_EXIT_CODE, not 1"
[ -s "$E2E_DIR/second.log" ] && fail "the second copy said: $(cat "$E2E_DIR/second.log")"
wait_for_state "the main window back from a second start" Normal wm_state "$MAIN"
wait_for "the main window shown after a second start" main_window

# A tray comes: the icon shows, the entry goes, minimizing hides into the tray.
e2e_start_tray_host
wait_for_tray_icon
wait_for_state "the task-bar entry gone once a tray is there" skipped taskbar "$MAIN"
x xdotool windowminimize "$MAIN"
wait_for "the main window hidden into the tray" no_main_window
pause_past_double_click
double_click_icon
wait_for "the main window after a double click" main_window

exit_from_tray_menu
grep -q '^interval=42' "$APP_SETTINGS" || fail "the settings file lost the interval: $(cat "$APP_SETTINGS")"
log "passed"

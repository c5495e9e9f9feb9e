#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program in a real tray: the icon, its clicks and menu, minimizing,
# a restarted tray host, a second copy, and "e&xit".
# Usage: test_tray.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

no_log_window() { ! visible_window framed log >/dev/null; }

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"
e2e_start_desktop
e2e_install_app "$1"
# An existing settings file: the program starts hidden in the tray.
printf '; only until the next save\n[settings]\ninterval=42\nshowmessage=0\nshowerrormessage=1\n' >"$APP_SETTINGS"
e2e_start_app
wait_for_tray_icon
log "icon $ICON_ID at $ICON_X,$ICON_Y"
wait_for_icon_colour green
no_main_window || fail "the main window is shown at start although a settings file exists"

# A double click shows the main window and leaves the sweep on.
double_click_icon
wait_for "main window after a double click" main_window
# A run that started hidden centres the window, frame included, when it first shows it.
wait_for_state "the main window centred by its frame" centred centred_by_frame "$(main_window)"
pause_past_double_click
icon_is green || fail "a double click switched the sweep: icon is $(icon_colour)"
e2e_screenshot main-window-and-tray

# Minimizing hides it into the tray; the menu's "show &main window" brings it back.
x xdotool windowminimize "$(main_window)"
wait_for "main window hidden after minimizing" no_main_window
tray_pick m
wait_for "main window from the menu" main_window
x xdotool windowminimize "$(main_window)"
wait_for "main window hidden again" no_main_window

# A right-click soon after the menu closed opens it again: within the
# double-click time the platform reports the press as a double click.
now_ms
first=$NOW_MS
click_icon 3
wait_for "the tray menu after a right-click" tray_menu
x xdotool key Escape
wait_for "the tray menu to close after Escape" no_tray_menu
now_ms
second=$NOW_MS
click_icon 3
within 10 tray_menu || fail "no tray menu for a right-click $((second - first)) ms after the one before"
log "the menu opened for a right-click $((second - first)) ms after the one before"
x xdotool key Escape
wait_for "the tray menu to close after Escape" no_tray_menu

# The menu's "show &log window" brings up the log window; Enter presses its "ok".
tray_pick l
wait_for "log window from the menu" visible_window framed log
e2e_screenshot log-window
x xdotool windowactivate --sync "$(visible_window framed log)" key Return
wait_for "log window hidden by Enter" no_log_window

# A single click switches the sweep off, a second one on again.
pause_past_double_click
click_icon
wait_for_icon_colour red
pause_past_double_click
click_icon
wait_for_icon_colour green
no_main_window || fail "switching the sweep showed the main window"

# A second copy leaves at once with exit code 1.
e2e_start second sh -c 'cd "$1" && exec ./tavrel' sh "$APP_DIR"
wait_exit "$E2E_LAST_PID" "the second copy"
[ "$E2E_EXIT_CODE" = 1 ] || fail "the second copy ended with $E2E_EXIT_CODE, not 1"

# The icon comes back when the tray host restarts, in the state it had.
pause_past_double_click
click_icon
wait_for_icon_colour red
e2e_stop "$E2E_TRAYER_PID"
e2e_start_tray_host
wait_for_tray_icon
wait_for_icon_colour red

# "e&xit" from the menu, with the main window hidden: saves and ends with 0.
exit_from_tray_menu
grep -q '^; only until' "$APP_SETTINGS" && fail "e&xit did not rewrite the settings file"
grep -q '^interval=42' "$APP_SETTINGS" || fail "the settings file lost the interval: $(cat "$APP_SETTINGS")"
grep -q '^showmessage=0' "$APP_SETTINGS" || fail "the settings file lost showmessage: $(cat "$APP_SETTINGS")"
wait_for "the icon to leave the tray" no_tray_icon
log "passed"

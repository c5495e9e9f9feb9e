#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program in the user's session: under Wayland it asks for X11 for itself
# only, so the programs it starts see the user's environment; the session's
# end (SIGTERM) ends it at once, with the main window shown and a settings
# file that cannot be written (exit code 1, the reason on standard error).
# Usage: test_session.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

e2e_start_desktop
e2e_install_app "$1"

# A desktop opener of our own records what it was started with.
mkdir -p "$E2E_DIR/bin"
for opener in xdg-open xdg-email; do
    printf '#!/bin/sh\nenv >"%s/opened-env"\necho "$@" >"%s/opened-url"\n' "$E2E_DIR" "$E2E_DIR" >"$E2E_DIR/bin/$opener"
    chmod +x "$E2E_DIR/bin/$opener"
done
export PATH=$E2E_DIR/bin:$PATH
# A Wayland session that also offers X11, with no platform chosen by the user.
export WAYLAND_DISPLAY=tavrel-test-no-such-display
unset QT_QPA_PLATFORM

e2e_start_app
wait_for "the main window on the first run" main_window
MAIN=$(main_window)
read -r cx cy < <(ui_control_centre LabelCopyright) || fail "no LabelCopyright in the layout"
click_for "the web page link to start the desktop's opener" "$MAIN" "$cx" "$cy" test -s "$E2E_DIR/opened-env"
grep -q '^QT_QPA_PLATFORM=' "$E2E_DIR/opened-env" &&
    fail "the opener inherited $(grep '^QT_QPA_PLATFORM=' "$E2E_DIR/opened-env")"
grep -qx "WAYLAND_DISPLAY=$WAYLAND_DISPLAY" "$E2E_DIR/opened-env" || fail "the opener lost WAYLAND_DISPLAY"
log "the opener got $(cat "$E2E_DIR/opened-url") in the user's environment"
main_window >/dev/null || fail "the main window went away after the link"

# The settings file cannot be replaced (a folder stands in its place): the
# session's end still ends the program, with 1 and the reason.
mkdir -p "$APP_SETTINGS/kept"
kill -TERM "$APP_PID"
wait_exit "$APP_PID" "the program after SIGTERM with the main window shown and an unwritable settings file"
[ "$E2E_EXIT_CODE" = 1 ] || fail "SIGTERM with a failed save ended the program with $E2E_EXIT_CODE, not 1"
grep -q 'Unable to write to' "$E2E_DIR/tavrel.log" || fail "no reason on standard error: $(cat "$E2E_DIR/tavrel.log")"
[ -d "$APP_SETTINGS/kept" ] || fail "the failed save harmed what stood at the settings path"
rmdir "$APP_SETTINGS/kept" "$APP_SETTINGS"

# With a settings file that can be written, SIGTERM saves and ends with 0.
e2e_start_app
wait_for "the main window on the first run" main_window
kill -TERM "$APP_PID"
wait_exit "$APP_PID" "the program after SIGTERM"
[ "$E2E_EXIT_CODE" = 0 ] || fail "SIGTERM ended the program with $E2E_EXIT_CODE, not 0"
grep -q '^interval=60' "$APP_SETTINGS" || fail "SIGTERM did not save: $(cat "$APP_SETTINGS" 2>&1)"
log "passed"

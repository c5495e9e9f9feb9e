#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tray menu's "sweep &now" and "&undo last sweep" with the real program:
# with a check interval of 300 s, a file dropped into a watched folder moves
# as soon as "sweep now" is picked, long before any tick could; "undo last
# sweep" puts it back whole and switches the sweep off (red icon, "en&able");
# the move log holds the move and the move back.
# Usage: test_sweepnow.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

WATCH=$E2E_DIR/watch
TARGET=$E2E_DIR/target
STAGE=$E2E_DIR/stage
mkdir -p "$WATCH" "$TARGET" "$STAGE"

# pick KEY: opens the tray menu and picks the item of that access key.
pick()
{
    pause_past_double_click
    tray_pick "$1"
}

moved() { [ ! -e "$WATCH/setup.zip" ] && cmp -s "$STAGE/setup.zip" "$TARGET/setup.zip"; }
back() { [ ! -e "$TARGET/setup.zip" ] && cmp -s "$STAGE/setup.zip" "$WATCH/setup.zip"; }

e2e_start_desktop
e2e_install_app "$1"
printf '[settings]\ninterval=300\nshowmessage=0\nshowerrormessage=0\n[%s]\nzip=%s\n' "$WATCH" "$TARGET" >"$APP_SETTINGS"
e2e_start_app
wait_for_tray_icon
wait_for_icon_colour green

head -c 300000 /dev/urandom >"$STAGE/setup.zip"
cp "$STAGE/setup.zip" "$E2E_DIR/setup.part" && arrive "$E2E_DIR/setup.part" "$WATCH/setup.zip"

if [ -n "${TAVREL_E2E_SHOTS:-}" ]; then
    open_tray_menu
    e2e_screenshot sweepnow-menu
    x xdotool key Escape
    wait_for "the tray menu to close" no_tray_menu
fi

# Every wait is far shorter than the interval: only "sweep now" can move the file.
pick n
wait_for "setup.zip moved by sweep now" moved
icon_is green || fail "sweep now changed the switch: the icon is $(icon_colour)"

pick u
wait_for "setup.zip back whole in the watched folder" back
wait_for_icon_colour red
e2e_screenshot sweepnow-undone
# The switch's caption is "en&able" now: picking it switches the sweep on.
pick a
wait_for_icon_colour green

# The move log, saved through its window's "save as...".
pick l
wait_for "log window" visible_window framed log
read -r save_x save_y < <(ui_control_centre ButtonSave "$E2E_SOURCE_DIR/logs/LogWindow.ui")
click_for "the save dialog" "$(visible_window framed log)" "$save_x" "$save_y" \
    visible_window framed "save current log as..."
SAVED=$E2E_DIR/saved.log
x xdotool windowactivate --sync "$(visible_window framed "save current log as...")"
x xdotool type --delay 20 "$SAVED"
x xdotool key Return
wait_for "the saved log" test -s "$SAVED"
e2e_screenshot sweepnow-log
grep -qF "$WATCH/setup.zip  >>>  $TARGET/setup.zip" "$SAVED" || fail "the log lacks the move: $(cat "$SAVED")"
grep -qF "$TARGET/setup.zip  >>>  $WATCH/setup.zip" "$SAVED" || fail "the log lacks the move back: $(cat "$SAVED")"
x xdotool key Escape

pick x
wait_exit "$APP_PID" "the program after e&xit"
[ "$E2E_EXIT_CODE" = 0 ] || fail "e&xit ended the program with $E2E_EXIT_CODE, not 0"
log "passed"

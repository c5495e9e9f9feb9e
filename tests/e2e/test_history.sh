#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The history window and "undo last sweep" across a restart, with the real
# program: two sweeps by "sweep &now", then "&history" lists their moves;
# every move picked and "put back" takes them back, but the one whose old
# name was taken meanwhile, which stays and says why. After a restart, "undo
# last sweep" twice takes back two more sweeps, the later first. "pre&view"
# shows what a sweep would do and moves nothing.
# Usage: test_history.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

WATCH=$E2E_DIR/watch
TARGET=$E2E_DIR/target
mkdir -p "$WATCH" "$TARGET"

pick()
{
    pause_past_double_click
    tray_pick "$1"
}

# drop NAME: a file arrives whole, by rename with its time kept, as a finished download does.
drop() { echo "$1" >"$E2E_DIR/$1.tmp" && touch -d @1700000000 "$E2E_DIR/$1.tmp" && mv "$E2E_DIR/$1.tmp" "$WATCH/$1"; }
moved() { for f in "$@"; do [ -e "$TARGET/$f" ] && [ ! -e "$WATCH/$f" ] || return 1; done; }
back() { for f in "$@"; do [ -e "$WATCH/$f" ] && [ ! -e "$TARGET/$f" ] || return 1; done; }
# What "sweep now" finds still resting moves as soon as its rest ends, in the same sweep as far as undo goes.
# The sweep is switched off again after an undo or a put back: "en&able" switches it on.
switch_on() { pick a; wait_for_icon_colour green; }

e2e_start_desktop
e2e_install_app "$1"
printf '[settings]\ninterval=300\nshowmessage=0\nshowerrormessage=0\n[%s]\nzip=%s\n' "$WATCH" "$TARGET" >"$APP_SETTINGS"
e2e_start_app
wait_for_tray_icon
wait_for_icon_colour green

drop one.zip
pick n
wait_for "one.zip moved" moved one.zip
drop two.zip
drop three.zip
pick n
wait_for "two.zip and three.zip moved" moved two.zip three.zip
[ -f "$E2E_DIR/state/tavrel/history.sqlite" ] || fail "no history database in $E2E_DIR/state/tavrel"
echo "came meanwhile" >"$WATCH/three.zip"

pick h
wait_for "history window" visible_window framed history
HISTORY=$(visible_window framed history)
x xdotool windowactivate --sync "$HISTORY"
e2e_screenshot history
# The search box has the focus; the list is next: select all its moves, then "&put back".
x xdotool key Tab ctrl+a alt+p
wait_for "one.zip and two.zip back" back one.zip two.zip
[ -e "$TARGET/three.zip" ] || fail "three.zip left its target though its old name was taken"
[ "$(cat "$WATCH/three.zip")" = "came meanwhile" ] || fail "the file that came meanwhile was replaced"
wait_for_icon_colour red
sleep 0.5
e2e_screenshot history-put-back
x xdotool key Escape

# A run before the restart: two more sweeps.
rm "$WATCH/three.zip"
mv "$TARGET/three.zip" "$WATCH/three.zip"
switch_on
pick n
wait_for "all three moved" moved one.zip two.zip three.zip
drop four.zip
pick n
wait_for "four.zip moved" moved four.zip
pick x
wait_exit "$APP_PID" "the program after e&xit"

e2e_start_app
wait_for_tray_icon
wait_for_icon_colour green
pick u
wait_for "four.zip back after the restart" back four.zip
moved one.zip two.zip three.zip || fail "the first undo took back more than the last sweep"
pick u
wait_for "the sweep before back too" back one.zip two.zip three.zip four.zip

# The preview says what a sweep would do, and moves nothing.
drop five.zip
echo notes >"$WATCH/notes.txt"
echo "the other six" >"$TARGET/six.zip"
drop six.zip
pick v
wait_for "preview window" visible_window framed preview
# Past the rest of what just arrived, "&refresh" looks again.
sleep 2.2
x xdotool windowactivate --sync "$(visible_window framed preview)"
x xdotool key alt+r
sleep 1
e2e_screenshot preview
back five.zip && [ "$(cat "$WATCH/six.zip")" = six.zip ] || fail "the preview moved five.zip or six.zip"
[ -e "$WATCH/notes.txt" ] || fail "the preview moved notes.txt"
x xdotool key Escape

pick x
wait_exit "$APP_PID" "the program after e&xit"
log "passed"

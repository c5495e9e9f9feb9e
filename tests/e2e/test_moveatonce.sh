#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# "move at &once" with the interval at 300 s: off (no key in the settings
# file), nothing moves before the tick; picked from the options submenu it is
# saved at once; a file renamed in arrives within a few seconds, one written
# in place and held open for writing stays while open and arrives within the
# quiet time and a few seconds of its close; after "e&xit" the settings file
# still holds the choice.
# Usage: test_moveatonce.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

WATCH=$E2E_DIR/watch
TARGET=$E2E_DIR/target
mkdir -p "$WATCH" "$TARGET"
# The promise is 4 s for a file renamed in, the quiet time (30 s) and 2 s for
# one written in place; a loaded machine gets a margin, the time is logged.
PROMISE_MS=4000
QUIET_MS=30000
MARGIN_MS=4000

# drop NAME: written beside the folder, then renamed in.
drop()
{
    head -c 100000 /dev/urandom >"$E2E_DIR/$1" && mv "$E2E_DIR/$1" "$WATCH/$1" || fail "cannot drop $1"
}

# arrives NAME SINCE-MS [PROMISE-MS]: waits for NAME in the target, within the
# promise (PROMISE_MS unless given) and the margin of SINCE-MS.
arrives()
{
    local name=$1 since=$2 promise=${3:-$PROMISE_MS} took
    while [ ! -e "$TARGET/$name" ]; do
        past $((since + promise + MARGIN_MS)) && fail "$name not moved within $(((promise + MARGIN_MS) / 1000)) s (promised: $((promise / 1000)) s)"
        sleep 0.05
    done
    now_ms
    took=$((NOW_MS - since))
    log "$name arrived $took ms after it was complete (promised: within $promise ms)"
    [ ! -e "$WATCH/$name" ] || fail "$name is in both folders"
}

e2e_start_desktop
e2e_install_app "$1"
write_settings "interval=300 showmessage=0 showerrormessage=1" "$WATCH" "zip=$TARGET"
e2e_start_app
wait_for_tray_icon
if ls -l /proc/"$APP_PID"/fd 2>/dev/null | grep -q 'anon_inode:inotify'; then
    fail "with the option off the program holds an inotify descriptor"
fi

# Off: nothing moves before the tick. Watching for a stretch is the test itself.
drop early.zip
sleep 5
[ -e "$WATCH/early.zip" ] || fail "with the option off early.zip moved before the tick"

# On, from the menu: saved at once.
pick_option o
wait_for "moveatonce=1 in the settings file once picked" grep -qx 'moveatonce=1' "$APP_SETTINGS"

now_ms
since=$NOW_MS
drop copied.zip
arrives copied.zip "$since"

# Written in place and held open for writing: stays while open, arrives the quiet time after the close.
exec 3>"$WATCH/written.zip"
head -c 50000 /dev/urandom >&3
sleep 4
[ -e "$WATCH/written.zip" ] && [ ! -e "$TARGET/written.zip" ] || fail "written.zip moved while open for writing"
head -c 50000 /dev/urandom >&3
exec 3>&-
now_ms
since=$NOW_MS
arrives written.zip "$since" $((QUIET_MS + 2000))
[ "$(stat -c %s "$TARGET/written.zip")" = 100000 ] || fail "written.zip arrived cut: $(stat -c %s "$TARGET/written.zip") bytes"
# A notice's sweep takes the whole folder, as a tick does: early.zip with it.
[ -e "$TARGET/early.zip" ] || fail "early.zip was not taken by the sweep of its folder"

exit_from_tray_menu
grep -qx 'moveatonce=1' "$APP_SETTINGS" || fail "after e&xit the settings file lost the choice: $(cat "$APP_SETTINGS")"
log "passed"

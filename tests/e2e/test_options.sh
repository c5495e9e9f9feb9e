#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The options submenu through the keyboard: "start at &login" writes a valid
# autostart entry that starts this copy and removes it again; the first run's
# main window has the keyboard's focus; a settings file written with every
# choice off holds the three usual keys only.
# Usage: test_options.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed"

e2e_start_desktop
e2e_install_app "$1"
ENTRY=$XDG_CONFIG_HOME/autostart/tavrel.desktop

# A first run: the main window shows, in front and with the focus.
e2e_start_app
wait_for "the main window on the first run" main_window
MAIN=$(main_window)
wait_for_state "the main window to have the focus" "$MAIN" x xdotool getactivewindow
wait_for_tray_icon

# "start at &login" writes the entry, valid, naming this copy.
pick_option l "entry: $(ls "$XDG_CONFIG_HOME/autostart" 2>&1)"
wait_for "the autostart entry" test -f "$ENTRY"
desktop-file-validate "$ENTRY" || fail "desktop-file-validate rejected $(cat "$ENTRY")"
grep -qx "Exec=$APP_EXE" "$ENTRY" || fail "the entry does not start $APP_EXE: $(cat "$ENTRY")"
grep -qx 'X-GNOME-Autostart-enabled=true' "$ENTRY" || fail "the entry is not enabled: $(cat "$ENTRY")"
# Picked again, it is removed.
pick_option l "entry: $(ls "$XDG_CONFIG_HOME/autostart" 2>&1)"
wait_for "the autostart entry to go" test ! -e "$ENTRY"

# Another program's entry under that name stays as it is.
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other-program\n' >"$ENTRY"
cp "$ENTRY" "$E2E_DIR/foreign.desktop"
pick_option l "entry: $(ls "$XDG_CONFIG_HOME/autostart" 2>&1)"
cmp -s "$ENTRY" "$E2E_DIR/foreign.desktop" || fail "another program's entry was changed: $(cat "$ENTRY")"
rm -f "$ENTRY"

pick_option l "entry: $(ls "$XDG_CONFIG_HOME/autostart" 2>&1)"
wait_for "the autostart entry again" test -f "$ENTRY"
exit_from_tray_menu "after start at login"
test -f "$ENTRY" || fail "e&xit removed the autostart entry"
# With every stored choice off the file holds the three usual keys and nothing else.
[ "$(sed -n '1,4p' "$APP_SETTINGS")" = $'[settings]\ninterval=60\nshowmessage=1\nshowerrormessage=1' ] &&
    [ "$(wc -l <"$APP_SETTINGS")" = 4 ] || fail "unexpected settings file: $(cat "$APP_SETTINGS")"
log "passed"

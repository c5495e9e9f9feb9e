#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Rule editing through the real dialogs on a first run: a watched folder from
# the folder dialog, a rule from the add-file-type dialog and the folder
# dialog, written to the settings file at once; then "e&xit".
# Usage: test_editing.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

WATCH=$E2E_DIR/watch
TARGET=$E2E_DIR/target
mkdir -p "$WATCH" "$TARGET"

e2e_start_desktop
e2e_install_app "$1"
[ ! -e "$APP_SETTINGS" ] || fail "a settings file exists before the first run"
e2e_start_app
wait_for "the main window on the first run" main_window
MAIN=$(main_window)
wait_for_tray_icon

# The main window has the focus again after each of its dialogs, cancelled or not
# (the window manager alone would give it to the panel).
main_active() { [ "$(x xdotool getactivewindow 2>/dev/null)" = "$MAIN" ]; }

# "new..." beside "watched directories": the folder dialog, cancelled, then again.
click_control "$MAIN" ButtonNewDirectory "" "the folder dialog" folder_dialog "select a download directory:"
x xdotool windowactivate --sync "$(folder_dialog "select a download directory:")" key Escape
wait_for "the folder dialog to close after Escape" no_window "select a download directory:"
wait_for "the main window active after the folder dialog was cancelled" main_active
click_control "$MAIN" ButtonNewDirectory "" "the folder dialog" folder_dialog "select a download directory:"
choose_folder "select a download directory:" "$WATCH"
wait_for "the main window active after a folder was chosen" main_active
# A watched folder alone lives in memory until the next write.
sleep 0.3
[ ! -e "$APP_SETTINGS" ] || fail "adding a watched folder wrote the settings file: $(cat "$APP_SETTINGS")"

# "new..." under "files to move": the add-file-type dialog, then the folder dialog.
click_control "$MAIN" ButtonNewExtension "" "the add-file-type dialog" visible_window framed "add file type"
e2e_screenshot add-file-type
x xdotool windowactivate --sync "$(visible_window framed "add file type")"
x xdotool type zip
x xdotool key Return
choose_folder "select directory to move *.zip files to:" "$TARGET"
wait_for "the main window active after a rule was added" main_active

# "saved" once the settings file holds the watched folder with its rule, else what it holds.
settings_state()
{
    if [ ! -e "$APP_SETTINGS" ]; then
        echo "no settings file"
    elif grep -qxF "[$WATCH]" "$APP_SETTINGS" && grep -qxF "zip=$TARGET" "$APP_SETTINGS"; then
        echo saved
    else
        echo "the settings file holds: $(tr '\n' '|' <"$APP_SETTINGS")"
    fi
}
# Adding a rule writes the file at once.
wait_for_state "the new rule in the settings file" saved settings_state
e2e_screenshot rule-added

exit_from_tray_menu
state=$(settings_state)
[ "$state" = saved ] || fail "after e&xit: $state"
log "passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every dialog leaves the tray working: with the folder dialog, the
# add-file-type dialog, its message box or the log's save dialog open, the
# icon's menu opens and "e&xit" ends the dialog and the program (exit code 0,
# settings saved). A minimized log window or dialog is never lost.
# Usage: test_dialogs.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

WATCH=$E2E_DIR/watch
mkdir -p "$WATCH"

framed() { visible_window framed "$1"; }

# "Normal" or "Iconic": the window manager's state of a window.
wm_state() { x xprop -id "$1" WM_STATE | awk '/window state:/ { print $3 }'; }

# Starts a first run, adds the watched folder through the folder dialog; MAIN is the main window.
start_with_watched_folder()
{
    rm -f "$APP_SETTINGS"
    e2e_start_app
    wait_for "the main window on the first run" main_window
    MAIN=$(main_window)
    wait_for_tray_icon
    click_control "$MAIN" ButtonNewDirectory "" "the folder dialog" framed "select a download directory:"
    x xdotool windowactivate --sync "$(framed "select a download directory:")"
    x xdotool type --delay 20 "$WATCH"
    x xdotool key Return
    wait_for "the folder dialog to close" no_window "select a download directory:"
}

# open_dialog KIND: opens one of the dialogs; sets TITLE to its caption.
open_dialog()
{
    case $1 in
    folder)
        TITLE="select a download directory:"
        click_control "$MAIN" ButtonNewDirectory "" "the dialog \"$TITLE\"" framed "$TITLE"
        ;;
    extension)
        TITLE="add file type"
        click_control "$MAIN" ButtonNewExtension "" "the dialog \"$TITLE\"" framed "$TITLE"
        ;;
    box)
        open_dialog extension
        wait_for "the add-file-type dialog" framed "add file type"
        x xdotool windowactivate --sync "$(framed "add file type")" key Return
        TITLE=error
        ;;
    save)
        tray_pick l
        wait_for "the log window" framed log
        TITLE="save current log as..."
        click_control "$(framed log)" ButtonSave "$E2E_SOURCE_DIR/logs/LogWindow.ui" "the dialog \"$TITLE\"" framed "$TITLE"
        ;;
    esac
    wait_for "the dialog \"$TITLE\"" framed "$TITLE"
}

e2e_start_desktop
e2e_install_app "$1"

for kind in ${TAVREL_E2E_DIALOGS:-folder extension box save}; do
    log "dialog: $kind"
    start_with_watched_folder
    open_dialog "$kind"
    e2e_screenshot "dialog-$kind"
    # The icon's menu opens while the dialog is open, and its "e&xit" works.
    exit_from_tray_menu "with \"$TITLE\" open"
    grep -qxF "[$WATCH]" "$APP_SETTINGS" || fail "e&xit with \"$TITLE\" open did not save the settings: $(cat "$APP_SETTINGS" 2>&1)"
done

# A minimized log window comes back, normal and in front, from the tray menu.
start_with_watched_folder
tray_pick l
wait_for "the log window" framed log
LOG=$(framed log)
wait_for_state "the log window centred by its frame" centred centred_by_frame "$LOG"
x xdotool windowminimize "$LOG"
wait_for_state "the log window minimized" Iconic wm_state "$LOG"
pause_past_double_click
tray_pick l
wait_for_state "the log window back from the tray menu" Normal wm_state "$LOG"
wait_for "the log window shown again" framed log
e2e_screenshot log-restored
# A window just brought back may miss a click that comes at once.
click_control "$LOG" ButtonOK "$E2E_SOURCE_DIR/logs/LogWindow.ui" "the log window hidden by ok" no_window log

# A minimized add-file-type dialog never stays minimized.
open_dialog extension
DIALOG=$(framed "add file type")
wait_for_state "the add-file-type dialog centred by its frame" centred centred_by_frame "$DIALOG"
e2e_screenshot add-file-type-centred
x xdotool windowminimize "$DIALOG"
sleep 0.5
wait_for_state "the add-file-type dialog back at once" Normal wm_state "$DIALOG"
wait_for "the add-file-type dialog on screen" framed "add file type"
click_control "$DIALOG" ButtonCancel "$E2E_SOURCE_DIR/editing/NewExtension.ui" \
    "the add-file-type dialog closed by cancel" no_window "add file type"
# "show &main window" with the dialog open brings the main window up, in its normal state.
x xdotool windowminimize "$MAIN"
wait_for "the main window hidden into the tray" no_main_window
pause_past_double_click
tray_pick m
wait_for_state "the main window back from the tray menu" Normal wm_state "$MAIN"
wait_for "the main window on screen" main_window
exit_from_tray_menu
log "passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every form of a rule through the real dialogs: an exclusion asks for no
# folder and stays here, a pattern and an age take a folder, date folders are
# typed after the base folder, "&Trash" sits beside the folders, and a rule's
# folder changes from the list; the settings file keeps each as typed, and
# the sweep does what each says.
# Usage: test_rule_forms.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

WATCH=$E2E_DIR/watch
INVOICES=$E2E_DIR/invoices
PICS=$E2E_DIR/pics
OLD=$E2E_DIR/old
mkdir -p "$WATCH" "$INVOICES" "$PICS" "$OLD"
# A home of its own, without .local/share: the trash is made where it belongs.
export HOME=$E2E_DIR/home
unset XDG_DATA_HOME
mkdir -p "$HOME"
TRASH=$HOME/.local/share/Trash

add_dialog()
{
    click_control "$MAIN" ButtonNewExtension "" "the add-file-type dialog" visible_window framed "add file type"
    x xdotool windowactivate --sync "$(visible_window framed "add file type")"
    x xdotool type --delay 20 "$1"
    x xdotool key Return
}

# The watched folder's rules in the settings file, "key=value" joined by " | ".
stored_rules()
{
    [ -e "$APP_SETTINGS" ] || { echo "no settings file"; return; }
    awk -v section="[$WATCH]" '
        /^\[/ { inside = ($0 == section); next }
        inside && /=/ { printf "%s%s", sep, $0; sep = " | " }
        END { print "" }' "$APP_SETTINGS"
}

e2e_start_desktop
e2e_install_app "$1"
e2e_start_app
wait_for "the main window on the first run" main_window
MAIN=$(main_window)
wait_for_tray_icon

click_control "$MAIN" ButtonNewDirectory "" "the folder dialog" folder_dialog "select a download directory:"
choose_folder "select a download directory:" "$WATCH"

# An exclusion: no folder dialog at all.
add_dialog "!*.torrent"
wait_for_state "the exclusion stored without a folder" "!*.torrent=" stored_rules
no_window "select directory to move" || fail "an exclusion asked for a folder"

add_dialog "invoice*.pdf"
choose_folder "select directory to move invoice*.pdf files to:" "$INVOICES"
# Date folders typed in the folder prompt, below the base folder.
add_dialog "jpg"
choose_folder "select directory to move *.jpg files to:" "$PICS/{year}/{month}"
# The trash, beside the folders.
add_dialog "image/*"
title="select directory to move image/* files to:"
wait_for "the folder dialog \"$title\"" folder_dialog "$title"
x xdotool windowactivate --sync "$(folder_dialog "$title")"
e2e_screenshot trash-offered
x xdotool key alt+t
wait_for "the folder dialog to close after &Trash" no_window "$title"
add_dialog "iso>30d"
choose_folder "select directory to move iso >30d files to:" "$OLD"

expected="!*.torrent= | invoice*.pdf=$INVOICES | jpg=$PICS/{year}/{month} | image/*=trash: | iso >30d=$OLD"
wait_for_state "every form stored as typed" "$expected" stored_rules
e2e_screenshot rule-forms

# The jpg rule's folder changed in the list: its context menu's "change &folder...".
read -r lx ly < <(ui_control_centre ListViewExtensions) || fail "no rule list in the layout"
x xdotool windowactivate --sync "$MAIN"
click_in "$MAIN" "$lx" $((ly + 45))
pause_past_double_click
# In a table Home goes to the row's first column; Ctrl+Home to the first row.
x xdotool key ctrl+Home Down Down
x xdotool key Menu
within 10 visible_window popup || fail "the rule list shows no context menu"
x xdotool key f
choose_folder "select directory to move *.jpg files to:" "$PICS/{year}"
expected="!*.torrent= | invoice*.pdf=$INVOICES | jpg=$PICS/{year} | image/*=trash: | iso >30d=$OLD"
wait_for_state "the jpg rule into a folder per year" "$expected" stored_rules

# The sweep by those rules.
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89' >"$E2E_DIR/photo.part"
for name in a.torrent invoice-2024.pdf report.pdf march.jpg disk.iso; do
    echo "$name" >"$E2E_DIR/$name.part"
done
touch -d 2024-03-15T12:00:00 "$E2E_DIR/march.jpg.part"
for name in photo a.torrent invoice-2024.pdf report.pdf march.jpg disk.iso; do
    arrive "$E2E_DIR/$name.part" "$WATCH/$name" || fail "cannot drop $name"
done
pause_past_double_click
tray_pick n
swept()
{
    [ -e "$INVOICES/invoice-2024.pdf" ] && [ -e "$PICS/2024/march.jpg" ] && [ -e "$TRASH/files/photo" ] \
        && [ -e "$TRASH/info/photo.trashinfo" ]
}
wait_for "invoice-2024.pdf, march.jpg in pics/2024, photo in the trash" swept
grep -qx "Path=${WATCH// /%20}/photo" "$TRASH/info/photo.trashinfo" || fail "photo.trashinfo: $(cat "$TRASH/info/photo.trashinfo")"
left=$(ls "$WATCH" | tr '\n' ' ')
[ "$left" = "a.torrent disk.iso report.pdf " ] || fail "left in the watched folder: $left"
e2e_screenshot rule-forms-swept

exit_from_tray_menu
log "passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Typed forms and rule order through the real dialogs: "*" and then
# ".jpg, *.png jpg" in the add-file-type dialog give the rules *, jpg, png;
# the rule list's context menu moves them to png, jpg, *, each move written at
# once; after "e&xit" and a new start the sweep applies that order.
# Usage: test_rules_typed.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

WATCH=$E2E_DIR/watch
ALL=$E2E_DIR/all
PICS=$E2E_DIR/pics
mkdir -p "$WATCH" "$ALL" "$PICS"

# add_rules TYPED PROMPT FOLDER: the add-file-type dialog takes TYPED, the folder dialog asks PROMPT.
add_rules()
{
    click_control "$MAIN" ButtonNewExtension "" "the add-file-type dialog" visible_window framed "add file type"
    x xdotool windowactivate --sync "$(visible_window framed "add file type")"
    x xdotool type --delay 20 "$1"
    x xdotool key Return
    choose_folder "$2" "$3"
}

# The watched folder's rules in the settings file, "key=value" joined by blanks.
stored_rules()
{
    [ -e "$APP_SETTINGS" ] || { echo "no settings file"; return; }
    awk -v section="[$WATCH]" '
        /^\[/ { inside = ($0 == section); next }
        inside && /=/ { printf "%s%s", sep, $0; sep = " " }
        END { print "" }' "$APP_SETTINGS"
}

no_popup() { ! visible_window popup >/dev/null; }

# move_selected KEY [COMMAND...]: the rule list's context menu from the
# keyboard, then the item's access key (u or d); COMMAND selects the rule
# first. A key lost on a busy machine is pressed again, logged.
move_selected()
{
    local key=$1 attempt
    shift
    for attempt in 1 2 3; do
        (($# == 0)) || "$@"
        x xdotool key Menu
        within 10 visible_window popup && break
        log "no context menu within 10 s of the menu key ($attempt)"
    done
    visible_window popup >/dev/null || fail "the rule list shows no context menu"
    for attempt in 1 2; do
        x xdotool key "$key"
        within 10 no_popup && return 0
        log "the context menu stayed open 10 s after key $key ($attempt)"
    done
    fail "the context menu took no key $key"
}

e2e_start_desktop
e2e_install_app "$1"
e2e_start_app
wait_for "the main window on the first run" main_window
MAIN=$(main_window)
wait_for_tray_icon

click_control "$MAIN" ButtonNewDirectory "" "the folder dialog" folder_dialog "select a download directory:"
choose_folder "select a download directory:" "$WATCH"

add_rules "*" "select directory to move *.* files to:" "$ALL"
wait_for_state "the * rule in the settings file" "*=$ALL" stored_rules
# Leading dots go, a repeated extension counts once, the order typed is kept.
add_rules ".jpg, *.png jpg" "select directory to move *.jpg, *.png files to:" "$PICS"
wait_for_state "jpg and png after *" "*=$ALL jpg=$PICS png=$PICS" stored_rules
e2e_screenshot typed-rules

# The focus into the list below its rows, then the first row: "*" (Home alone
# goes to the first column of the current row, the rule just added).
first_rule()
{
    local lx ly
    read -r lx ly < <(ui_control_centre ListViewExtensions) || fail "no rule list in the layout"
    click_in "$MAIN" "$lx" $((ly + 45))
    x xdotool key ctrl+Home
}
move_selected d first_rule
wait_for_state "* moved down once" "jpg=$PICS *=$ALL png=$PICS" stored_rules
move_selected d
wait_for_state "* moved down to the end" "jpg=$PICS png=$PICS *=$ALL" stored_rules
# The selection went with "*"; one row up is png.
x xdotool key Up
move_selected u
wait_for_state "png moved up to the top" "png=$PICS jpg=$PICS *=$ALL" stored_rules
e2e_screenshot moved-rules

exit_from_tray_menu
state=$(stored_rules)
[ "$state" = "png=$PICS jpg=$PICS *=$ALL" ] || fail "after e&xit the rules are: $state"

# The next run sweeps in that order: pictures by their rules, the rest by "*".
sed -i 's/^interval=.*/interval=1/' "$APP_SETTINGS"
e2e_start_app
wait_for_tray_icon
for name in photo.jpg picture.PNG notes.txt; do
    head -c 100 /dev/urandom >"$E2E_DIR/$name.part" && arrive "$E2E_DIR/$name.part" "$WATCH/$name" || fail "cannot drop $name"
done
swept() { [ -e "$PICS/photo.jpg" ] && [ -e "$PICS/picture.PNG" ] && [ -e "$ALL/notes.txt" ] && [ -z "$(ls -A "$WATCH")" ]; }
wait_for "photo.jpg and picture.PNG in pics, notes.txt in all" swept
exit_from_tray_menu
log "passed"

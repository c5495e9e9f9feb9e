#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sweep on real folders: a file dropped into a watched folder lands in the
# rule's target and the popup rises into the work area's corner, green; a name
# already in the target keeps both files and turns the popup red; "e&xit".
# Usage: test_sweep.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

WATCH=$E2E_DIR/watch
TARGET=$E2E_DIR/target
STAGE=$E2E_DIR/stage
mkdir -p "$WATCH" "$TARGET" "$STAGE"

# The popup: a frameless window of ours under the caption it shows.
message_window() { visible_window framed "Tavrel 1.1 - file moved" || visible_window framed "Tavrel 1.1 - error"; }

# "green" or "red" for the popup at rest: 208 x 46 with its bottom-right
# corner on the work area's, in the colour of a move or of a failure;
# otherwise what it is instead.
message_state()
{
    local id wx wy ww wh ax ay aw ah colour
    id=$(message_window) || { echo "no popup"; return; }
    read -r wx wy ww wh < <(window_geometry "$id")
    read -r ax ay aw ah < <(work_area)
    colour=$(message_colour "$id")
    if ((ww == 208 && wh == 46 && wx + ww == ax + aw && wy + wh == ay + ah)); then
        echo "$colour"
    else
        echo "$colour popup at $wx,$wy sized ${ww}x$wh in the work area $ax,$ay sized ${aw}x$ah"
    fi
}

# The popup's background, left of and below its texts: 0xC0DCC0 after a move, 0xF37878 after a failure.
message_colour()
{
    local r= g= b=
    read -r r g b < <(window_pixel "$1" 3 43)
    if ! [[ ${b:-} =~ ^[0-9]+$ ]]; then
        echo "unreadable"
    elif ((r < 210 && g > 205 && b < 210 && g > r + 15)); then
        echo green
    elif ((r > 225 && g < 140 && b < 140)); then
        echo red
    else
        echo "rgb($r,$g,$b)"
    fi
}

# drop NAME SIZE: a new file of random bytes, written beside the folder and
# then renamed in, so the sweep never meets it half-written; a copy stays in STAGE.
drop()
{
    head -c "$2" /dev/urandom >"$STAGE/$1" || fail "cannot write $STAGE/$1"
    cp "$STAGE/$1" "$E2E_DIR/$1.part" && arrive "$E2E_DIR/$1.part" "$WATCH/$1" || fail "cannot drop $1"
}

e2e_start_desktop
e2e_install_app "$1"
printf '[settings]\ninterval=1\nshowmessage=1\nshowerrormessage=1\n[%s]\nzip=%s\n' "$WATCH" "$TARGET" >"$APP_SETTINGS"
e2e_start_app
wait_for_tray_icon
# The corner the popup must reach is the panel's top edge at the screen's right.
read -r _ panel_top _ _ < <(window_geometry "$(e2e_tray_panel)")
read -r area_x area_y area_w area_h < <(work_area) || fail "the window manager announces no work area"
((area_x + area_w == $(x xdotool getdisplaygeometry | cut -d" " -f1) && area_y + area_h == panel_top)) ||
    fail "the work area $area_x $area_y $area_w $area_h does not end at the panel's top ($panel_top) and the screen's right"
no_main_window || fail "the main window is shown at start although a settings file exists"

# A file moves whole, and the popup rises into the corner, green.
drop setup.zip 300000
moved() { [ ! -e "$WATCH/setup.zip" ] && cmp -s "$STAGE/setup.zip" "$TARGET/setup.zip"; }
wait_for "setup.zip moved whole from the watched folder to the target" moved
wait_for_state "the popup, green, 208 x 46 in the work area's corner" green message_state
e2e_screenshot sweep-moved
[ "$(ls -A "$WATCH")" = "" ] || fail "the watched folder is not empty: $(ls -A "$WATCH")"

# A name the target has already: neither file changes, the popup turns red.
head -c 1000 /dev/urandom >"$TARGET/taken.zip"
cp "$TARGET/taken.zip" "$STAGE/taken-before.zip"
drop taken.zip 2000
wait_for_state "the popup, red, in the corner after a failed move" red message_state
e2e_screenshot sweep-failed
# Later sweeps retry in silence and must not harm either file.
sleep 2.2
cmp -s "$STAGE/taken.zip" "$WATCH/taken.zip" || fail "the file that could not move has changed or gone"
cmp -s "$STAGE/taken-before.zip" "$TARGET/taken.zip" || fail "the file already in the target was replaced"
cmp -s "$STAGE/setup.zip" "$TARGET/setup.zip" || fail "the moved file has changed"
state=$(message_state)
[ "$state" = red ] || fail "the popup changed on silent retries: $state"

# The icon's tooltip, showing, follows the count as files move: the same
# tooltip window, its text drawn anew.
tooltip_window()
{
    local id
    for id in $(x xdotool search --onlyvisible --classname '^tavrel$' 2>/dev/null); do
        x xprop -id "$id" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && { echo "$id"; return 0; }
    done
    return 1
}
tooltip_picture() { x import -window "$1" rgb:- 2>/dev/null | md5sum | cut -d" " -f1; }
tooltip_redrawn() { [ "$(tooltip_window)" = "$TIP" ] && [ "$(tooltip_picture "$TIP")" != "$TIP_BEFORE" ]; }
locate_icon
x xdotool mousemove "$((ICON_X - 2))" "$ICON_Y" sleep 0.2 mousemove "$ICON_X" "$ICON_Y"
wait_for "the icon's tooltip" tooltip_window
TIP=$(tooltip_window)
TIP_BEFORE=$(tooltip_picture "$TIP")
drop again.zip 2000
wait_for "again.zip moved" test ! -e "$WATCH/again.zip"
wait_for "the showing tooltip to show the new count" tooltip_redrawn
e2e_screenshot tooltip-follows

# "e&xit" from the tray menu ends the program with 0.
exit_from_tray_menu
grep -qF "zip=$TARGET" "$APP_SETTINGS" || fail "the settings file lost the rule: $(cat "$APP_SETTINGS")"
log "passed"

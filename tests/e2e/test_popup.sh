#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The popup through several rises, sampled as fast as the X server answers
# (the third after "close" hid it):
# at every sample it is mapped, its right edge on the work area's right edge
# and its bottom edge on the work area's bottom edge (at height 0 it keeps
# one row just below that edge). Once in every rise, the row that came into
# view last shows the popup's colour, not what lay under it. It never takes
# the keyboard, is named by its caption and carries the arrow. A screenshot
# shows it at rest.
# Usage: test_popup.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"

WATCH=$E2E_DIR/watch
TARGET=$E2E_DIR/target
mkdir -p "$WATCH" "$TARGET"

popup() { visible_window framed "Tavrel 1.1 - file moved"; }
no_popup() { ! popup; }

# "R,G,B" of the screen's pixel at X Y.
pixel_at()
{
    x import -window root -crop "1x1+$1+$2" -depth 8 txt:- | awk 'NR == 2 { gsub(/[()]/, "", $2); print $2 }'
}

# "MAP-STATE X Y WIDTH HEIGHT" of a window.
popup_state()
{
    x xwininfo -id "$1" | awk '/Map State:/ { s = $3 } /Absolute upper-left X:/ { x = $NF }
        /Absolute upper-left Y:/ { y = $NF } /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
        END { if (h == "") exit 1; print s, x, y, w, h }'
}

e2e_start_desktop
e2e_install_app "$1"
printf '[settings]\ninterval=1\nshowmessage=1\nshowerrormessage=1\n[%s]\nzip=%s\n' "$WATCH" "$TARGET" >"$APP_SETTINGS"
e2e_start_app
wait_for_tray_icon
read -r area_x area_y area_w area_h < <(work_area) || fail "the window manager announces no work area"
right=$((area_x + area_w))
bottom=$((area_y + area_h))

samples=0
for rise in 1 2 3 4; do
    echo data >"$E2E_DIR/file$rise.zip" && arrive "$E2E_DIR/file$rise.zip" "$WATCH/file$rise.zip"
    # The sweep that moves the file starts the rise.
    wait_for "file$rise.zip moved" test ! -e "$WATCH/file$rise.zip"
    wait_for "the popup of rise $rise" popup
    ID=$(popup)
    # The rise takes about 1.2 s, longer on a busy machine: sample it until the
    # popup has stood at its full height for half a second.
    deadline_in "$E2E_TIMEOUT"
    deadline=$DEADLINE
    rest_since= wh= seen_colour=
    until past "$deadline"; do
        # Read twice: xwininfo asks for the size and the position in two requests,
        # and a step of the rise between them would mix two steps.
        read -r state wx wy ww wh < <(popup_state "$ID") || fail "the popup's window went away during rise $rise"
        read -r state2 wx2 wy2 ww2 wh2 < <(popup_state "$ID") || fail "the popup's window went away during rise $rise"
        [ "$state $wx $wy $ww $wh" = "$state2 $wx2 $wy2 $ww2 $wh2" ] || continue
        samples=$((samples + 1))
        [ "$state" = IsViewable ] || fail "rise $rise: the popup was unmapped ($state) at ${ww}x$wh+$wx+$wy"
        ((wx + ww == right)) || fail "rise $rise: the popup left the corner: ${ww}x$wh+$wx+$wy, work area ends at $right,$bottom"
        ((wy + wh == bottom || (wh == 1 && wy == bottom))) ||
            fail "rise $rise: the popup's bottom left the work area's: ${ww}x$wh+$wx+$wy, work area ends at $right,$bottom"
        # The left margin of the newest row holds no text: the moved look's colour.
        # The popup only grows meanwhile, so the row stays inside it.
        if [ -z "$seen_colour" ] && ((wh >= 4 && wh < 40)); then
            colour=$(pixel_at $((wx + 2)) $((wy + wh - 1)))
            [ "$colour" = "192,220,192" ] ||
                fail "rise $rise: the popup's row $((wh - 1)) of $wh shows $colour, not the popup's colour"
            seen_colour=1
        fi
        now_ms
        if ((wh == 46)); then
            [ -n "$rest_since" ] || rest_since=$NOW_MS
            ((NOW_MS - rest_since >= 500)) && break
        else
            rest_since=
        fi
    done
    ((wh == 46)) || fail "rise $rise ended ${wh} high, not 46"
    [ -n "$seen_colour" ] || fail "rise $rise: no sample caught the popup between 4 and 40 rows high"
    if [ "$rise" = 1 ]; then
        e2e_screenshot popup-at-rest
        x xprop -id "$ID" WM_HINTS | grep -q 'accepts input or input focus: False' ||
            fail "the popup asks for the keyboard: $(x xprop -id "$ID" WM_HINTS)"
        [ "$(x xdotool getwindowfocus)" != "$ID" ] || fail "the popup took the keyboard focus"
        x xprop -id "$ID" _NET_WM_ICON | grep -q 'Icon (32 x 32)' ||
            fail "the popup carries no icon: $(x xprop -id "$ID" _NET_WM_ICON | head -c 200)"
    fi
    if [ "$rise" = 2 ]; then
        # "close" (at 168,24 in the popup) hides it: the next rise starts from there.
        x xdotool mousemove $((wx + 178)) $((wy + 30)) click 1
        wait_for "the popup hidden by its close link" no_popup
    fi
done
log "$samples samples, every one in the corner"

exit_from_tray_menu
log "passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshot: the main window with a watched folder and two
# rules, and the icon in the tray, on a virtual desktop.
# Usage: scripts/screenshot.sh PATH-TO-TAVREL OUTPUT.png
set -u
out=$(realpath -m "$2")
export TAVREL_E2E_SHOTS=$(mktemp -d)
source "$(dirname "$0")/../tests/e2e/lib.sh"
e2e_start_desktop
e2e_install_app "$1"
mkdir -p "$E2E_DIR/Downloads" "$E2E_DIR/Archives" "$E2E_DIR/Sorted"
printf '[settings]\ninterval=30\nshowmessage=1\nshowerrormessage=1\n[/home/me/Downloads]\nzip=/home/me/Archives\n*=/home/me/Sorted\n' >"$APP_SETTINGS"
e2e_start_app
wait_for_tray_icon
double_click_icon
wait_for "main window" main_window
win=$(main_window)
# Select the watched folder so that its rules show.
eval "$(xdotool getwindowgeometry --shell "$win")"
x xdotool mousemove $((X + 120)) $((Y + 58)) click 1
sleep 0.7
x xdotool key Escape
sleep 0.3
x xdotool key Down
sleep 0.7
eval "$(xdotool getwindowgeometry --shell "$win")"
log "window at $X,$Y"
x import -window root "$E2E_DIR/root.png"
convert "$E2E_DIR/root.png" -crop 446x452+$((X - 10))+$((Y - 42)) +repage "$E2E_DIR/window.png"
# The tray corner, enlarged, beside it.
convert "$E2E_DIR/root.png" -gravity SouthEast -crop 223x40+0+0 +repage -scale 200% "$E2E_DIR/tray.png"
convert "$E2E_DIR/window.png" "$E2E_DIR/tray.png" -background '#202020' -gravity south -append "$out"
log "wrote $out"

# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers for end-to-end tests: the real program on a virtual X server with a
# tray host and a window manager, driven with xdotool. Source it from a
# test_*.sh script; every process started here is stopped when the script
# ends, however it ends, and every wait has a timeout.
#
# Settings from the environment:
#   TAVREL_E2E_TIMEOUT   seconds to wait for each thing to appear (default 30)
#   TAVREL_E2E_SHOTS     a folder for screenshots taken with e2e_screenshot
#   TAVREL_E2E_KEEP=1    keep the temporary folder (logs, settings) afterwards

set -u

E2E_NAME=$(basename "$0" .sh)
E2E_TIMEOUT=${TAVREL_E2E_TIMEOUT:-30}
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-e2e.XXXXXX") || exit 1
E2E_PIDS=()
E2E_LAST_PID=

for tool in Xvfb trayer openbox xdotool xwininfo xdpyinfo import convert timeout; do
    command -v "$tool" >/dev/null || { echo "FAIL [$E2E_NAME]: $tool is not installed" >&2; exit 1; }
done

log() { echo "[$E2E_NAME] $*"; }

# Deadlines count real milliseconds from bash's own clock: $SECONDS counts
# whole seconds, so a wait of "2 s" by it may last barely more than one.
[ -n "${EPOCHREALTIME:-}" ] || { echo "FAIL [$E2E_NAME]: bash 5 or later is needed" >&2; exit 1; }

# now_ms: milliseconds of real time, in NOW_MS (no subshell: sampling loops call it often).
now_ms()
{
    local t=${EPOCHREALTIME//[.,]/}
    NOW_MS=$((t / 1000))
}

# deadline_in SECONDS: sets DEADLINE, that many seconds (a decimal, as "0.5") from now, in ms.
deadline_in()
{
    local whole=${1%%.*} part=
    [[ $1 == *.* ]] && part=${1#*.}
    part=${part}000
    now_ms
    DEADLINE=$((NOW_MS + ${whole:-0} * 1000 + 10#${part:0:3}))
}

# past MS: true once the real-time clock has reached MS.
past()
{
    now_ms
    ((NOW_MS >= $1))
}

fail()
{
    echo "FAIL [$E2E_NAME]: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        e2e_screenshot "failed-$E2E_NAME" >&2
        e2e_list_windows >&2
    fi
    local file
    for file in "$E2E_DIR"/*.log; do
        [ -s "$file" ] || continue
        echo "---- last lines of $(basename "$file")" >&2
        tail -n 20 "$file" >&2
    done
    exit 1
}

# What the program shows, for a failure's report: each of its windows that is
# mapped, with its caption and geometry.
e2e_list_windows()
{
    local id
    echo "---- windows of the program on $DISPLAY"
    for id in $(x xdotool search --onlyvisible --classname '^tavrel$' 2>/dev/null); do
        echo "$id \"$(x xdotool getwindowname "$id" 2>/dev/null)\" $(window_geometry "$id" 2>/dev/null)"
    done
}

# Stops what we started, newest first: politely, then for good.
e2e_cleanup()
{
    local status=$? i pid tries
    trap - EXIT INT TERM
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${E2E_PIDS[i]}
        kill -TERM "$pid" 2>/dev/null || continue
        for ((tries = 0; tries < 30; tries++)); do
            e2e_running "$pid" || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    kill -KILL "$E2E_WATCHDOG" 2>/dev/null
    wait "$E2E_WATCHDOG" 2>/dev/null
    # The program's lock and socket live in the user's own folders, not the test's.
    if [ -n "${TAVREL_TEST_INSTANCE:-}" ]; then
        local home
        home=$(getent passwd "$(id -u)" | cut -d: -f6)
        rm -f "/run/user/$(id -u)/tavrel/Tavrel_"*"-$TAVREL_TEST_INSTANCE"{,.sock} \
            "$home/.cache/tavrel/Tavrel_"*"-$TAVREL_TEST_INSTANCE"{,.sock} 2>/dev/null
    fi
    if [ "${TAVREL_E2E_KEEP:-0}" = 1 ]; then
        echo "[$E2E_NAME] kept $E2E_DIR" >&2
    else
        rm -rf "$E2E_DIR"
    fi
    exit "$status"
}
trap e2e_cleanup EXIT
trap 'exit 130' INT TERM

# Should this script be killed outright (a test runner's timeout), the watchdog
# still stops everything it started.
(
    trap '' INT TERM HUP
    while kill -0 $$ 2>/dev/null; do sleep 1; done
    [ -f "$E2E_DIR/pids" ] && xargs -r kill -KILL <"$E2E_DIR/pids"
    rm -rf "$E2E_DIR"
) >/dev/null 2>&1 &
E2E_WATCHDOG=$!

# True while the process runs (an exited child waiting to be reaped does not count).
e2e_running()
{
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# e2e_start NAME COMMAND...: runs it in the background, output in NAME.log; pid in E2E_LAST_PID.
e2e_start()
{
    local name=$1
    shift
    "$@" >"$E2E_DIR/$name.log" 2>&1 &
    E2E_LAST_PID=$!
    E2E_PIDS+=("$E2E_LAST_PID")
    echo "$E2E_LAST_PID" >>"$E2E_DIR/pids"
}

# Forgets a process that has ended or was stopped on purpose.
e2e_forget()
{
    local kept=() pid
    for pid in "${E2E_PIDS[@]}"; do
        [ "$pid" = "$1" ] || kept+=("$pid")
    done
    E2E_PIDS=("${kept[@]}")
    printf '%s\n' "${E2E_PIDS[@]}" >"$E2E_DIR/pids"
}

# Stops one process we started and forgets it.
e2e_stop()
{
    kill -TERM "$1" 2>/dev/null
    local tries
    for ((tries = 0; tries < 30; tries++)); do
        e2e_running "$1" || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    e2e_forget "$1"
}

# A wait that took more than 5 s is logged: the margin a busy machine left.
E2E_SLOW_MS=5000
log_if_slow()
{
    local what=$1 started=$2
    now_ms
    ((NOW_MS - started > E2E_SLOW_MS)) || return 0
    log "slow: $what after $(((NOW_MS - started) / 1000)).$(((NOW_MS - started) % 1000 / 100)) s"
}

# wait_for WHAT COMMAND...: until the command succeeds, at most E2E_TIMEOUT seconds.
# COMMAND may be a function of ours; wrap a program that could block in x.
wait_for()
{
    local what=$1 deadline started
    shift
    deadline_in "$E2E_TIMEOUT"
    deadline=$DEADLINE started=$NOW_MS
    until "$@" >/dev/null 2>&1; do
        past "$deadline" && fail "nothing after ${E2E_TIMEOUT}s: $what"
        sleep 0.1
    done
    log_if_slow "$what" "$started"
}

# wait_for_state WHAT WANTED COMMAND...: until the command prints WANTED, at most
# E2E_TIMEOUT seconds; a failure tells what it printed last.
wait_for_state()
{
    local what=$1 wanted=$2 seen= deadline started
    shift 2
    deadline_in "$E2E_TIMEOUT"
    deadline=$DEADLINE started=$NOW_MS
    while true; do
        seen=$("$@" 2>/dev/null)
        [ "$seen" = "$wanted" ] && { log_if_slow "$what" "$started"; return 0; }
        past "$deadline" && fail "nothing after ${E2E_TIMEOUT}s: $what; last seen: $seen"
        sleep 0.1
    done
}

# within SECONDS COMMAND...: true as soon as the command succeeds, false if it
# has not within that many seconds; for a wait that is followed by a retry.
within()
{
    local deadline
    deadline_in "$1"
    deadline=$DEADLINE
    shift
    until "$@" >/dev/null 2>&1; do
        past "$deadline" && return 1
        sleep 0.1
    done
}

# wait_exit PID WHAT: waits for a process of ours to end; its exit code in E2E_EXIT_CODE.
wait_exit()
{
    local pid=$1 what=$2 deadline
    deadline_in "$E2E_TIMEOUT"
    deadline=$DEADLINE
    while e2e_running "$pid"; do
        past "$deadline" && fail "still running after ${E2E_TIMEOUT}s: $what"
        sleep 0.1
    done
    wait "$pid"
    E2E_EXIT_CODE=$?
    e2e_forget "$pid"
}

# X calls never hang the test, even when the server has gone; on a busy machine
# one may take seconds, so the limit stays well above that.
x() { timeout 15 "$@"; }

# The desktop: X server, then the tray host, then the window manager (the tray
# host first, or the window manager leaves its panel unmanaged half the time).
# The server picks a free display itself and names it on a file descriptor
# once it accepts clients, so tests running at once never race for a number.
e2e_start_desktop()
{
    local display= deadline
    deadline_in "$E2E_TIMEOUT"
    deadline=$DEADLINE
    # -noreset: the server would start afresh each time its last client leaves.
    e2e_start xvfb sh -c 'exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$1"' \
        sh "$E2E_DIR/display"
    local xvfb=$E2E_LAST_PID
    until display=$(cat "$E2E_DIR/display" 2>/dev/null) && [[ $display =~ ^[0-9]+$ ]]; do
        e2e_running "$xvfb" || fail "the X server (Xvfb) did not start"
        past "$deadline" && fail "the X server (Xvfb) named no display after ${E2E_TIMEOUT}s"
        sleep 0.1
    done
    export DISPLAY=:$display
    wait_for "X server on $DISPLAY" x xdpyinfo
    log "X server on $DISPLAY"

    # E2E_TRAY_HOST=none: a desktop without a tray host (or with one the test starts itself).
    [ "${E2E_TRAY_HOST:-trayer}" = none ] || e2e_start_tray_host
    e2e_start openbox openbox
    wait_for "window manager (openbox)" e2e_window_manager_ready
}

e2e_window_manager_ready() { x xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

e2e_start_tray_host()
{
    e2e_start trayer trayer --edge bottom --align right --widthtype request --height 32 \
        --SetDockType true --SetPartialStrut true
    E2E_TRAYER_PID=$E2E_LAST_PID
    wait_for "tray host panel (trayer)" e2e_tray_panel
}

# The tray host's panel window.
e2e_tray_panel()
{
    x xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { print $1; found = 1; exit } END { exit !found }'
}

# A copy of the executable in a folder of its own, so its settings file is its own.
# Sets APP_DIR, APP_EXE and APP_SETTINGS; exports the environment it runs in.
e2e_install_app()
{
    local exe=$1
    [ -x "$exe" ] || fail "no executable at '$exe'"
    APP_DIR=$E2E_DIR/app
    mkdir -p "$APP_DIR" "$E2E_DIR/runtime" "$E2E_DIR/config"
    chmod 700 "$E2E_DIR/runtime"
    cp "$exe" "$APP_DIR/tavrel"
    APP_EXE=$APP_DIR/tavrel
    APP_SETTINGS=$APP_DIR/tavrel.ini
    # Our own runtime folder and X11 tray: no session bus, no Wayland, no user settings.
    export XDG_RUNTIME_DIR=$E2E_DIR/runtime XDG_CONFIG_HOME=$E2E_DIR/config XDG_STATE_HOME=$E2E_DIR/state QT_QPA_PLATFORM=xcb
    # A lock of its own: other tests and a running copy of the user are other instances.
    export TAVREL_TEST_INSTANCE=${E2E_DIR##*/}
    unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
}

# write_settings SETTINGS FOLDER RULE...: the installed copy's settings file:
# SETTINGS ("key=value" words, as "interval=300 moveatonce=1") in the settings
# section, then one watched folder with its rules ("zip=TARGET"), in order.
write_settings()
{
    local settings folder=$2
    read -r -a settings <<<"$1"
    shift 2
    {
        echo '[settings]'
        printf '%s\n' "${settings[@]}"
        echo "[$folder]"
        printf '%s\n' "$@"
    } >"$APP_SETTINGS"
}

# Starts the installed copy from its folder; pid in APP_PID.
e2e_start_app()
{
    local name=${1:-tavrel}
    e2e_start "$name" sh -c 'cd "$1" && exec ./tavrel' sh "$APP_DIR"
    APP_PID=$E2E_LAST_PID
}

# The program's icon in the tray host: "id width height x y" (x, y on the screen).
tray_icon()
{
    local panel
    panel=$(e2e_tray_panel) || return 1
    x xwininfo -tree -id "$panel" | awk '/\("tavrel" "tavrel"\)/ {
        split($(NF - 1), size, /[x+]/); split($NF, at, /\+/)
        print $1, size[1], size[2], at[2], at[3]; found = 1; exit
    } END { exit !found }'
}

# Waits for the icon; sets ICON_ID, ICON_X, ICON_Y (its centre).
wait_for_tray_icon()
{
    wait_for "the program's icon in the tray host" tray_icon
    locate_icon
}

# Sets ICON_ID, ICON_X, ICON_Y afresh when the icon is there: the tray host may
# still be placing its panel or its icons when the icon first shows.
locate_icon()
{
    local id w h left top
    read -r id w h left top < <(tray_icon) || return 0
    ICON_ID=$id
    ICON_X=$((left + w / 2))
    ICON_Y=$((top + h / 2))
}

# "green", "red" or "unclear": the icon's mean colour.
icon_colour()
{
    local r= g= b=
    read -r r g b < <(x import -window "$ICON_ID" png:- 2>/dev/null |
        convert png:- -scale '1x1!' -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]\n' info:- 2>/dev/null)
    [[ ${g:-} =~ ^[0-9]+$ ]] || { echo unclear; return; }
    if ((g > r + 20)); then echo green; elif ((r > g + 20)); then echo red; else echo unclear; fi
}

icon_is() { [ "$(icon_colour)" = "$1" ]; }

wait_for_icon_colour()
{
    wait_for "the tray icon turning $1 (it is $(icon_colour))" icon_is "$1"
}

# visible_window KIND [TITLE]: a visible window of the program other than the
# tray icon: KIND "framed" for a window the window manager frames, "popup" for
# an unframed one that is not a tooltip (a menu); with that exact title if given.
visible_window()
{
    local kind=$1 title=${2:-} id popup
    for id in $(x xdotool search --onlyvisible --classname '^tavrel$' 2>/dev/null); do
        ((id == ${ICON_ID:-0})) && continue
        popup=framed
        x xwininfo -id "$id" | grep -q 'Override Redirect State: yes' && popup=popup
        [ "$popup" = "$kind" ] || continue
        x xprop -id "$id" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && continue
        [ -z "$title" ] || [ "$(x xdotool getwindowname "$id")" = "$title" ] || continue
        echo "$id"
        return 0
    done
    return 1
}

# The title holds the version, which CMake's project() sets.
TAVREL_VERSION=$(sed -n 's/^project(Tavrel VERSION \([0-9.]*\).*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt")
[ -n "$TAVREL_VERSION" ] || { echo "FAIL [$E2E_NAME]: no version in CMakeLists.txt" >&2; exit 1; }
main_window() { visible_window framed "Tavrel $TAVREL_VERSION"; }
no_main_window() { ! main_window >/dev/null; }
tray_menu() { visible_window popup; }
no_tray_icon() { ! tray_icon >/dev/null; }

click_icon()
{
    locate_icon
    x xdotool mousemove "$ICON_X" "$ICON_Y" click "${1:-1}"
}

# Qt's double-click time is 400 ms; two clicks 80 ms apart are one double click.
double_click_icon()
{
    locate_icon
    x xdotool mousemove "$ICON_X" "$ICON_Y" click --repeat 2 --delay 80 1
}

# Lets a double-click time pass, so that the next click is a click of its own.
pause_past_double_click() { sleep 0.6; }

e2e_screenshot()
{
    [ -n "${TAVREL_E2E_SHOTS:-}" ] || return 0
    mkdir -p "$TAVREL_E2E_SHOTS"
    x import -window root "$TAVREL_E2E_SHOTS/$1.png" && log "screenshot $TAVREL_E2E_SHOTS/$1.png"
}

# The source tree, for layouts the tests read positions from.
E2E_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# ui_control_centre NAME [UI-FILE]: "x y", the centre of a control in its
# window's client area, from the layout (default app/Main.ui); the offsets of
# the boxes it sits in are added, that of the window itself is not.
ui_control_centre()
{
    local name=$1 file=${2:-$E2E_SOURCE_DIR/app/Main.ui}
    awk -v want="$name" '
        /<widget / {
            depth++
            match($0, /name="[^"]*"/)
            names[depth] = substr($0, RSTART + 6, RLENGTH - 7)
            xs[depth] = 0; ys[depth] = 0
        }
        /<property name="geometry">/ { geometry = 1 }
        geometry && /<x>/ { gsub(/[^0-9-]/, ""); xs[depth] = $0 }
        geometry && /<y>/ { gsub(/[^0-9-]/, ""); ys[depth] = $0 }
        geometry && /<width>/ { gsub(/[^0-9]/, ""); w = $0 }
        geometry && /<height>/ {
            gsub(/[^0-9]/, ""); geometry = 0
            if (names[depth] == want) {
                x = 0; y = 0
                for (i = 2; i <= depth; i++) { x += xs[i]; y += ys[i] }
                print x + int(w / 2), y + int($0 / 2); found = 1; exit
            }
        }
        /<\/widget>/ { depth-- }
        END { exit !found }' "$file"
}

# click_in WINDOW X Y [BUTTON]: a click at X, Y of the window's client area.
click_in() { x xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"; }

# click_for WHAT WINDOW X Y COMMAND...: a click at X, Y of the window, until the
# command succeeds (WHAT names what it waits for). The server can deliver a
# click to a window that is mapped before the program takes input in it, and
# the click is lost; a further click, at most two, comes after a generous wait
# and is logged.
click_for()
{
    local what=$1 window=$2 cx=$3 cy=$4 attempt
    shift 4
    for attempt in 1 2 3; do
        click_in "$window" "$cx" "$cy"
        within 10 "$@" && return 0
        log "nothing within 10 s of click $attempt: $what"
    done
    fail "nothing after three clicks: $what"
}

# click_control WINDOW NAME UI-FILE WHAT COMMAND...: click_for on the control
# NAME of the window's layout (UI-FILE, or app/Main.ui when empty).
click_control()
{
    local window=$1 name=$2 file=$3 what=$4 cx cy
    shift 4
    read -r cx cy < <(ui_control_centre "$name" ${file:+"$file"}) || fail "no control $name in the layout"
    click_for "$what" "$window" "$cx" "$cy" "$@"
}

# window_geometry WINDOW: "x y width height" of its client area on the screen.
window_geometry()
{
    x xwininfo -id "$1" | awk '
        /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
        END { if (h == "") exit 1; print x, y, w, h }'
}

# work_area: "x y width height", the screen less the panels' struts, as the
# window manager announces it for the first desktop.
work_area()
{
    x xprop -root _NET_WORKAREA | awk -F '[=,]' 'NF >= 5 { print $2 + 0, $3 + 0, $4 + 0, $5 + 0; found = 1 } END { exit !found }'
}

# window_pixel WINDOW X Y: "r g b" (0 to 255) of one pixel of the window.
window_pixel()
{
    x import -window "$1" png:- 2>/dev/null |
        convert png:- -format "%[fx:int(255*p{$2,$3}.r+0.5)] %[fx:int(255*p{$2,$3}.g+0.5)] %[fx:int(255*p{$2,$3}.b+0.5)]\n" info:- 2>/dev/null
}

# frame_geometry WINDOW: "x y width height" of the window with the frame the
# window manager drew around it (_NET_FRAME_EXTENTS: left, right, top, bottom).
frame_geometry()
{
    local wx wy ww wh l r t b
    read -r wx wy ww wh < <(window_geometry "$1") || return 1
    read -r l r t b < <(x xprop -id "$1" _NET_FRAME_EXTENTS | awk -F '[=,]' 'NF >= 5 { print $2 + 0, $3 + 0, $4 + 0, $5 + 0 }')
    [ -n "${b:-}" ] || return 1
    echo $((wx - l)) $((wy - t)) $((ww + l + r)) $((wh + t + b))
}

# centred_by_frame WINDOW: "centred" when the framed window's centre is the
# screen's (within a pixel), else where it is.
centred_by_frame()
{
    local fx fy fw fh sw sh
    read -r fx fy fw fh < <(frame_geometry "$1") || { echo "no frame extents"; return; }
    read -r sw sh < <(x xdotool getdisplaygeometry)
    local dx=$((2 * fx + fw - sw)) dy=$((2 * fy + fh - sh))
    if ((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)); then
        echo centred
    else
        echo "frame ${fw}x$fh+$fx+$fy on a ${sw}x$sh screen"
    fi
}

# open_tray_menu: a right-click on the icon until its menu shows. On a machine
# under heavy load a menu has been seen to close at once; a further right-click
# is logged, so that it shows in the test's output.
open_tray_menu()
{
    local attempt
    for attempt in 1 2 3; do
        click_icon 3
        within 10 tray_menu && return 0
        log "the tray menu did not show within 10 s of right-click $attempt"
        pause_past_double_click
    done
    fail "no tray menu after three right-clicks"
}

no_tray_menu() { ! tray_menu >/dev/null; }

# tray_pick KEY: opens the icon's menu and picks the item of that access key
# (never by position: items come and go). A key the server delivers before the
# menu holds the keyboard is lost and the menu stays open; the key is pressed
# once more, logged.
tray_pick()
{
    local attempt
    open_tray_menu
    for attempt in 1 2; do
        x xdotool key "$1"
        within 10 no_tray_menu && return 0
        log "the tray menu stayed open 10 s after key $1 ($attempt)"
    done
    fail "the tray menu took no key $1"
}

folder_dialog() { visible_window framed "$1"; }
no_window() { ! visible_window framed "$1" >/dev/null; }

# choose_folder TITLE PATH: types the path into the open folder dialog and accepts it.
choose_folder()
{
    local title=$1 path=$2 id
    wait_for "the folder dialog \"$title\"" folder_dialog "$title"
    id=$(folder_dialog "$title")
    x xdotool windowactivate --sync "$id"
    x xdotool type --delay 20 "$path"
    e2e_screenshot "typed-$(basename "$path")"
    x xdotool key Return
    wait_for "the folder dialog \"$title\" to close after Enter" no_window "$title"
}

# The program's visible menus (unframed windows other than the icon and tooltips).
menu_popups()
{
    local id count=0
    for id in $(x xdotool search --onlyvisible --classname '^tavrel$' 2>/dev/null); do
        ((id == ${ICON_ID:-0})) && continue
        x xwininfo -id "$id" | grep -q 'Override Redirect State: yes' || continue
        x xprop -id "$id" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && continue
        count=$((count + 1))
    done
    echo "$count"
}
options_open() { [ "$(menu_popups)" -ge 2 ]; }
no_menu_open() { [ "$(menu_popups)" = 0 ]; }

# pick_option KEY [DETAIL]: the tray menu's options submenu ("o") and its item
# of that access key; DETAIL goes into the failure's text.
pick_option()
{
    pause_past_double_click
    open_tray_menu
    x xdotool key o
    wait_for "the options submenu" options_open
    x xdotool key "$1"
    wait_for "the menus to close after picking '$1' ($(menu_popups) popups${2:+, $2})" no_menu_open
}

# exit_from_tray_menu [WHILE]: "e&xit" from the icon's menu ends the program
# with 0; WHILE says in a failure what was going on ("with the folder dialog open").
exit_from_tray_menu()
{
    local while=${1:+ $1}
    pause_past_double_click
    tray_pick x
    wait_exit "$APP_PID" "the program after e&xit$while"
    [ "$E2E_EXIT_CODE" = 0 ] || fail "e&xit$while ended the program with $E2E_EXIT_CODE, not 0"
}

# arrive FILE PATH: renames a finished FILE, written beside the watched folder,
# to PATH in it, as a file moved in from another folder comes: its modification
# time (a minute back, unless it is older already) before the rename tells a
# sweep without notices that it is whole, so it rests 2 s and not the quiet
# time of a file written in place.
arrive()
{
    local modified
    modified=$(stat -c %Y "$1") || return 1
    if (($(date +%s) - modified < 60)); then
        touch -m -d '1 minute ago' "$1" || return 1
    fi
    mv "$1" "$2"
}

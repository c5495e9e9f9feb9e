# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers for the tests on real desktops (GNOME Shell, sway): each runs as an
# ordinary user with its own session bus and runtime folder. Source it first
# thing from a test_*.sh script, before lib.sh: as root (CI) it starts the
# script again as the user tavrel-test, in a mount namespace of its own where
# /run/systemd is empty (no logind here: GNOME Shell then needs none) and
# /run/user holds the user's runtime folder alone.
#
# Usage in a script: source desktop.sh "$@"; then source lib.sh.

if [ -z "${TAVREL_E2E_DESKTOP_USER:-}" ]; then
    name=$(basename "$0" .sh)
    for tool in dbus-run-session dbus-daemon; do
        command -v "$tool" >/dev/null || { echo "FAIL [$name]: $tool is not installed" >&2; exit 1; }
    done
    if [ "$(id -u)" = 0 ]; then
        getent passwd tavrel-test >/dev/null ||
            { echo "FAIL [$name]: no user tavrel-test (scripts/install-deps test makes it)" >&2; exit 1; }
        for tool in unshare runuser; do
            command -v "$tool" >/dev/null || { echo "FAIL [$name]: $tool is not installed" >&2; exit 1; }
        done
        # The user writes the screenshots into a folder of its own beside the others.
        if [ -n "${TAVREL_E2E_SHOTS:-}" ]; then
            install -d -o tavrel-test "$TAVREL_E2E_SHOTS/$name" && export TAVREL_E2E_SHOTS=$TAVREL_E2E_SHOTS/$name
        fi
        script=$(realpath "$0")
        # The user runs a copy of the program that it can read wherever the tree lies.
        exe_dir=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-desktop.XXXXXX") || exit 1
        args=("$@")
        if [ $# -ge 1 ] && [ -f "$1" ]; then
            cp "$1" "$exe_dir/tavrel" && args[0]=$exe_dir/tavrel
        fi
        chmod 755 "$exe_dir"
        # The user's runtime folder, as a login would make it: the program's lock lives there.
        unshare --mount --propagation private sh -c '
            mount -t tmpfs tavrel-e2e /run/systemd 2>/dev/null
            mkdir -p /run/user && mount -t tmpfs -o mode=755 tavrel-e2e /run/user &&
                install -d -m 700 -o tavrel-test -g "$(id -g tavrel-test)" "/run/user/$(id -u tavrel-test)" || exit 1
            exec runuser -u tavrel-test -- env TAVREL_E2E_DESKTOP_USER=1 HOME=/tmp dbus-run-session -- bash "$@"' \
            sh "$script" "${args[@]}"
        status=$?
        rm -rf "$exe_dir"
        exit "$status"
    fi
    TAVREL_E2E_DESKTOP_USER=1 exec dbus-run-session -- bash "$0" "$@"
fi

# The session's folders, under the test's folder: set up once lib.sh has made it.
desktop_session_folders()
{
    export HOME=$E2E_DIR/home XDG_CONFIG_HOME=$E2E_DIR/config XDG_CACHE_HOME=$E2E_DIR/cache \
        XDG_DATA_HOME=$E2E_DIR/data XDG_STATE_HOME=$E2E_DIR/state XDG_RUNTIME_DIR=$E2E_DIR/runtime
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    SESSION_BUS=$DBUS_SESSION_BUS_ADDRESS
}

bus() { x gdbus call --session "$@"; }

# A bus that stands for the system bus: GNOME Shell's panel asks it for power
# and network services, and gives up without one.
desktop_system_bus()
{
    e2e_start system-bus sh -c 'exec dbus-daemon --session --nofork --print-address=3 3>"$1"' sh "$E2E_DIR/system-bus"
    wait_for "the stand-in system bus" test -s "$E2E_DIR/system-bus"
    DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$E2E_DIR/system-bus")
    export DBUS_SYSTEM_BUS_ADDRESS
}

watcher_ready()
{
    bus -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get \
        org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered | grep -q true
}

gnome_shell_ready() { bus -d org.gnome.Shell -o /org/gnome/Shell -m org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion; }

# gnome_start EXTENSIONS: GNOME Shell headless on a 1280x800 virtual monitor
# with these extensions enabled (a GVariant list, "[]" for none); sets
# WAYLAND_DISPLAY, and DISPLAY and XAUTHORITY for its XWayland.
gnome_start()
{
    command -v gnome-shell >/dev/null || fail "gnome-shell is not installed"
    desktop_system_bus
    # The shell's settings from a key file of ours, not the user's dconf.
    export GSETTINGS_BACKEND=keyfile
    mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
    printf '[org/gnome/shell]\nenabled-extensions=%s\nwelcome-dialog-last-shown-version=%s\n' "$1" "'99'" \
        >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
    e2e_start gnome-shell gnome-shell --wayland --headless --virtual-monitor 1280x800 --wayland-display tavrel-gnome
    GNOME_PID=$E2E_LAST_PID
    wait_for "GNOME Shell on the session bus" gnome_shell_ready
    wait_for "GNOME Shell's XWayland" grep -q 'Using public X11 display' "$E2E_DIR/gnome-shell.log"
    DISPLAY=$(grep -o 'Using public X11 display :[0-9]*' "$E2E_DIR/gnome-shell.log" | head -1 | grep -o ':[0-9]*')
    XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -1)
    export DISPLAY XAUTHORITY WAYLAND_DISPLAY=tavrel-gnome
    SESSION_WAYLAND=$WAYLAND_DISPLAY
    wait_for "XWayland on $DISPLAY" x xdpyinfo
    # The shell starts in the overview, which shows no window kept off the task bar.
    wait_for "the shell out of its overview" gnome_leave_overview
    log "GNOME Shell $(gnome_shell_ready | grep -o "'[0-9.]*'"), XWayland on $DISPLAY"
}

gnome_leave_overview()
{
    bus -d org.gnome.Shell -o /org/gnome/Shell -m org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' &&
        bus -d org.gnome.Shell -o /org/gnome/Shell -m org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive | grep -q false
}

# gnome_screenshot NAME: the whole screen, through the shell's own interface
# (under the name of the screenshot tool, which the shell lets take one).
gnome_screenshot()
{
    [ -n "${TAVREL_E2E_SHOTS:-}" ] || return 0
    mkdir -p "$TAVREL_E2E_SHOTS"
    x /usr/bin/python3 - "$TAVREL_E2E_SHOTS/$1.png" <<'PY' && log "screenshot $TAVREL_E2E_SHOTS/$1.png"
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
              GLib.Variant('(su)', ('org.gnome.Screenshot', 4)), None, Gio.DBusCallFlags.NONE, 5000, None)
ok = bus.call_sync('org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot', 'org.gnome.Shell.Screenshot',
                   'Screenshot', GLib.Variant('(bbs)', (False, False, sys.argv[1])), None,
                   Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
sys.exit(0 if ok else 1)
PY
}

# gnome_input_start: a remote-desktop session of Mutter's for the rest of the
# test (the shell shows its indicator in the top bar from now on); then
# gnome_click X Y [COUNT] gives COUNT left clicks (2: a double click) at X, Y
# of the screen as a person would: they reach the shell's own top bar, which
# XWayland's test input does not.
gnome_input_start()
{
    mkfifo "$E2E_DIR/input"
    cat >"$E2E_DIR/input.py" <<'PY'
import sys, time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
def call(path, iface, method, args=None, sig=None):
    return bus.call_sync('org.gnome.Mutter.RemoteDesktop', path, iface, method,
                         GLib.Variant(sig, args) if sig else None, None, Gio.DBusCallFlags.NONE, 5000, None)
session = call('/org/gnome/Mutter/RemoteDesktop', 'org.gnome.Mutter.RemoteDesktop', 'CreateSession').unpack()[0]
rd = 'org.gnome.Mutter.RemoteDesktop.Session'
call(session, rd, 'Start')
print('started', flush=True)
while True:
    with open(sys.argv[1]) as commands:
        for line in commands:
            words = line.split()
            if not words or words[0] != 'click':
                continue
            # No stream to place the pointer by: into the top left corner, then on from there.
            call(session, rd, 'NotifyPointerMotionRelative', (-10000.0, -10000.0), '(dd)')
            time.sleep(0.05)
            call(session, rd, 'NotifyPointerMotionRelative', (float(words[1]), float(words[2])), '(dd)')
            time.sleep(0.2)
            for click in range(int(words[3])):
                for pressed in (True, False):
                    call(session, rd, 'NotifyPointerButton', (272, pressed), '(ib)')
                    time.sleep(0.04 if pressed else 0.1)
            print('clicked', line.strip(), flush=True)
PY
    e2e_start gnome-input /usr/bin/python3 -u "$E2E_DIR/input.py" "$E2E_DIR/input"
    wait_for "Mutter's remote-desktop session" grep -q started "$E2E_DIR/gnome-input.log"
}

gnome_click()
{
    echo "click $1 $2 ${3:-1}" >"$E2E_DIR/input"
    wait_for "the click at $1,$2" grep -q "clicked click $1 $2 ${3:-1}" "$E2E_DIR/gnome-input.log"
}

# gnome_tray_icon: "X Y", the centre of the program's arrow in the top bar,
# found by its green in a screenshot of the bar.
gnome_tray_icon()
{
    TAVREL_E2E_SHOTS=$E2E_DIR gnome_screenshot top-bar >/dev/null || return 1
    convert "$E2E_DIR/top-bar.png" -crop 1280x32+0+0 +repage txt:- 2>/dev/null | awk -F'[,: ()]+' '
        $3 ~ /^[0-9]+$/ && $4 > 120 && $4 > $3 + 60 && $4 > $5 + 60 { xs += $1; ys += $2; n++ }
        END { if (n < 5) exit 1; printf "%d %d\n", xs / n, ys / n }'
}

# The program's item with the watcher, "service/path" (the first one registered).
registered_item()
{
    bus -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -o "'[^']*'" | head -1 | tr -d "'" | grep .
}

# Sets ITEM_SERVICE, ITEM_PATH and MENU_PATH of the program's item once it is registered.
wait_for_item()
{
    wait_for "the program's item registered with the watcher" registered_item
    local item
    item=$(registered_item)
    # "service/path", or as GNOME's extension keeps it, "service@/path".
    if [[ $item == *@/* ]]; then
        ITEM_SERVICE=${item%%@/*}
        ITEM_PATH=/${item#*@/}
    else
        ITEM_SERVICE=${item%%/*}
        ITEM_PATH=/${item#*/}
    fi
    # A watcher that keeps only the bus name: the item is at Qt's path.
    [ "$ITEM_PATH" = "/$ITEM_SERVICE" ] && ITEM_PATH=/StatusNotifierItem
    MENU_PATH=$(bus -d "$ITEM_SERVICE" -o "$ITEM_PATH" -m org.freedesktop.DBus.Properties.Get \
        org.kde.StatusNotifierItem Menu | grep -o "'/[^']*'" | tr -d "'")
    [ -n "$MENU_PATH" ] || fail "the item exports no menu"
    log "item $ITEM_SERVICE$ITEM_PATH, menu $MENU_PATH"
}

# The label of the exported menu's switch: "dis_able" or "en_able".
switch_label()
{
    bus -d "$ITEM_SERVICE" -o "$MENU_PATH" -m com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]' |
        grep -o "'[a-z]*_able'" | tr -d "'"
}

# menu_click LABEL: the exported menu's item with this label, clicked as a host does.
menu_click()
{
    local id
    id=$(bus -d "$ITEM_SERVICE" -o "$MENU_PATH" -m com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]' |
        grep -o "<([0-9]*, {[^}]*'label': <'$1'>" | grep -o '^<([0-9]*' | tr -d '<(')
    [ -n "$id" ] || fail "no item '$1' in the exported menu"
    bus -d "$ITEM_SERVICE" -o "$MENU_PATH" -m com.canonical.dbusmenu.Event -- "$id" clicked '<int32 0>' 0 >/dev/null
}

# sway_start: sway headless on a 1280x800 output with waybar's tray at the
# bottom and mako for notifications; sets SWAYSOCK, WAYLAND_DISPLAY and the
# DISPLAY of its XWayland.
sway_start()
{
    local tool
    for tool in sway waybar mako makoctl grim swaymsg; do
        command -v "$tool" >/dev/null || fail "$tool is not installed"
    done
    mkdir -p "$XDG_CONFIG_HOME/waybar" "$XDG_CONFIG_HOME/mako"
    printf '{ "layer": "top", "position": "bottom", "height": 30, "modules-right": ["tray"], "tray": { "spacing": 4 } }\n' \
        >"$XDG_CONFIG_HOME/waybar/config"
    # Notifications stay until the test has read them; actions are offered.
    printf 'default-timeout=0\n' >"$XDG_CONFIG_HOME/mako/config"
    cat >"$E2E_DIR/sway.conf" <<CONF
output HEADLESS-1 resolution 1280x800 position 0 0
xwayland enable
exec env >"$E2E_DIR/sway.env"
exec mako
bar {
    swaybar_command waybar
}
CONF
    e2e_start sway env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$E2E_DIR/sway.conf"
    wait_for "sway's socket" sh -c 'ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock'
    SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
    export SWAYSOCK
    wait_for "sway's environment" grep -q '^DISPLAY=' "$E2E_DIR/sway.env"
    WAYLAND_DISPLAY=$(sed -n 's/^WAYLAND_DISPLAY=//p' "$E2E_DIR/sway.env")
    DISPLAY=$(sed -n 's/^DISPLAY=//p' "$E2E_DIR/sway.env")
    export WAYLAND_DISPLAY DISPLAY
    SESSION_WAYLAND=$WAYLAND_DISPLAY
    wait_for "waybar's status-notifier host" watcher_ready
    wait_for "mako on the session bus" bus -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.GetNameOwner org.freedesktop.Notifications
    log "sway $(x swaymsg -t get_version | grep -o '"human_readable": "[^"]*"' | cut -d'"' -f4) on $WAYLAND_DISPLAY, XWayland on $DISPLAY"
}

# The name of the window that has the keyboard focus ("" when none).
sway_focused()
{
    x swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(node):
    if node.get("focused") and node.get("type") in ("con", "floating_con"):
        print(node.get("name") or "")
        return True
    return any(walk(child) for child in node.get("nodes", []) + node.get("floating_nodes", []))
walk(json.load(sys.stdin))'
}

# How many windows of sway's tree have this name.
sway_windows_named()
{
    x swaymsg -t get_tree | grep -c "\"name\": \"$1\""
}

sway_screenshot()
{
    [ -n "${TAVREL_E2E_SHOTS:-}" ] || return 0
    mkdir -p "$TAVREL_E2E_SHOTS"
    x grim "$TAVREL_E2E_SHOTS/$1.png" && log "screenshot $TAVREL_E2E_SHOTS/$1.png"
}

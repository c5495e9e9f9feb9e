#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program in a status-notifier tray (the D-Bus tray of Xfce, KDE and
# others): a real xfce4-panel on its own session bus hosts the icon; the
# item's Activate switches the sweep, two quick ones show the main window,
# and the exported menu's "e&xit" ends the program with the settings saved.
# Usage: test_status_notifier.sh PATH-TO-TAVREL
if [ -z "${TAVREL_E2E_SESSION_BUS:-}" ]; then
    command -v dbus-run-session >/dev/null ||
        { echo "FAIL [test_status_notifier]: dbus-run-session is not installed" >&2; exit 1; }
    TAVREL_E2E_SESSION_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"
for tool in xfce4-panel gdbus; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
SESSION_BUS=$DBUS_SESSION_BUS_ADDRESS

bus() { x gdbus call --session "$@"; }

watcher_ready()
{
    bus -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get \
        org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered | grep -q true
}

# The first registered item, "service/path".
registered_item()
{
    bus -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -o "'[^']*'" | head -1 | tr -d "'" | grep .
}

# The label of the exported menu's switch: "dis_able" or "en_able".
switch_label()
{
    bus -d "$ITEM_SERVICE" -o "$MENU_PATH" -m com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]' |
        grep -o "'[a-z]*_able'" | tr -d "'"
}

# The id of the exported menu's item with this label.
menu_item_id()
{
    bus -d "$ITEM_SERVICE" -o "$MENU_PATH" -m com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]' |
        grep -o "<([0-9]*, {[^}]*'label': <'$1'>" | grep -o '^<([0-9]*' | tr -d '<('
}

activate() { bus -d "$ITEM_SERVICE" -o "$ITEM_PATH" -m org.kde.StatusNotifierItem.Activate -- 0 0 >/dev/null; }

# The panel: one bottom panel that holds the status tray, from a configuration of our own.
mkdir -p "$E2E_DIR/xfce/xfce4/xfconf/xfce-perchannel-xml"
cat >"$E2E_DIR/xfce/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=640;y=784"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML
# The settings service the panel reads them through is started by the bus, with the bus's environment.
bus -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.UpdateActivationEnvironment \
    "{'XDG_CONFIG_HOME': '$E2E_DIR/xfce', 'NO_AT_BRIDGE': '1'}" >/dev/null || fail "cannot set the bus's environment"

E2E_TRAY_HOST=none e2e_start_desktop
e2e_start xfce4-panel env XDG_CONFIG_HOME="$E2E_DIR/xfce" NO_AT_BRIDGE=1 xfce4-panel
wait_for "the status-notifier host of xfce4-panel" watcher_ready
log "status-notifier watcher and host on the session bus"

e2e_install_app "$1"
export DBUS_SESSION_BUS_ADDRESS=$SESSION_BUS
mkdir -p "$E2E_DIR/watch" "$E2E_DIR/target"
printf '; only until the next save\n[settings]\ninterval=42\nshowmessage=0\nshowerrormessage=1\n[%s]\nzip=%s\n' \
    "$E2E_DIR/watch" "$E2E_DIR/target" >"$APP_SETTINGS"
e2e_start_app

# The icon registers with the watcher, with its menu.
wait_for "the program's item registered with the watcher" registered_item
ITEM=$(registered_item)
ITEM_SERVICE=${ITEM%%/*}
ITEM_PATH=/${ITEM#*/}
MENU_PATH=$(bus -d "$ITEM_SERVICE" -o "$ITEM_PATH" -m org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem Menu | grep -o "'/[^']*'" | tr -d "'")
[ -n "$MENU_PATH" ] || fail "the item exports no menu"
log "item $ITEM, menu $MENU_PATH"
[ "$(switch_label)" = dis_able ] || fail "the menu's switch reads '$(switch_label)' at start, not dis_able"
no_main_window || fail "the main window is shown at start although a settings file exists"
e2e_screenshot status-notifier-panel

# The item's tooltip follows the count, and the host is told (NewToolTip).
tooltip() { bus -d "$ITEM_SERVICE" -o "$ITEM_PATH" -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip; }
tooltip_says() { tooltip | grep -qF "'$1'"; }
tooltip_says "0 files moved" || fail "the item's tooltip before a move: $(tooltip)"
e2e_start monitor gdbus monitor --session --dest "$ITEM_SERVICE" --object-path "$ITEM_PATH"
MONITOR_PID=$E2E_LAST_PID
wait_for "the monitor of the item's signals" grep -q . "$E2E_DIR/monitor.log"
echo zip >"$E2E_DIR/one.zip" && arrive "$E2E_DIR/one.zip" "$E2E_DIR/watch/one.zip"
SWEEP_ID=$(menu_item_id 'sweep _now')
[ -n "$SWEEP_ID" ] || fail "no 'sweep _now' item in the exported menu"
bus -d "$ITEM_SERVICE" -o "$MENU_PATH" -m com.canonical.dbusmenu.Event -- "$SWEEP_ID" clicked '<int32 0>' 0 >/dev/null
wait_for "one.zip moved by sweep now" test -e "$E2E_DIR/target/one.zip"
wait_for "the item's tooltip to say 1 files moved (it says $(tooltip))" tooltip_says "1 files moved"
wait_for "NewToolTip on the bus" grep -q NewToolTip "$E2E_DIR/monitor.log"
e2e_stop "$MONITOR_PID"

# Activate is a click: it switches the sweep off, after the double-click time.
activate
wait_for_state "the sweep switched off by Activate" en_able switch_label
pause_past_double_click
no_main_window || fail "one Activate showed the main window"

# Two quick Activates are a double click: the main window shows, the switch stays.
# Both calls start together: on a busy machine gdbus alone can take longer to
# start than the 400 ms double-click time, one after the other they would be two clicks.
activate &
first_activate=$!
activate
wait "$first_activate"
wait_for "the main window after two Activates" main_window
pause_past_double_click
[ "$(switch_label)" = en_able ] || fail "two Activates switched the sweep: $(switch_label)"
e2e_screenshot status-notifier-main-window

# The exported menu's "e&xit": saves and ends with 0.
EXIT_ID=$(menu_item_id e_xit)
[ -n "$EXIT_ID" ] || fail "no e_xit item in the exported menu"
bus -d "$ITEM_SERVICE" -o "$MENU_PATH" -m com.canonical.dbusmenu.Event -- "$EXIT_ID" clicked '<int32 0>' 0 >/dev/null
wait_exit "$APP_PID" "the program after the menu's e&xit"
[ "$E2E_EXIT_CODE" = 0 ] || fail "e&xit ended the program with $E2E_EXIT_CODE, not 0"
grep -q '^; only until' "$APP_SETTINGS" && fail "e&xit did not rewrite the settings file"
grep -q '^interval=42' "$APP_SETTINGS" || fail "the settings file lost the interval: $(cat "$APP_SETTINGS")"
wait_for "the item to leave the watcher" sh -c '! gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -q StatusNotifierItem'
log "passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Real download clients write into a watched folder with the rules zip, then *:
# Firefox (headless), Chromium (on the test's X server), wget and aria2 each
# fetch an archive served slowly from the loopback interface as an attachment
# named movie.zip. Each client names, closes and renames its partial files in
# its own way on the way; whatever it does, the download must arrive whole in
# the zip folder, nothing may reach the * folder or stay behind, no empty file
# may be left anywhere, and the error log must stay empty (read by saving it
# through the error-log window, as a user would).
# Usage: test_browsers.sh PATH-TO-TAVREL [once]
#   once: the interval at 300 s and "move at &once" on; each download must
#         then also arrive within 5 s of its completion: the client's exit
#         (wget, aria2), or the final name appearing whole (a browser)
#   TAVREL_E2E_CLIENTS  the clients to run (default "firefox chromium wget aria2")
#   TAVREL_E2E_ROUNDS   downloads per client (default 1; more to hunt short windows)
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel [once]"

MODE=${2:-interval}
case $MODE in
    interval) SETTINGS="interval=1 showmessage=0 showerrormessage=0" ;;
    once)
        SETTINGS="interval=300 showmessage=0 showerrormessage=0 moveatonce=1"
        E2E_NAME+=_once
        ;;
    *) fail "unknown mode '$MODE' (once, or none for the interval of 1 s)" ;;
esac
# From a download's completion to its arrival, with "move at &once" on.
ONCE_LIMIT_MS=5000

CLIENTS=${TAVREL_E2E_CLIENTS:-firefox chromium wget aria2}
ROUNDS=${TAVREL_E2E_ROUNDS:-1}
PYTHON=/usr/bin/python3
# Seconds a client may take to start and finish its download; a browser can
# take tens of seconds to start on a busy machine, and the wait ends at arrival.
CLIENT_TIMEOUT=90

declare -A PROGRAM=([firefox]=firefox-esr [chromium]=chromium [wget]=wget [aria2]=aria2c)
for client in $CLIENTS; do
    [ -n "${PROGRAM[$client]:-}" ] || fail "unknown client '$client' (firefox, chromium, wget, aria2)"
    command -v "${PROGRAM[$client]}" >/dev/null ||
        fail "$client: ${PROGRAM[$client]} is not installed (scripts/install-deps test installs it)"
done
[ -x "$PYTHON" ] || fail "$PYTHON is not installed (scripts/install-deps test installs python3)"
command -v sha256sum >/dev/null || fail "sha256sum is not installed"

# The download: a real archive of many small members (Chromium inspects
# archives before it gives them their final name), about 3 MB, sent in 64 KiB
# pieces every 100 ms: about 5 s on the wire.
PAYLOAD=$E2E_DIR/payload.zip
"$PYTHON" - "$PAYLOAD" <<'EOF' || fail "cannot build the archive to serve"
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as archive:
    for i in range(1500):
        archive.writestr("part%02d/file%04d.bin" % (i % 30, i), os.urandom(2000))
EOF
PAYLOAD_SUM=$(sha256sum "$PAYLOAD" | cut -d" " -f1)

DONE=$E2E_DIR/served
e2e_start server "$PYTHON" "$E2E_SOURCE_DIR/tests/e2e/download_server.py" "$PAYLOAD" "$E2E_DIR/port" "$DONE" 65536 0.1
wait_for "the download server's port" test -s "$E2E_DIR/port"
URL="http://127.0.0.1:$(cat "$E2E_DIR/port")/download?id=42"

e2e_start_desktop
e2e_install_app "$1"

# Clients run in a process group of their own, so that a browser's helpers
# (zygotes, renderers, utility processes) end with it. The group is listed
# with the processes of the test, so that any end of the script ends it too.
client_start()
{
    local name=$1
    shift
    e2e_start "$name" setsid "$@"
    CLIENT_PID=$E2E_LAST_PID
    E2E_PIDS+=("-$CLIENT_PID")
    echo "-$CLIENT_PID" >>"$E2E_DIR/pids"
}

# True while a process of the group runs (exited ones waiting to be reaped do not count).
group_running()
{
    local stat line fields
    for stat in /proc/[0-9]*/stat; do
        { line=$(<"$stat"); } 2>/dev/null || continue
        read -r -a fields <<<"${line##*) }"
        [ "${fields[2]}" = "$1" ] && [ "${fields[0]}" != Z ] && return 0
    done
    return 1
}

# Ends the client's whole group, politely, then for good; its exit code in CLIENT_EXIT.
client_stop()
{
    local pid=$1 tries
    kill -TERM -- "-$pid" 2>/dev/null
    for ((tries = 0; tries < 50; tries++)); do
        group_running "$pid" || break
        sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    CLIENT_EXIT=$?
    e2e_forget "-$pid"
    e2e_forget "$pid"
}

start_firefox()
{
    local profile=$HOME_DIR/profile
    mkdir -p "$profile"
    # The download goes straight into the watched folder, without a question,
    # and nothing else (first-run pages, updates, reports) is fetched.
    "$PYTHON" - "$profile/user.js" "$WATCH" <<'EOF' || fail "firefox: cannot write its user.js"
import json, sys
prefs = {
    "browser.download.dir": sys.argv[2],
    "browser.download.folderList": 2,
    "browser.download.useDownloadDir": True,
    "browser.download.always_ask_before_handling_new_types": False,
    "browser.download.start_downloads_in_tmp_dir": False,
    "browser.download.alwaysOpenPanel": False,
    "browser.download.manager.showWhenStarting": False,
    "browser.helperApps.neverAsk.saveToDisk": "application/octet-stream,application/zip",
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.aboutwelcome.enabled": False,
    "startup.homepage_welcome_url": "about:blank",
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.enabled": False,
    "app.normandy.enabled": False,
    "extensions.update.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.sessionstore.resume_from_crash": False,
}
with open(sys.argv[1], "w") as out:
    for name, value in prefs.items():
        out.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
EOF
    client_start "$LOG_NAME" env HOME="$HOME_DIR" XDG_CACHE_HOME="$HOME_DIR/.cache" \
        firefox-esr --headless --no-remote --profile "$profile" "$URL"
}

start_chromium()
{
    local profile=$HOME_DIR/profile
    mkdir -p "$profile/Default"
    # Safe Browsing keeps its default (on): Chromium then holds the finished
    # download under an "Unconfirmed" name while it checks it.
    "$PYTHON" - "$profile/Default/Preferences" "$WATCH" <<'EOF' || fail "chromium: cannot write its preferences"
import json, sys
json.dump({"download": {"default_directory": sys.argv[2], "prompt_for_download": False,
                        "directory_upgrade": True},
           "browser": {"has_seen_welcome_page": True}}, open(sys.argv[1], "w"))
EOF
    : >"$profile/First Run"
    # --no-sandbox: the sandbox refuses to run as root, as in containers and CI.
    client_start "$LOG_NAME" env HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" \
        XDG_CACHE_HOME="$HOME_DIR/.cache" \
        chromium --user-data-dir="$profile" --no-sandbox --disable-gpu --no-first-run \
        --no-default-browser-check --disable-background-networking --disable-component-update \
        --disable-sync --password-store=basic "$URL"
}

start_wget()
{
    client_start "$LOG_NAME" env HOME="$HOME_DIR" wget --no-verbose --content-disposition \
        --directory-prefix="$WATCH" "$URL"
}

start_aria2()
{
    # Files of 1 MiB and more are allocated in full at once, as aria2 does for
    # files from 5 MiB by default.
    client_start "$LOG_NAME" env HOME="$HOME_DIR" aria2c --quiet --dir="$WATCH" \
        --no-file-allocation-limit=1M "$URL"
}

whole() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d" " -f1)" = "$PAYLOAD_SUM" ]; }

# completed CLIENT PID: true once the download is complete, its moment in ms
# in COMPLETED_AT. For wget and aria2 that is their exit, as seen here. A
# browser finishes by giving the download its final name: the moment is that
# of the file's last status change (the rename, or whatever the browser did to
# it after), which is when the program's rest starts, and no later than seen.
completed()
{
    if [ "$1" = wget ] || [ "$1" = aria2 ]; then
        e2e_running "$2" && return 1
        now_ms
        COMPLETED_AT=$NOW_MS
        return 0
    fi
    whole "$WATCH/movie.zip" || return 1
    now_ms
    COMPLETED_AT=$NOW_MS
    local changed
    changed=$(stat -c %.3Z "$WATCH/movie.zip" 2>/dev/null) || return 0
    changed=${changed//[.,]/}
    [[ $changed =~ ^[0-9]+$ ]] && ((changed < COMPLETED_AT)) && COMPLETED_AT=$changed
    return 0
}

# What a folder holds, with sizes, for the report.
contents()
{
    local listing
    listing=$(cd "$1" 2>/dev/null && find . -mindepth 1 -printf '%P (%s bytes) ' | sed 's/ $//')
    echo "${listing:-nothing}"
}

# save_error_log FILE: the error log, saved through its window and the save
# dialog as a user does it.
save_error_log()
{
    local file=$1 window dialog x y
    tray_pick e
    wait_for "the error log window from the tray menu" visible_window framed "error log"
    window=$(visible_window framed "error log")
    read -r x y < <(ui_control_centre ButtonSave "$E2E_SOURCE_DIR/logs/LogWindow.ui")
    click_for "the dialog to save the error log" "$window" "$x" "$y" visible_window framed "save error log as..."
    dialog=$(visible_window framed "save error log as...")
    # The dialog starts in its file-name field.
    x xdotool windowactivate --sync "$dialog" key ctrl+a type --delay 5 "$file"
    x xdotool key Return
    wait_for "the error log saved to $file" test -e "$file"
}

FAILURES=()

# run_client CLIENT ROUND: one download with a fresh program, fresh folders and a fresh profile.
run_client()
{
    local client=$1 round=$2
    local base=$E2E_DIR/$client-$round
    local what="$client (download $round of $ROUNDS)"
    WATCH=$base/watch
    local zips=$base/zip other=$base/other
    HOME_DIR=$base/home
    LOG_NAME=$client-$round
    mkdir -p "$WATCH" "$zips" "$other" "$HOME_DIR"
    write_settings "$SETTINGS" "$WATCH" "zip=$zips" "*=$other"
    e2e_start_app "tavrel-$LOG_NAME"
    wait_for_tray_icon
    rm -f "$DONE"

    log "$what: downloading"
    "start_$client"
    local pid=$CLIENT_PID
    local deadline served_at= arrived= arrived_at= completed_at= landed_at= problems=()
    deadline_in "$CLIENT_TIMEOUT"
    deadline=$DEADLINE
    until past "$deadline"; do
        # Completion first: within one sample it comes before arrival.
        [ -z "$completed_at" ] && completed "$client" "$pid" && completed_at=$COMPLETED_AT
        # Arrived: whole in the zip folder, nothing left behind, for two more sweeps.
        arrived=
        if whole "$zips/movie.zip"; then
            now_ms
            [ -n "$landed_at" ] || landed_at=$NOW_MS
            [ -z "$(ls -A "$WATCH")" ] && arrived=yes
        fi
        if [ -n "$arrived" ]; then
            [ -n "$arrived_at" ] || arrived_at=$NOW_MS
            ((NOW_MS - arrived_at >= 3000)) && break
        else
            arrived_at=
        fi
        # Or not: the server sent everything and the client and the sweep had time
        # enough, ample on a busy machine too.
        now_ms
        [ -z "$served_at" ] && [ -s "$DONE" ] && served_at=$NOW_MS
        [ -n "$served_at" ] && ((NOW_MS - served_at >= 30000)) && break
        # Often until the arrival, which is timed; then only to see it stay.
        if [ -n "$landed_at" ]; then sleep 0.2; else sleep 0.05; fi
    done
    [ -s "$DONE" ] || problems+=("the server never sent the whole file within ${CLIENT_TIMEOUT}s")
    local ended=yes
    e2e_running "$pid" && ended=
    # The time from completion to arrival: what the user waits for.
    if [ -n "$completed_at" ] && [ -n "$landed_at" ]; then
        local took=$((landed_at - completed_at))
        log "$what: arrived $took ms after its completion ($MODE)"
        [ "$MODE" != once ] || ((took <= ONCE_LIMIT_MS)) ||
            problems+=("movie.zip arrived $took ms after the download's completion, more than $ONCE_LIMIT_MS ms")
    elif [ "$MODE" = once ] && [ -n "$landed_at" ]; then
        problems+=("the download's completion was not seen before its arrival, so its delay is unknown")
    fi
    local seen="watched folder: $(contents "$WATCH"); zip folder: $(contents "$zips"); * folder: $(contents "$other")"
    client_stop "$pid"
    if [ "$client" = wget ] || [ "$client" = aria2 ]; then
        [ -n "$ended" ] || problems+=("${PROGRAM[$client]} had not ended")
        [ -z "$ended" ] || [ "$CLIENT_EXIT" = 0 ] || problems+=("${PROGRAM[$client]} ended with $CLIENT_EXIT")
    fi
    # Two more sweeps with the client gone (ticks, or notices past their rest):
    # nothing it left may move now either.
    sleep 2.2
    e2e_running "$APP_PID" || fail "$what: the program ended during the download"
    save_error_log "$base/errors.txt"
    e2e_stop "$APP_PID"
    wait_for "the program's icon gone from the tray host" no_tray_icon

    whole "$zips/movie.zip" || problems+=("movie.zip is not whole in the zip folder")
    [ "$(ls -A "$zips")" = movie.zip ] || [ ! -e "$zips/movie.zip" ] ||
        problems+=("the zip folder holds more than movie.zip")
    [ -z "$(ls -A "$other")" ] || problems+=("the * folder got files")
    [ -z "$(ls -A "$WATCH")" ] || problems+=("files stayed in the watched folder")
    local empty
    empty=$(cd "$base" && find watch zip other -type f -empty | tr '\n' ' ')
    [ -z "$empty" ] || problems+=("empty files left: $empty")
    [ ! -s "$base/errors.txt" ] || problems+=("the error log says: $(tr -d '\r' <"$base/errors.txt" | tr '\n' ' ')")

    if ((${#problems[@]})); then
        local joined
        joined=$(printf '%s; ' "${problems[@]}")
        FAILURES+=("$what: ${joined%; }. At the end of the download: $seen. After it: watched folder: $(contents "$WATCH"); zip folder: $(contents "$zips"); * folder: $(contents "$other")")
        log "$what: FAILED"
    else
        log "$what: arrived whole in the zip folder"
    fi
}

for ((round = 1; round <= ROUNDS; round++)); do
    for client in $CLIENTS; do
        run_client "$client" "$round"
    done
done

if ((${#FAILURES[@]})); then
    for failure in "${FAILURES[@]}"; do
        echo "FAIL [$E2E_NAME]: $failure" >&2
    done
    exit 1
fi
log "passed"

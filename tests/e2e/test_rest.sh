#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Entries that pause are not taken in the pause (interval 1 s, so ticks fall
# into every gap): wget cut off halfway by the server and retrying with Range
# gets its file whole into the zip folder, nothing into the other; a folder
# unpacked file by file, old times restored, arrives whole under "*" the quiet
# time (30 s) after its last file.
# Usage: test_rest.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"
PYTHON=/usr/bin/python3
command -v wget >/dev/null || fail "wget is not installed (scripts/install-deps test installs it)"
[ -x "$PYTHON" ] || fail "$PYTHON is not installed (scripts/install-deps test installs python3)"

WATCH=$E2E_DIR/watch
ZIPS=$E2E_DIR/zips
OTHER=$E2E_DIR/other
mkdir -p "$WATCH" "$ZIPS" "$OTHER"

PAYLOAD=$E2E_DIR/payload.zip
head -c 1500000 /dev/urandom >"$PAYLOAD"
PAYLOAD_SUM=$(sha256sum "$PAYLOAD" | cut -d" " -f1)
DONE=$E2E_DIR/served
e2e_start server "$PYTHON" "$E2E_SOURCE_DIR/tests/e2e/download_server.py" "$PAYLOAD" "$E2E_DIR/port" "$DONE" 65536 0.05 cut
wait_for "the download server's port" test -s "$E2E_DIR/port"
URL="http://127.0.0.1:$(cat "$E2E_DIR/port")/download"

e2e_start_desktop
e2e_install_app "$1"
printf '[settings]\ninterval=1\nshowmessage=0\nshowerrormessage=1\n[%s]\nzip=%s\n*=%s\n' "$WATCH" "$ZIPS" "$OTHER" >"$APP_SETTINGS"
e2e_start_app
wait_for_tray_icon

# wget: the first request is cut halfway; one second later it asks for the rest.
(cd "$E2E_DIR" && env HOME="$E2E_DIR" wget --no-verbose --tries=5 --content-disposition \
    --directory-prefix="$WATCH" "$URL" >"$E2E_DIR/wget.log" 2>&1)
wget_exit=$?
grep -q '^cut after' "$DONE" || fail "the server did not cut the first request: $(cat "$DONE")"
[ "$wget_exit" = 0 ] || fail "wget ended with $wget_exit: $(cat "$E2E_DIR/wget.log")"
log "served: $(tr "\n" ";" <"$DONE") wget: $(tr "\n" ";" <"$E2E_DIR/wget.log")"
whole() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d" " -f1)" = "$PAYLOAD_SUM" ]; }
wait_for "movie.zip whole in the zip folder" whole "$ZIPS/movie.zip"
[ -z "$(ls -A "$OTHER")" ] || fail "a part of the download went to the other folder: $(ls -lA "$OTHER")"
[ -z "$(ls -A "$WATCH")" ] || fail "left behind: $(ls -lA "$WATCH")"

# An archive unpacked slowly: a file every 0.3 s, nothing open between two.
"$PYTHON" - "$WATCH/unpacked" <<'PY' || fail "the unpacker failed: the folder went while it was being filled"
import os, sys, time
top = sys.argv[1]
old = (978307200, 978307200)
os.mkdir(top)
for i in range(20):
    folder = os.path.join(top, "part%d" % (i % 3))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "file%02d" % i)
    with open(path, "wb") as out:
        out.write(os.urandom(5000))
    os.utime(path, old)
    time.sleep(0.3)
for folder in sorted(os.listdir(top)):
    os.utime(os.path.join(top, folder), old)
os.utime(top, old)
PY
unpacked_whole() { [ "$(find "$OTHER/unpacked" -type f 2>/dev/null | wc -l)" = 20 ]; }
# The quiet time is the wait here: only what a busy machine adds to it counts as slow.
E2E_SLOW_MS=$(((30 + 5) * 1000)) E2E_TIMEOUT=$((30 + 2 + 10)) wait_for "the unpacked folder whole under * after the quiet time" unpacked_whole
[ -z "$(ls -A "$WATCH")" ] || fail "left behind: $(ls -lA "$WATCH")"

exit_from_tray_menu
log "passed"

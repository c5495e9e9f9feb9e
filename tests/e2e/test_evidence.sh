#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writers that close their file and come back are never split: with "move at
# once" on, the interval at 60 s and the rule "*", real programs download,
# resume, unpack and save into one watched folder side by side, and each file
# ends whole (its checksum as served) in exactly one place. What is plainly
# complete still comes at once: a file renamed in within a few seconds, one
# written in place by cp within the quiet time and a little. A watched folder
# deleted or renamed away and made again is followed again at once.
# Usage: test_evidence.sh PATH-TO-TAVREL
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || fail "usage: $0 path-to-tavrel"
PYTHON=/usr/bin/python3
for tool in wget curl rsync tar; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps test installs it)"
done
[ -x "$PYTHON" ] || fail "$PYTHON is not installed (scripts/install-deps test installs python3)"

# The quiet time an entry written in place waits, and what a loaded machine may add to it.
QUIET=30
MARGIN=8

WATCH=$E2E_DIR/watch
OUT=$E2E_DIR/out
AGAIN=$E2E_DIR/again
AGAIN_OUT=$E2E_DIR/again-out
SRC=$E2E_DIR/src
mkdir -p "$WATCH" "$OUT" "$AGAIN" "$AGAIN_OUT" "$SRC"

sum() { sha256sum "$1" | cut -d" " -f1; }
head -c 3000000 /dev/urandom >"$SRC/served.bin"
touch -d '2020-01-01 00:00:00' "$SRC/served.bin"
SERVED=$(sum "$SRC/served.bin")

serve() # NAME CUTS: a server of served.bin, cutting the first CUTS requests halfway; URL in URL_NAME
{
    e2e_start "server-$1" "$PYTHON" "$E2E_SOURCE_DIR/tests/e2e/download_server.py" "$SRC/served.bin" \
        "$E2E_DIR/port-$1" "$E2E_DIR/served-$1" 65536 0.02 "cut$2"
}
serve wget 5
serve curl 3
wait_for "the download servers' ports" test -s "$E2E_DIR/port-wget" -a -s "$E2E_DIR/port-curl"
WGET_URL="http://127.0.0.1:$(cat "$E2E_DIR/port-wget")/download"
CURL_URL="http://127.0.0.1:$(cat "$E2E_DIR/port-curl")/download"

e2e_start_desktop
e2e_install_app "$1"
{
    printf '[settings]\ninterval=60\nmoveatonce=1\nshowmessage=0\nshowerrormessage=0\n'
    printf '[%s]\n*=%s\n[%s]\n*=%s\n' "$WATCH" "$OUT" "$AGAIN" "$AGAIN_OUT"
} >"$APP_SETTINGS"
e2e_start_app
wait_for_tray_icon
sleep 1 # the notices come up once the event loop runs

# Every writer at once, each on its own names.

# wget with its default retries: five cuts, waits of 1 .. 5 s with the file closed.
e2e_start wget sh -c 'cd "$1" && HOME="$1" exec wget --no-verbose --content-disposition --directory-prefix="$2" "$3"' \
    sh "$E2E_DIR" "$WATCH" "$WGET_URL"
WGET_PID=$E2E_LAST_PID

# A retry loop around curl -C -: three cuts, 4 s between tries.
e2e_start curl sh -c 'n=0; until curl -sS -C - -o "$1" "$2"; do n=$((n + 1)); [ $n -lt 10 ] || exit 1; sleep 4; done' \
    sh "$WATCH/curl.iso" "$CURL_URL"
CURL_PID=$E2E_LAST_PID

# rsync --partial cut after 2 s; the partial file stays under the final name for 5 s, then the copy resumes.
cp "$SRC/served.bin" "$SRC/rsync.bin"
e2e_start rsync sh -c 'timeout -s INT 2 rsync --partial --bwlimit=500 "$1" "$2"; sleep 5; exec rsync --partial "$1" "$2"' \
    sh "$SRC/rsync.bin" "$WATCH/"
RSYNC_PID=$E2E_LAST_PID

# A torrent-style writer: 8 pieces of 250 kB, out of order, the file closed between two, 3 s apart.
cat >"$E2E_DIR/torrent.py" <<'PY'
import os, sys, time
data = open(sys.argv[1], "rb").read()[:8 * 250000]
for n, piece in enumerate([3, 0, 7, 5, 1, 6, 2, 4]):
    if n:
        time.sleep(3)
    fd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT, 0o644)
    os.pwrite(fd, data[piece * 250000:(piece + 1) * 250000], piece * 250000)
    os.close(fd)
PY
e2e_start torrent "$PYTHON" "$E2E_DIR/torrent.py" "$SRC/served.bin" "$WATCH/torrent.bin"
TORRENT_PID=$E2E_LAST_PID
head -c 2000000 "$SRC/served.bin" >"$SRC/torrent.bin"

# tar xf - -b 1 from a stream that stalls 3.5 s between two members of proj/.
mkdir -p "$SRC/proj/docs"
head -c 200000 /dev/urandom >"$SRC/proj/a.bin"
head -c 200000 /dev/urandom >"$SRC/proj/docs/b.bin"
head -c 200000 /dev/urandom >"$SRC/proj/z.bin"
(cd "$SRC" && tar cf proj.tar proj/a.bin proj/docs/b.bin proj/z.bin)
e2e_start tar sh -c '"$1" - "$2" <<"PY" | tar xf - -b 1 -C "$3"
import sys, tarfile, time
path = sys.argv[1]
last = tarfile.open(path).getmembers()[-1].offset
data = open(path, "rb").read()
out = sys.stdout.buffer
# Every member but the last, a stall, then the last.
out.write(data[:last]); out.flush()
time.sleep(3.5)
out.write(data[last:]); out.flush()
PY' sh "$PYTHON" "$SRC/proj.tar" "$WATCH"
TAR_PID=$E2E_LAST_PID

# An office suite's save: its lock beside the document while it is open, two saves 5 s apart.
e2e_start office sh -c 'printf "user,host" >"$1/.~lock.report.odt#"; printf first >"$1/report.odt"; sleep 5
    printf "second save" >"$1/report.odt"; sleep 5; rm "$1/.~lock.report.odt#"' sh "$WATCH"
OFFICE_PID=$E2E_LAST_PID

# Plainly complete: renamed in from beside the folder; written in place by cp.
head -c 500000 /dev/urandom >"$E2E_DIR/moved.bin"
MOVED=$(sum "$E2E_DIR/moved.bin")
now_ms
MOVED_AT=$NOW_MS
mv "$E2E_DIR/moved.bin" "$WATCH/moved.bin"
cp "$SRC/served.bin" "$WATCH/copied.bin"
now_ms
COPIED_AT=$NOW_MS

# arrives FILE SINCE-MS LIMIT-S: waits for FILE, within LIMIT-S seconds of SINCE-MS; logs how long it took.
arrives()
{
    local file=$1 since=$2 limit=$3
    while [ ! -e "$file" ]; do
        past $((since + limit * 1000)) && fail "$(basename "$file") not moved within $limit s"
        sleep 0.1
    done
    now_ms
    log "$(basename "$file") arrived $((NOW_MS - since)) ms after it was complete"
}
arrives "$OUT/moved.bin" "$MOVED_AT" 3
[ "$(sum "$OUT/moved.bin")" = "$MOVED" ] || fail "moved.bin arrived changed"

# Each writer ends by itself; nothing it wrote may have gone before it did.
for pid in "$WGET_PID" "$CURL_PID" "$RSYNC_PID" "$TORRENT_PID" "$TAR_PID" "$OFFICE_PID"; do
    E2E_TIMEOUT=90 wait_exit "$pid" "a writer"
    [ "$E2E_EXIT_CODE" = 0 ] || fail "a writer ended with $E2E_EXIT_CODE: $(tail -n 5 "$E2E_DIR"/{wget,curl,rsync,torrent,tar,office}.log)"
done
now_ms
WRITERS_DONE=$NOW_MS
log "served: wget $(grep -c '^cut' "$E2E_DIR/served-wget") cuts, curl $(grep -c '^cut' "$E2E_DIR/served-curl") cuts"
[ "$(grep -c '^cut' "$E2E_DIR/served-wget")" = 5 ] || fail "the server did not cut wget five times"
[ "$(grep -c '^cut' "$E2E_DIR/served-curl")" = 3 ] || fail "the server did not cut curl three times"
[ ! -e "$OUT/.~lock.report.odt#" ] || fail "the office lock file was moved"

arrives "$OUT/copied.bin" "$COPIED_AT" $((QUIET + 2 + MARGIN))
expected="copied.bin curl.iso moved.bin movie.zip proj report.odt rsync.bin torrent.bin"
everything() { [ "$(cd "$OUT" && ls -A | LC_ALL=C sort | tr '\n' ' ')" = "$expected " ]; }
listing() { (cd "$1" && find . -mindepth 1 -printf '%P (%s bytes) ' 2>/dev/null); }
within $((QUIET + 2 + MARGIN)) everything ||
    fail "not every file in the target, each once: target: $(listing "$OUT"); watched: $(listing "$WATCH")"
[ -z "$(ls -A "$WATCH")" ] || fail "left behind: $(ls -lA "$WATCH")"
for name in copied.bin curl.iso movie.zip rsync.bin; do
    [ "$(sum "$OUT/$name")" = "$SERVED" ] || fail "$name is not whole: $(stat -c %s "$OUT/$name") bytes"
done
[ "$(sum "$OUT/torrent.bin")" = "$(sum "$SRC/torrent.bin")" ] || fail "torrent.bin is not whole: $(stat -c %s "$OUT/torrent.bin") bytes"
for name in a.bin docs/b.bin z.bin; do
    [ "$(sum "$OUT/proj/$name")" = "$(sum "$SRC/proj/$name")" ] || fail "proj/$name is not whole"
done
[ "$(cat "$OUT/report.odt")" = "second save" ] || fail "report.odt holds: $(cat "$OUT/report.odt")"

# A watched folder deleted and made again, then renamed away and made again:
# followed again at once, a file renamed in moves within the quiet time.
for how in deleted renamed; do
    if [ "$how" = deleted ]; then
        rm -rf "$AGAIN"
    else
        mv "$AGAIN" "$E2E_DIR/again-away"
    fi
    sleep 0.5
    mkdir "$AGAIN"
    sleep 0.5
    head -c 1000 /dev/urandom >"$E2E_DIR/$how.bin"
    now_ms
    since=$NOW_MS
    mv "$E2E_DIR/$how.bin" "$AGAIN/$how.bin"
    arrives "$AGAIN_OUT/$how.bin" "$since" "$QUIET"
done

exit_from_tray_menu
log "passed"

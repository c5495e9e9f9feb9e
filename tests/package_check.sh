#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: what it holds, lintian and the desktop validators on it,
# and, where the test runs as root, installed with apt, started once on Xvfb,
# ended by SIGTERM, and removed and purged leaving nothing of its own behind.
# Usage: package_check.sh BUILD-DIR VERSION
set -euo pipefail

build=$1
version=$2
timeout=${TAVREL_PACKAGE_TIMEOUT:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-package.XXXXXX")
# apt reads the package as its own unprivileged user.
chmod 755 "$work"

lockdir=/run/lock
[ -d "$lockdir" ] && [ -w "$lockdir" ] || lockdir=${TMPDIR:-/tmp}
# Present from just before our install to the end of our purge: a run killed in
# between left the package installed, and the next run takes it away again.
marker=$lockdir/tavrel-package-test.installed

pids=()
cleanup()
{
    local status=$? pid
    trap - EXIT INT TERM
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -e "$marker" ] && [ -n "${lockfd:-}" ]; then
        purge_package >/dev/null 2>&1 || true
    fi
    # A settings file the installed program wrote beside itself would outlive the package.
    [ "${ini_was_absent:-0}" = 1 ] && rm -f /usr/bin/tavrel.ini
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }
log() { echo "[package] $*"; }

# until COMMAND... succeeds, at most $timeout seconds
wait_for()
{
    local what=$1
    shift
    local deadline=$((SECONDS + timeout))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS >= deadline)) && fail "nothing after ${timeout}s: $what"
        sleep 0.2
    done
}

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }

purge_package()
{
    apt_get purge tavrel
    rm -f "$marker"
}

for tool in cpack dpkg-deb lintian appstreamcli desktop-file-validate file readelf gzip; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps test)"
done

# 1. Built from the configured tree, into a folder of our own.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$work"/out/tavrel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single tavrel_*.deb: $(ls "$work/out")"
deb=${debs[0]}
log "built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = tavrel ] || fail "the package is named $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 libqt6core6 libxcb1 qt6-qpa-plugins; do
    [[ $depends =~ (^|[ ,])$lib([ ,]|$) ]] || fail "Depends lacks $lib: $depends"
done

# 2. What it holds: these files and the folders above them, nothing else, all root's.
expected_files=(
    ./usr/bin/tavrel
    ./usr/share/applications/tavrel.desktop
    ./usr/share/doc/tavrel/changelog.gz
    ./usr/share/doc/tavrel/copyright
    ./usr/share/icons/hicolor/scalable/apps/tavrel.svg
    ./usr/share/man/man1/tavrel.1.gz
    ./usr/share/metainfo/org.example.tavrel.metainfo.xml
)
dpkg-deb -c "$deb" >"$work/contents"
files=$(awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sort)
[ "$files" = "$(printf '%s\n' "${expected_files[@]}" | sort)" ] ||
    fail "the package holds other files than expected:$(printf '\n  %s' $files)"
awk '$6 !~ /^\.\/(usr\/?)?$/ && $6 !~ /^\.\/usr\/(bin|share)(\/|$)/ { print; bad = 1 } END { exit bad }' \
    "$work/contents" >&2 || fail "the package installs outside /usr/bin and /usr/share"
! grep -q '\./usr/local' "$work/contents" || fail "the package installs under /usr/local"
awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$work/contents" >&2 ||
    fail "the package holds files not owned by root"
grep -q '^-rwxr-xr-x .* \./usr/bin/tavrel$' "$work/contents" || fail "usr/bin/tavrel is not mode 755"

dpkg-deb -x "$deb" "$work/root"
exe=$work/root/usr/bin/tavrel
file -b "$exe" | grep -q ', stripped' || fail "usr/bin/tavrel is not stripped: $(file -b "$exe")"
! readelf -d "$exe" | grep -Eq 'RPATH|RUNPATH' || fail "usr/bin/tavrel carries a run path: $(readelf -d "$exe" | grep -E 'RPATH|RUNPATH')"
gzip -t "$work/root/usr/share/man/man1/tavrel.1.gz" || fail "the man page is not a whole gzip file"
zcat "$work/root/usr/share/man/man1/tavrel.1.gz" | grep -q '^\.TH TAVREL 1 ' || fail "the man page is not tavrel(1)"

# 3. lintian: no error; the warnings are shown.
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
[ -s "$work/lintian.log" ] && { log "lintian:"; sed 's/^/  /' "$work/lintian.log"; }

# 4. The menu entry and the AppStream file as installed, and the two together.
desktop-file-validate "$work/root/usr/share/applications/tavrel.desktop" >"$work/desktop.log" 2>&1 ||
    { cat "$work/desktop.log" >&2; fail "desktop-file-validate rejects tavrel.desktop"; }
appstreamcli validate --no-net --explain "$work/root/usr/share/metainfo/org.example.tavrel.metainfo.xml" \
    >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "appstreamcli validate rejects the metainfo"; }
appstreamcli validate-tree --no-net "$work/root" >"$work/appstream-tree.log" 2>&1 ||
    { cat "$work/appstream-tree.log" >&2; fail "appstreamcli validate-tree rejects what the package installs"; }
# The licence is the same in both places that state it, and the full text is Debian's own.
copyright=$work/root/usr/share/doc/tavrel/copyright
grep -q '^License: GPL-3+$' "$copyright" || fail "the copyright file does not grant GPL-3+: $(grep '^License:' "$copyright")"
grep -q '/usr/share/common-licenses/GPL-3' "$copyright" || fail "the copyright file does not point at the GPL-3 text"
grep -q '<project_license>GPL-3.0-or-later</project_license>' \
    "$work/root/usr/share/metainfo/org.example.tavrel.metainfo.xml" || fail "the metainfo does not say GPL-3.0-or-later"
log "lintian, desktop-file-validate and appstreamcli pass"

# 5. Installed, started and removed with apt: only as root, one run at a time on
# this machine, and never over a copy the machine's owner installed.
if [ "$(id -u)" -ne 0 ]; then
    log "not root: installing with apt skipped"
    exit 0
fi
command -v apt-get >/dev/null || fail "apt-get is not there"
for tool in Xvfb xdotool flock timeout; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps test)"
done
exec {lockfd}>"$lockdir/tavrel-package-test.lock"
flock -w 900 "$lockfd" || fail "another package test held the lock for 15 minutes"
status=$(dpkg-query -W -f='${db:Status-Status}' tavrel 2>/dev/null || true)
if [ -n "$status" ] && [ "$status" != not-installed ]; then
    if [ -e "$marker" ]; then
        log "a killed run left tavrel installed: purging it"
        purge_package >"$work/apt-stale.log" 2>&1 || { cat "$work/apt-stale.log" >&2; fail "could not purge the package a killed run left"; }
    else
        log "tavrel is installed on this machine ($status): installing with apt skipped, that copy left alone"
        exit 0
    fi
fi

[ -e /usr/bin/tavrel.ini ] || ini_was_absent=1
touch "$marker"
apt_get install --no-install-recommends "$deb" >"$work/apt-install.log" 2>&1 ||
    { cat "$work/apt-install.log" >&2; fail "apt-get install of the package failed"; }
[ "$(dpkg-query -W -f='${db:Status-Status}' tavrel)" = installed ] || fail "tavrel is not installed after apt-get install"
dpkg -L tavrel >"$work/dpkg-list"
installed_files=()
while read -r path; do
    [ -d "$path" ] || installed_files+=("$path")
done <"$work/dpkg-list"
[ ${#installed_files[@]} -eq ${#expected_files[@]} ] ||
    fail "dpkg lists other files than the package holds:$(printf '\n  %s' "${installed_files[@]}")"
[ -x /usr/bin/tavrel ] || fail "/usr/bin/tavrel is not there after the install"
log "installed: ${installed_files[*]}"

# Started once on a virtual X server with a home and XDG folders of its own.
home=$work/home
mkdir -p "$home/config" "$home/data" "$home/state" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for "the X server naming its display" grep -Eqx '[0-9]+' "$work/display"
display=:$(cat "$work/display")
(cd "$home" && exec env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" TAVREL_TEST_INSTANCE="${work##*/}" \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} /usr/bin/tavrel) >"$work/tavrel.log" 2>&1 &
app=$!
pids+=("$app")
app_window() { DISPLAY=$display timeout 5 xdotool search --onlyvisible --classname '^tavrel$'; }
wait_for "a window of the installed program" app_window
kill -0 "$app" 2>/dev/null || fail "the installed program ended at start: $(cat "$work/tavrel.log")"
kill -TERM "$app"
deadline=$((SECONDS + timeout))
while kill -0 "$app" 2>/dev/null && [ "$(awk '{ print $3 }' "/proc/$app/stat" 2>/dev/null)" != Z ]; do
    ((SECONDS >= deadline)) && fail "the installed program did not end ${timeout}s after SIGTERM"
    sleep 0.2
done
code=0
wait "$app" || code=$?
[ "$code" = 0 ] || fail "the installed program ended with $code after SIGTERM: $(cat "$work/tavrel.log")"
[ -s "$work/tavrel.log" ] && { log "the installed program said:"; sed 's/^/  /' "$work/tavrel.log"; }
[ ! -e /usr/bin/tavrel.ini ] || fail "the installed program, run as root, wrote its settings to /usr/bin/tavrel.ini"
[ -f "$home/config/tavrel/tavrel.ini" ] || fail "the installed program saved no settings in \$XDG_CONFIG_HOME/tavrel"
log "the installed program started on $display and ended with 0 on SIGTERM"

# Removed, then purged: dpkg knows no file of it and every file is gone.
apt_get remove tavrel >"$work/apt-remove.log" 2>&1 || { cat "$work/apt-remove.log" >&2; fail "apt-get remove tavrel failed"; }
[ -z "$(dpkg -L tavrel 2>/dev/null)" ] || fail "dpkg still lists files of tavrel after the removal"
for path in "${installed_files[@]}"; do
    [ ! -e "$path" ] || fail "$path is left after apt-get remove tavrel"
done
purge_package >"$work/apt-purge.log" 2>&1 || { cat "$work/apt-purge.log" >&2; fail "apt-get purge tavrel failed"; }
status=$(dpkg-query -W -f='${db:Status-Status}' tavrel 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "dpkg still knows tavrel after the purge: $status"
[ -f "$home/config/tavrel/tavrel.ini" ] || fail "the purge took the user's settings file"
log "removed and purged: nothing of it is left"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# cmake --install puts the executable, the menu entry, the icon, the AppStream file, the manual
# page and the documents in their freedesktop and Debian places.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tavrel share/applications/tavrel.desktop share/icons/hicolor/scalable/apps/tavrel.svg \
    share/metainfo/org.example.tavrel.metainfo.xml share/man/man1/tavrel.1.gz \
    share/doc/tavrel/copyright share/doc/tavrel/changelog.gz; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ -x "$prefix/bin/tavrel" ] || { echo "bin/tavrel is not executable"; exit 1; }
grep -qx 'Exec=tavrel' "$prefix/share/applications/tavrel.desktop" || { echo "the menu entry does not start tavrel"; exit 1; }
grep -qx 'Icon=tavrel' "$prefix/share/applications/tavrel.desktop" || { echo "the menu entry names no icon"; exit 1; }
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"

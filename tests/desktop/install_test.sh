#!/usr/bin/env bash
# Installs the build into a fresh prefix, as `cmake --install` does for a
# person, and checks what a Linux desktop needs to list and start Tarnwick:
# the program, a desktop entry that desktop-file-validate accepts (with its
# name, comment, icon and categories) and the icon in the hicolor theme.
#
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "install test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/tarnwick" ] || fail "no program in $prefix/bin"

entry="$prefix/share/applications/co.tarnwick.app.desktop"
[ -f "$entry" ] || fail "no desktop entry in $prefix/share/applications"
# Errors make it fail; warnings and hints are printed and fail too.
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
for line in 'Type=Application' 'Name=Tarnwick' 'Exec=tarnwick' 'Icon=co.tarnwick.app' \
            'Categories=Office;ProjectManagement;'; do
  grep -qxF "$line" "$entry" || fail "the desktop entry lacks $line"
done
grep -q '^Comment=.' "$entry" || fail "the desktop entry has no comment"

icon="$prefix/share/icons/hicolor/192x192/apps/co.tarnwick.app.png"
[ -f "$icon" ] || fail "no icon at $icon"
file_type=$(od -An -c -N4 "$icon" | tr -d ' ')
[ "$file_type" = '211PNG' ] || fail "the icon is not a PNG"
echo "installed and valid: $entry"

#!/usr/bin/env bash
# installer_under_wine.sh PACKAGES_DIR: the installer as users run it, under wine:
# a silent install (/S) puts the program into Program Files with a Start-menu
# entry, the installed program opens its login window, and the uninstaller
# takes both away again. The ZIP unpacks to a folder holding every DLL it needs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
pkgs="$(cd "$1" && pwd)"
# shellcheck source=../../scripts/lib/xvfb.sh
source "$here/scripts/lib/xvfb.sh"

setup="$(ls "$pkgs"/"Tarnwick Divovu-"*-win64.exe 2>/dev/null | head -1 || true)"
zip="$(ls "$pkgs"/"Tarnwick Divovu-"*-win64.zip 2>/dev/null | head -1 || true)"
[ -n "$setup" ] || { echo "installer-under-wine: no 'Tarnwick Divovu-<version>-win64.exe' in $pkgs" >&2; exit 1; }
[ -n "$zip" ] || { echo "installer-under-wine: no 'Tarnwick Divovu-<version>-win64.zip' in $pkgs" >&2; exit 1; }

export WINEPREFIX="$(mktemp -d /tmp/tarnwick-wine-setup.XXXXXX)"
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export FONTCONFIG_FILE="$here/scripts/lib/wine-fonts.conf"
wine=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine="$(command -v wine64)"
wineserver="$(dirname "$wine")/wineserver"
command -v wineserver >/dev/null 2>&1 && wineserver="$(command -v wineserver)"
unzipped="$(mktemp -d /tmp/tarnwick-zip.XXXXXX)"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  stop_xvfb
  [ -n "${KEEP_PREFIX:-}" ] || rm -rf "$WINEPREFIX"; rm -rf "$unzipped"
}
trap cleanup EXIT
fail() {
  echo "installer-under-wine: FAILED: $*" >&2
  exit 1
}

# The ZIP: one folder, the program and all it imports.
(cd "$unzipped" && python3 -m zipfile -e "$zip" .)
folder="$(find "$unzipped" -mindepth 1 -maxdepth 1 -type d | head -1)"
[ -f "$folder/tarnwick.exe" ] && [ -f "$folder/_internal/tarnwick.ico" ] || fail "the ZIP has no program folder"
bash "$here/scripts/lib/check-windows-dlls" "$folder"

start_xvfb 1600x1000
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -p || true

"$wine" "$setup" /S >/dev/null 2>&1 || fail "the silent install ended with an error"
installed="$WINEPREFIX/drive_c/Program Files/Tarnwick Divovu"
for f in tarnwick.exe _internal/tarnwick.ico Qt6Core.dll platforms/qwindows.dll Uninstall.exe; do
  [ -f "$installed/$f" ] || fail "not installed: $installed/$f"
done
link="$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Tarnwick Divovu/Tarnwick Divovu.lnk' | head -1)"
[ -n "$link" ] || fail "no Start-menu entry 'Tarnwick Divovu'"
echo "installer-under-wine: installed into Program Files, Start menu: ${link#"$WINEPREFIX/drive_c/"}"

# The installed program reaches its login window.
(cd "$installed" && exec "$wine" ./tarnwick.exe >/dev/null 2>&1) &
w=""
for i in $(seq 1 1200); do
  w="$(xdotool search --onlyvisible --name '^Tarnwick Divovu$' 2>/dev/null | head -1 || true)"
  [ -n "$w" ] && break
  sleep 0.1
done
[ -n "$w" ] || fail "the installed program opened no window"
geometry="$(xdotool getwindowgeometry "$w" | awk '/Geometry:/ {print $2}')"
# 460 wide and at least its design height (taller while a message needs the room).
[[ "$geometry" =~ ^460x(6[6-9][0-9]|[7-9][0-9][0-9])$ ]] || fail "the installed program's first window is $geometry, not the login window"
echo "installer-under-wine: the installed program opened its login window"
"$wineserver" -k
"$wineserver" -w || true
"$wineserver" -p || true

# The uninstaller copies itself away and runs from there: wait for it to finish.
"$wine" "$installed/Uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller ended with an error"
for i in $(seq 1 1200); do
  [ ! -e "$installed/tarnwick.exe" ] && [ ! -e "$link" ] && break
  sleep 0.1
done
[ ! -e "$installed/tarnwick.exe" ] || fail "the uninstaller left the program"
[ ! -e "$link" ] || fail "the uninstaller left the Start-menu entry"
echo "installer-under-wine: the uninstaller removed the program and its Start-menu entry"

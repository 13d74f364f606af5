#!/usr/bin/env bash
# program_under_wine.sh PROGRAM_FOLDER OUT_DIR: the Windows program as users run
# it, under wine on a virtual screen, against the local backend (the caller
# exports TARNWICK_SUPABASE_URL, TARNWICK_SUPABASE_ANON_KEY, TARNWICK_DEMO_EMAIL,
# TARNWICK_DEMO_PASSWORD): the login window opens at its size and is
# photographed; signing in with "Remember me" opens the main window
# (photographed) and leaves a session file that holds no token in the clear
# (DPAPI); the next start signs in from it without the login window.
# Prints "start-to-login-window: N ms". Exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
prog="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
# shellcheck source=../../scripts/lib/xvfb.sh
source "$here/scripts/lib/xvfb.sh"

export WINEPREFIX="$(mktemp -d /tmp/tarnwick-wine-prog.XXXXXX)"
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export FONTCONFIG_FILE="$here/scripts/lib/wine-fonts.conf"
wine=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine="$(command -v wine64)"
wineserver="$(dirname "$wine")/wineserver"
command -v wineserver >/dev/null 2>&1 && wineserver="$(command -v wineserver)"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  stop_xvfb
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
start_xvfb 1600x1000
"$wine" wineboot --init >/dev/null 2>&1
# Symbola as the Windows symbol font (see scripts/test-windows).
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI Symbol' /d Symbola /f >/dev/null 2>&1 || true
"$wineserver" -p || true

fail() {
  echo "program-under-wine: FAILED: $*" >&2
  timeout 60 import -window root "$out/windows-failure.png" 2>/dev/null || true
  exit 1
}
ms() { date +%s%3N; }
# window_of TITLE: waits (up to 120 s) for a mapped window of that title.
window_of() {
  local i w
  for i in $(seq 1 1200); do
    w="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)"
    if [ -n "$w" ]; then echo "$w"; return 0; fi
    sleep 0.1
  done
  return 1
}
width_of() { xdotool getwindowgeometry "$1" | awk '/Geometry:/ {split($2, a, "x"); print a[1]}'; }
# wait_main: the window grows from the login size to the main window's, and its
# light header replaces the dark sign-in page.
wait_main() {
  local i w width
  for i in $(seq 1 1200); do
    for w in $(xdotool search --onlyvisible --name "^Tarnwick Divovu" 2>/dev/null || true); do
      width="$(width_of "$w" 2>/dev/null || true)"  # empty once the window has gone
      if [ "${width:-0}" -gt 600 ] &&
        [ "$(timeout 60 import -window "$w" -crop 40x40+10+10 +repage -format '%[fx:mean>0.5]' info: 2>/dev/null || echo 0)" = 1 ]; then
        echo "$w"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}
# painted WINDOW: the middle of the window is no longer the bare black of a new one.
painted() {
  local i
  for i in $(seq 1 600); do
    if [ "$(timeout 60 import -window "$1" -gravity center -crop 40x40+0+0 +repage -format '%[fx:mean]' info: 2>/dev/null || echo 0)" != 0 ]; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# settled WINDOW PNG: photographs the window once two pictures 1 s apart agree
# (the header's clock may tick between them), or after 5 tries.
settled() {
  local i prev="" now
  for i in $(seq 1 5); do
    timeout 60 import -window "$1" "$2.tmp.png"
    now="$(convert "$2.tmp.png" rgb:- | md5sum)"
    if [ "$now" = "$prev" ]; then break; fi
    prev="$now"
    sleep 1
  done
  mv "$2.tmp.png" "$2"
}

run_program() { (cd "$prog" && exec "$wine" ./tarnwick.exe >>"$out/windows-program.log" 2>&1) & }

# 1. The login window.
t0=$(ms)
run_program
w="$(window_of "Tarnwick Divovu")" || fail "no window within 120 s"
painted "$w" || fail "the login window was never painted"
t1=$(ms)
echo "start-to-login-window: $((t1 - t0)) ms"
geometry="$(xdotool getwindowgeometry "$w" | awk '/Geometry:/ {print $2}')"
[ "$geometry" = 460x660 ] || fail "login window is $geometry, not 460x660"
timeout 60 import -window "$w" "$out/windows-login.png"

# 2. Sign in with "Remember me": e-mail, password, the box (Tab order), Enter.
xdotool mousemove --window "$w" 230 310 click 1
xdotool type --delay 20 "$TARNWICK_DEMO_EMAIL"
xdotool key Tab
xdotool type --delay 20 "$TARNWICK_DEMO_PASSWORD"
xdotool key Tab space shift+Tab Return
m="$(wait_main)" || fail "the main window did not open after signing in"
painted "$m" || fail "the main window was never painted"
settled "$m" "$out/windows-main.png"

session="$(find "$WINEPREFIX/drive_c/users" -path '*/.tarnwick/session.json' | head -1)"
[ -n "$session" ] || fail "no remembered session under the wine user's home"
if grep -q '"refresh_token"\|"access_token"' "$session"; then
  fail "the remembered session holds its token in the clear"
fi
"$wineserver" -k
"$wineserver" -w || true
# The ended copy's window may stay mapped a moment on a loaded machine: the
# next start must not be taken for it.
for i in $(seq 1 600); do
  [ -z "$(xdotool search --onlyvisible --name "^Tarnwick Divovu" 2>/dev/null || true)" ] && break
  sleep 0.1
done
"$wineserver" -p || true

# 3. The next start signs in from the remembered session.
run_program
m="$(wait_main)" || fail "the next start did not sign in from the remembered session"
settled "$m" "$out/windows-main-remembered.png"
echo "program-under-wine: login window, sign-in, main window and remembered session passed"

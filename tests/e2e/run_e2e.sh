#!/usr/bin/env bash
# Runs one end-to-end scenario against the real program: a private home, a
# private D-Bus session with a throwaway unlocked keyring (so "Remember me"
# really protects the session), the accessibility bus, and a virtual screen.
#   run_e2e.sh PROGRAM SCENARIO.py
# Needs the local backend's settings in the environment (scripts/test exports
# them); without them the test is skipped (exit 77).
set -euo pipefail
program="$1"
scenario="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -z "${TARNWICK_SUPABASE_URL:-}" ] || [ -z "${TARNWICK_DB_URL:-}" ]; then
  echo "e2e: no local backend in the environment; skipped"
  exit 77
fi
work="$(mktemp -d /tmp/tarnwick-e2e.XXXXXX)"
chmod 700 "$work"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/home" "$work/xdg" "$work/watch"
chmod 700 "$work/xdg"
export TARNWICK_E2E_PROGRAM="$program" TARNWICK_E2E_WORK="$work"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
unset QT_SCALE_FACTOR

ulimit -c unlimited 2>/dev/null || true
status=0
dbus-run-session -- bash -c '
  set -euo pipefail
  source "$1/../../scripts/lib/xvfb.sh"
  trap stop_xvfb EXIT
  printf "%s" "throwaway-$RANDOM" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  start_xvfb 1600x1000
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  bus=$!
  trap "kill $bus 2>/dev/null || true; stop_xvfb" EXIT
  /usr/bin/python3 "$2"' e2e "$here" "$scenario" 2> >(grep -v -e "Failed to set fd limit" -e "^dbus-daemon" >&2) || status=$?
exit "$status"

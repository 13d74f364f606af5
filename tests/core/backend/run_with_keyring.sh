#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with a throwaway, unlocked
# GNOME keyring, so the Secret Service code meets a real service. Nothing of the
# user's own keyrings is touched: HOME and the data folders point to a temp dir.
set -euo pipefail
test_bin="$1"
shift
work="$(mktemp -d /tmp/tarnwick-keyring.XXXXXX)"
chmod 700 "$work"
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config"
export TARNWICK_EXPECT_SECRET_SERVICE=1
# Not exec: the EXIT trap must still remove the temp dir.
status=0
dbus-run-session -- bash -c '
  # The daemon quits with the session bus; the password only unlocks this throwaway keyring.
  printf "%s" "throwaway-$RANDOM" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0" "$@"' "$test_bin" "$@" 2> >(grep -v "Failed to set fd limit" >&2) || status=$?
exit "$status"

#!/usr/bin/env bash
# Checks scripts/backend against the backend that scripts/test started: status and a
# second start report it without touching it, its files keep their secrets private,
# and no secret shows on any process's command line. Exit 77 = skipped.
set -u
root="$1"
script="$root/scripts/backend"
state="${TARNWICK_BACKEND_DIR:-}"
if [ -z "$state" ] || [ ! -f "$state/backend.env" ] || [ -z "${TARNWICK_SUPABASE_URL:-}" ]; then
  echo "no local backend (TARNWICK_BACKEND_DIR, TARNWICK_SUPABASE_URL): skipped"
  exit 77
fi
passed=0
failed=0
check() { # description, then a command that must succeed
  local what="$1"
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
mode_of() { stat -c %a "$1"; }

status_out="$(bash "$script" status)"; status_rc=$?
check "status exits 0 while running" test "$status_rc" -eq 0
check "status names the URL" grep -qF "$TARNWICK_SUPABASE_URL" <<<"$status_out"

env_before="$(sha256sum "$state/backend.env")"
start_out="$(bash "$script" start 2>&1)"; start_rc=$?
check "a second start exits 0" test "$start_rc" -eq 0
check "a second start says it runs already" grep -q "already running" <<<"$start_out"
check "a second start leaves backend.env alone" test "$(sha256sum "$state/backend.env")" = "$env_before"
check "the URL still answers" bash -c "exec 3<>/dev/tcp/127.0.0.1/${TARNWICK_SUPABASE_URL##*:}"

check "backend.env is private" test "$(mode_of "$state/backend.env")" = 600
check "secrets/ is private" test "$(mode_of "$state/secrets")" = 700
for f in "$state"/secrets/*; do
  check "$(basename "$f") is private" test "$(mode_of "$f")" = 600
done
check "the URL is loopback" grep -qE '^http://127\.0\.0\.1:[0-9]+$' <<<"$TARNWICK_SUPABASE_URL"

cmdlines="$(ps -eo args)"
for f in pg_superuser_password authenticator_password jwt_secret fault_secret; do
  [ -s "$state/secrets/$f" ] || continue
  s="$(cat "$state/secrets/$f")"
  check "$f is on no command line" test "$(grep -cF "$s" <<<"$cmdlines")" -eq 0
  check "$f is at least 32 hex digits" grep -qE '^[0-9a-f]{32,}$' <<<"$s"
done

bash "$script" no-such-command >/dev/null 2>&1; bad_rc=$?
check "an unknown command exits 2" test "$bad_rc" -eq 2

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

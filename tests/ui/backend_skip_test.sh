#!/usr/bin/env bash
# Tests that need the local backend are reported by ctest as skipped when it is
# absent, never as passed, and an executable that only skips some of its cases
# still passes. Runs ctest once more over a few of the build's own tests with the
# backend's settings removed; then checks that every UI case that skips for want
# of the backend is one that ctest can report: in an executable whose
# initTestCase checks, or named in BACKEND_CASES.
#   backend_skip_test.sh BUILD_DIR SOURCE_DIR CTEST
set -uo pipefail
build="$1" source="$2" ctest="$3"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# name → the status ctest must give it without the backend
declare -A want=(
  [ui_pages_road_test]=Skipped                              # initTestCase skips
  [ui_login_window_test_backendWrongPassword]=Skipped      # a backend case on its own
  [ui_main_window_test_backendNoNetworkGivesDataLoadError]=Skipped
  [ui_login_window_test]=Passed                             # skips some cases, runs the rest
  [SqlStaging.TheDuplicateMarkCannotBeSetOrChangedThroughTheApi]=Skipped  # GTEST_SKIP
)
names="$(printf '%s|' "${!want[@]}" | sed 's/|$//; s/\./\\./g')"
out="$(env -u TARNWICK_SUPABASE_URL -u TARNWICK_SUPABASE_ANON_KEY -u TARNWICK_DB_URL \
  -u TARNWICK_FAULT_SECRET "$ctest" --test-dir "$build" -R "^($names)\$" --timeout 600 2>&1)"
for name in "${!want[@]}"; do
  line="$(printf '%s\n' "$out" | grep -E "Test +#[0-9]+: ${name//./\\.} " || true)"
  if [ -z "$line" ]; then
    fail "$name: not run"
  elif ! printf '%s\n' "$line" | grep -Eq "[ *]${want[$name]} "; then
    fail "$name: want ${want[$name]}, got: $line"
  else
    echo "ok: $name ${want[$name]}"
  fi
done

# Each UI case that skips when the backend is absent (its first line checks)
# must be reported: its executable's initTestCase checks too, or the case is
# named in BACKEND_CASES.
cases="$(grep -rhoE 'BACKEND_CASES( +[A-Za-z0-9_]+)+' "$source/tests/ui" --include=CMakeLists.txt |
  sed 's/^BACKEND_CASES//' | tr ' ' '\n' | grep -v '^$' || true)"
while IFS= read -r file; do
  # The function each check sits in: the nearest "void [Class::]name()" above it.
  found="$(awk '
    match($0, /void ([A-Za-z0-9_]+::)?[A-Za-z0-9_]+\(\)/) {
      fn = substr($0, RSTART + 5, RLENGTH - 7); sub(/.*::/, "", fn)
    }
    /(backend|faults)_configured\(\)\) QSKIP/ { print fn }' "$file" | sort -u)"
  [ -n "$found" ] || continue
  if printf '%s\n' "$found" | grep -qx initTestCase; then continue; fi
  while IFS= read -r fn; do
    if printf '%s\n' "$cases" | grep -qx "$fn"; then
      echo "ok: $fn is a ctest test of its own"
    else
      fail "${file#"$source"/}: $fn skips without the backend but is not in BACKEND_CASES"
    fi
  done <<<"$found"
done < <(grep -rlE '(backend|faults)_configured\(\)\) QSKIP' "$source/tests/ui" --include='*.cpp')

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all checks passed"

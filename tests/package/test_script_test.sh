#!/usr/bin/env bash
# scripts/test ends with its verdict line on every path and names a skipped
# part as skipped: it runs here in a copy of the checkout's scripts with
# stand-ins for the tools it calls (cmake, ctest, the bootstrap, the backend,
# the Windows check), each told by the case whether to fail.
#   test_script_test.sh CHECKOUT
set -uo pipefail
checkout="$1"
work="$(mktemp -d /tmp/tarnwick-script-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0

mkdir -p "$work/repo/scripts" "$work/bin"
cp "$checkout/scripts/test" "$work/repo/scripts/test"
# A stand-in fails when its name (and first words) are listed in $FAIL.
stub() {
  local file="$1" body="$2"
  printf '#!/usr/bin/env bash\n%s\n' "$body" >"$file"
  chmod +x "$file"
}
fails='case " ${FAIL:-} " in *" $me "*) echo "$me: failing as told" >&2; exit 1;; esac'
stub "$work/repo/scripts/bootstrap" "me=bootstrap; $fails"
stub "$work/repo/scripts/lean-curl" "me=lean-curl; $fails
echo /nowhere/lib"
stub "$work/repo/scripts/backend" "me=\"backend-\$1\"; $fails
if [ \"\$1\" = start ]; then printf 'TARNWICK_SUPABASE_URL=x\nTARNWICK_SUPABASE_ANON_KEY=x\nTARNWICK_DB_URL=x\nTARNWICK_FAULT_SECRET=x\n' >\"\$TARNWICK_BACKEND_DIR/backend.env\"; fi"
stub "$work/repo/scripts/test-windows" "me=windows; $fails
if [ -n \"\${WINDOWS_SKIP:-}\" ]; then echo 'test-windows: skipped: wine64 is not installed'; fi
if [ -n \"\${WINDOWS_STEP_SKIP:-}\" ]; then echo 'test-windows: part skipped: UI tests under wine (not yet)'; fi"
stub "$work/bin/cmake" "if [ \"\$1\" = --build ]; then me=\"build-\$3\"; else me=\"configure-\$2\"; fi; $fails"
stub "$work/bin/ctest" "me=ctest; $fails
if [ -n \"\${CTEST_SKIPS:-}\" ]; then printf 'The following tests did not run:\n\t 54 - A (Skipped)\n\t 55 - B (Skipped)\n'; fi"
stub "$work/bin/clang-format" "exit 0"
stub "$work/bin/nproc" "echo \${NPROC:-16}"
stub "$work/bin/git" "exit 0"
real_mktemp="$(command -v mktemp)"
stub "$work/bin/mktemp" "for a in \"\$@\"; do case \"\$a\" in *tarnwick-xdg*) [ -n \"\${XDG_FAIL:-}\" ] && exit 1;; esac; done
exec $real_mktemp \"\$@\""

# case NAME ENV… -- WANT_EXIT WANT_LAST_LINE_PATTERN
check() {
  local name="$1" want_rc want_line out rc last
  shift
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  want_rc="$1" want_line="$2"
  out="$(cd "$work/repo" && env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work" "${envs[@]}" \
    bash scripts/test 2>&1)"
  rc=$?
  last="$(printf '%s\n' "$out" | tail -n 1)"
  if [ "$rc" != "$want_rc" ] || ! printf '%s\n' "$last" | grep -Eq -- "$want_line"; then
    echo "FAIL: $name: exit $rc (want $want_rc), last line: $last" >&2
    echo "  wanted a last line matching: $want_line" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
  [ "$(printf '%s\n' "$out" | grep -c '^test verdict:')" = 1 ] ||
    { echo "FAIL: $name: not exactly one verdict line" >&2; failures=$((failures + 1)); }
}

check "everything passes" -- 0 '^test verdict: PASSED — every part: bootstrap \(packages\); lean libcurl; style; dev .*; windows'
check "a failed dev build" FAIL=build-dev -- 1 \
  '^test verdict: FAILED — dev build \(passed: .*skipped: dev \(core, integration, ui, package, e2e\) \(not run: the dev build failed\); core in Europe/London \(not run: the dev build failed\)\)$'
check "a failed backend start" FAIL=backend-start -- 1 '^test verdict: FAILED — local backend start \(passed: '
check "a failed lean libcurl" FAIL=lean-curl -- 1 '^test verdict: FAILED — lean libcurl \(passed: bootstrap \(packages\); style; dev '
check "a failed bootstrap" FAIL=bootstrap -- 1 '^test verdict: FAILED — bootstrap \(packages\) \(passed: '
check "failed tests" FAIL=ctest -- 1 '^test verdict: FAILED — dev \(core, integration, ui, package, e2e\); core in Europe/London; asan; tsan \('
check "failed sanitiser builds" "FAIL=build-asan configure-tsan" -- 1 \
  '^test verdict: FAILED — asan \(the build failed\); tsan \(the build failed\) \('
check "the Windows check skipped" WINDOWS_SKIP=1 -- 0 \
  '^test verdict: PASSED — passed: .*; skipped: windows \(cross build; core, UI, program and installer under wine\) \(wine64 is not installed\)$'
check "a Windows step left out" WINDOWS_STEP_SKIP=1 -- 0 \
  '^test verdict: PASSED — every part: .*; windows \(cross build; core, UI, program and installer under wine\), skipped: UI tests under wine$'
check "a small machine without the Windows libraries" NPROC=2 TARNWICK_WIN_CACHE="$work/no-cache" -- 0 \
  '^test verdict: PASSED — passed: .*; skipped: windows \(cross build; .*\) \(the Windows libraries are not built on this machine yet \(2 cores\): run bash scripts/build-windows once'
check "a small machine told to build them" NPROC=2 TARNWICK_WIN_CACHE="$work/no-cache" TARNWICK_WINDOWS_FROM_SCRATCH=1 -- 0 \
  '^test verdict: PASSED — every part: .*; windows \(cross build; core, UI, program and installer under wine\)$'
check "tests that skipped themselves" CTEST_SKIPS=1 -- 0 \
  '^test verdict: PASSED — every part: .*dev \(core, integration, ui, package, e2e\), 2 test\(s\) skipped; '
check "a stop nobody planned" XDG_FAIL=1 -- 1 '^test verdict: FAILED — the run itself \(stopped early, exit 1\) \('

if [ "$failures" -gt 0 ]; then
  echo "scripts/test verdict test: $failures failure(s)" >&2
  exit 1
fi
echo "scripts/test verdict test: every case ends with its verdict"

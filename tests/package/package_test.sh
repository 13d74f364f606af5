#!/usr/bin/env bash
# Builds the Debian package from the build tree, installs it with dpkg into a
# private root (so the machine's own packages are untouched), checks the layout
# and that every dependency it declares is satisfiable here, then starts the
# installed program through its launcher on the offscreen platform and checks
# it is still running after a few seconds without a word on stderr.
set -euo pipefail
build="$1"
work="$(mktemp -d /tmp/tarnwick-package.XXXXXX)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$work"/out/tarnwick-divovu_*.deb)"

# Every declared dependency is a package this machine has (a missing one would
# make apt refuse the install on a user's PC).
deps="$(dpkg-deb -f "$deb" Depends)"
[ -n "$deps" ] || fail "no Depends field"
# What the program loads at run time, which no library link names: the SVG
# plug-in, and libcurl, libsecret and libcrypto, opened when first needed. A
# package with its own lean libcurl needs no libcurl4.
bundled_curl=0
dpkg-deb -c "$deb" >"$work/contents"
if grep -q '/opt/tarnwick-divovu/_internal/libcurl.so.4$' "$work/contents"; then bundled_curl=1; fi
runtime_pkgs=(libqt6svg6 libsecret-1-0 libssl3)
if [ "$bundled_curl" = 0 ]; then runtime_pkgs+=(libcurl4); fi
for plugin_pkg in "${runtime_pkgs[@]}"; do
  echo ",$deps," | grep -Eq "[, ]$plugin_pkg([ (,]|$)" || fail "Depends lacks $plugin_pkg (loaded at run time): $deps"
done
IFS=',' read -ra list <<<"$deps"
for d in "${list[@]}"; do
  name="$(echo "$d" | sed -E 's/^ *([^ (]+).*/\1/')"
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" || fail "dependency $name is not installed"
done

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
dpkg --root="$root" -s tarnwick-divovu | grep -q "Status: install ok installed" || fail "not installed"

for f in opt/tarnwick-divovu/tarnwick opt/tarnwick-divovu/_internal/tarnwick.ico \
         usr/share/applications/tarnwick-divovu.desktop usr/share/icons/hicolor/256x256/apps/tarnwick-divovu.png; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
[ -x "$root/opt/tarnwick-divovu/tarnwick" ] || fail "program not executable"
[ "$(readlink -f "$root/usr/bin/tarnwick-divovu")" = "$(readlink -f "$root/opt/tarnwick-divovu/tarnwick")" ] ||
  fail "launcher does not lead to the program"
grep -q '^Exec=tarnwick-divovu$' "$root/usr/share/applications/tarnwick-divovu.desktop" || fail "desktop entry Exec"
# HTTP with its TLS stack and the keyring load when first used, not before the
# login window: the program does not link them.
if readelf -d "$root/opt/tarnwick-divovu/tarnwick" | grep NEEDED | grep -Eq "libcurl|libsecret|libcrypto|libssl"; then
  readelf -d "$root/opt/tarnwick-divovu/tarnwick" | grep NEEDED >&2
  fail "the program links a library it opens when first needed"
fi
if [ "$bundled_curl" = 1 ]; then
  # Found through the program's own run path, and lean: none of the extras.
  readelf -d "$root/opt/tarnwick-divovu/tarnwick" | grep -q 'RUNPATH.*\[\$ORIGIN/_internal\]' ||
    fail "the program's run path does not lead to its own libcurl"
  if ldd "$root/opt/tarnwick-divovu/_internal/libcurl.so.4" | grep -Eq "not found|gnutls|rtmp|ssh|ldap|krb5"; then
    ldd "$root/opt/tarnwick-divovu/_internal/libcurl.so.4" >&2
    fail "the bundled libcurl links what it should not, or misses a library"
  fi
fi
if ldd "$root/opt/tarnwick-divovu/tarnwick" | grep -q "not found"; then
  ldd "$root/opt/tarnwick-divovu/tarnwick" | grep "not found" >&2
  fail "unresolved libraries"
fi

# Started as a user would, through the launcher, with a home of its own and no
# backend settings: the login window opens and says what is missing.
mkdir -p "$work/home" "$work/xdg"
chmod 700 "$work/xdg"
env -i PATH="$root/usr/bin:/usr/bin:/bin" HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg" \
  QT_QPA_PLATFORM=offscreen tarnwick-divovu >"$work/out.log" 2>"$work/err.log" &
pid=$!
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null || { cat "$work/err.log" >&2; fail "the program ended by itself"; }
if [ -s "$work/err.log" ]; then cat "$work/err.log" >&2; fail "the program wrote to stderr"; fi
echo "package test: installed $(basename "$deb") into a private root and started it"

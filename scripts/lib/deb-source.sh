# Debian source packages, fetched once per machine into a cache shared by the
# library builds (scripts/lib/windows-deps.sh, scripts/lean-curl). Sourced.
#
#   TARNWICK_WIN_CACHE  cache folder (default /var/cache/tarnwick-win)

deb_src_cache="${TARNWICK_WIN_CACHE:-/var/cache/tarnwick-win}"
deb_src_who="${deb_src_who:-$(basename "$0")}"

# The deb-src entry for the machine's own suites, written once.
deb_src_setup() {
  local list=/etc/apt/sources.list.d/tarnwick-deb-src.sources
  if [ -f "$list" ]; then return 0; fi
  local src=/etc/apt/sources.list.d/debian.sources
  if [ ! -f "$src" ]; then
    echo "$deb_src_who: no $src to copy the suites from; add a deb-src entry by hand" >&2
    return 1
  fi
  # The same stanzas with Types: deb-src.
  sed -e 's/^Types:.*/Types: deb-src/' "$src" >"$list.tmp"
  mv "$list.tmp" "$list"
  apt-get update -qq
}

# deb_src_version PKG → the source version apt would fetch.
deb_src_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -1
}

# deb_src_fetch PKG VERSION → prints the unpacked source folder (cached).
deb_src_fetch() {
  local pkg="$1" ver="$2" dir="$deb_src_cache/src"
  local tree="$dir/$pkg-$ver"
  if [ -d "$tree" ]; then echo "$tree"; return 0; fi
  mkdir -p "$dir"
  (cd "$dir" && apt-get source --download-only "$pkg=$ver" >/dev/null) || {
    echo "$deb_src_who: apt-get source $pkg=$ver failed" >&2
    return 1
  }
  local dsc
  dsc="$(ls "$dir/${pkg}_${ver#*:}.dsc")"
  rm -rf "$tree.part"
  dpkg-source --no-check -x "$dsc" "$tree.part" >/dev/null
  mv "$tree.part" "$tree"
  echo "$tree"
}


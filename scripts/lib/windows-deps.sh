# Builds the Windows x64 libraries the program links against, from Debian's
# source packages, with mingw-w64 (posix threads). Sourced by scripts/build-windows.
#
# Each library goes into a folder of the cache named by its source version, the
# compiler's version and the recipe's revision, so a machine pays for a library
# once. A library is built and installed into "<key>.part" and renamed to "<key>"
# only when complete: an interrupted run leaves no half-built prefix behind.
#
# After win_deps: WIN_PREFIXES holds the prefixes (a CMake list).

win_cache="${TARNWICK_WIN_CACHE:-/var/cache/tarnwick-win}"
win_jobs="${TARNWICK_WIN_JOBS:-6}"
win_qt_jobs="${TARNWICK_WIN_QT_JOBS:-8}"
win_toolchain="$here/cmake/mingw-w64-x86_64.cmake"
win_cc=x86_64-w64-mingw32-gcc-posix
win_cxx=x86_64-w64-mingw32-g++-posix
# Bump when a recipe below changes: every prefix is then built again.
win_recipe=r1

win_log() { echo "build-windows: $*"; }

# shellcheck source=deb-source.sh
source "$(dirname "${BASH_SOURCE[0]}")/deb-source.sh"

win_compiler_version() { "$win_cxx" -dumpfullversion; }

# win_key NAME VERSION → folder name of a prefix.
win_key() { echo "$1-${2//[:~]/_}-mingw$(win_compiler_version)-$win_recipe"; }

# win_cmake_lib NAME PKG SRC_SUBDIR [cmake args…]: a CMake-built library.
win_cmake_lib() {
  local name="$1" pkg="$2" sub="$3"
  shift 3
  local ver key prefix src
  ver="$(deb_src_version "$pkg")"
  key="$(win_key "$name" "$ver")"
  prefix="$win_cache/$key"
  WIN_PREFIXES="${WIN_PREFIXES:+$WIN_PREFIXES;}$prefix"
  if [ -d "$prefix" ]; then return 0; fi
  win_log "building $name $ver (first run on this machine)"
  src="$(deb_src_fetch "$pkg" "$ver")"
  local bdir="$win_cache/build/$key"
  rm -rf "$bdir" "$prefix.part"
  cmake -G Ninja -S "$src/$sub" -B "$bdir" -DCMAKE_TOOLCHAIN_FILE="$win_toolchain" \
    -DTARNWICK_WIN_PREFIX="$WIN_PREFIXES" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix.part" "$@" >"$bdir.log" 2>&1 || {
    tail -30 "$bdir.log" >&2
    return 1
  }
  cmake --build "$bdir" --parallel "$win_jobs" >>"$bdir.log" 2>&1 &&
    cmake --install "$bdir" >>"$bdir.log" 2>&1 || {
    tail -30 "$bdir.log" >&2
    return 1
  }
  mv "$prefix.part" "$prefix"
  rm -rf "$bdir"
}

win_qtbase() {
  local ver key prefix src bdir
  ver="$(deb_src_version qt6-base)"
  key="$(win_key qtbase "$ver")"
  prefix="$win_cache/$key"
  WIN_PREFIXES="${WIN_PREFIXES:+$WIN_PREFIXES;}$prefix"
  WIN_QT_PREFIX="$prefix"
  if [ -d "$prefix" ]; then return 0; fi
  win_log "building Qt qtbase $ver (first run on this machine: several minutes)"
  src="$(deb_src_fetch qt6-base "$ver")"
  bdir="$win_cache/build/$key"
  rm -rf "$bdir" "$prefix.part"
  mkdir -p "$bdir"
  # OpenGL stays on (dynamic): the Windows platform plugin of 6.4 needs it.
  # Tablet events off: Debian's source leaves out wintab.h. Network on for the
  # local socket; no TLS in Qt (the program's HTTP is libcurl).
  cmake -G Ninja -S "$src" -B "$bdir" -DCMAKE_TOOLCHAIN_FILE="$win_toolchain" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix.part" -DCMAKE_BUILD_TYPE=Release \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON \
    -DFEATURE_sql=OFF -DFEATURE_network=ON -DFEATURE_ssl=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_schannel=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_tabletevent=OFF -DFEATURE_opengl=ON \
    -DINPUT_opengl=desktop >"$bdir.log" 2>&1 || {
    tail -40 "$bdir.log" >&2
    return 1
  }
  cmake --build "$bdir" --parallel "$win_qt_jobs" >>"$bdir.log" 2>&1 &&
    cmake --install "$bdir" >>"$bdir.log" 2>&1 || {
    grep -m5 -B2 -A8 'FAILED\|error:' "$bdir.log" >&2 || tail -40 "$bdir.log" >&2
    return 1
  }
  mv "$prefix.part" "$prefix"
  rm -rf "$bdir"
}

# The small libraries: header-only JSON, {fmt}, utf8proc and GoogleTest static;
# libcurl as a DLL with Windows' own TLS (Schannel) and no other extras.
win_libs() {
  win_cmake_lib nlohmann-json nlohmann-json3 . -DJSON_BuildTests=OFF -DJSON_Install=ON
  win_cmake_lib fmt fmtlib . -DFMT_TEST=OFF -DFMT_DOC=OFF -DBUILD_SHARED_LIBS=OFF
  win_cmake_lib utf8proc utf8proc . -DBUILD_SHARED_LIBS=OFF -DUTF8PROC_ENABLE_TESTING=OFF
  win_cmake_lib googletest googletest . -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  win_cmake_lib curl curl . -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF
}

# For the tests that set up accounts in the database directly: libpq (client
# library only, no TLS) and cpp-httplib's header.
win_test_libs() {
  local ver key prefix src bdir
  ver="$(deb_src_version postgresql-15)"
  key="$(win_key libpq "$ver")"
  prefix="$win_cache/$key"
  WIN_PREFIXES="${WIN_PREFIXES:+$WIN_PREFIXES;}$prefix"
  if [ ! -d "$prefix" ]; then
    win_log "building libpq $ver (first run on this machine)"
    src="$(deb_src_fetch postgresql-15 "$ver")"
    bdir="$win_cache/build/$key"
    rm -rf "$bdir" "$prefix.part"
    mkdir -p "$bdir"
    (
      cd "$bdir"
      "$src/configure" --host=x86_64-w64-mingw32 CC="$win_cc" --prefix="$prefix.part" \
        --without-readline --without-zlib --without-icu --without-openssl --without-ldap \
        --without-gssapi --without-lz4 --without-zstd --disable-nls &&
        make -C src/interfaces/libpq -j "$win_jobs" &&
        make -C src/include install && make -C src/interfaces/libpq install
    ) >"$bdir.log" 2>&1 || {
      tail -30 "$bdir.log" >&2
      return 1
    }
    mv "$prefix.part" "$prefix"
    rm -rf "$bdir"
  fi
  ver="$(deb_src_version cpp-httplib)"
  key="$(win_key cpp-httplib "$ver")"
  prefix="$win_cache/$key"
  WIN_PREFIXES="${WIN_PREFIXES:+$WIN_PREFIXES;}$prefix"
  if [ ! -d "$prefix" ]; then
    src="$(deb_src_fetch cpp-httplib "$ver")"
    rm -rf "$prefix.part"
    mkdir -p "$prefix.part/include"
    cp "$src/httplib.h" "$prefix.part/include/"
    mv "$prefix.part" "$prefix"
  fi
}

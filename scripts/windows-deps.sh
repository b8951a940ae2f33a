#!/usr/bin/env bash
# Builds the libraries of the Windows cores for MinGW-w64, from Debian's own
# source packages, into a folder of the build tree:
#
#   scripts/windows-deps.sh DEPS_FOLDER
#
# DEPS_FOLDER/prefix receives static libraries and headers: SQLite (the
# amalgamation with FTS5 and the compile options Debian's libsqlite3 has),
# libsodium, minizip (zlib's contrib/minizip; zlib itself is Debian's
# libz-mingw-w64-dev), libcurl (HTTP and HTTPS only, TLS through Windows'
# Schannel) and GoogleTest (from /usr/src/googletest). Each library is built
# once: a stamp file per library and version makes a second run a no-op.
#
# The sources come through apt-get with an apt configuration of this build's
# own (a deb-src line in DEPS_FOLDER/apt); the machine's sources stay as they
# are.
set -euo pipefail

usage="usage: $0 DEPS_FOLDER  (builds the Windows cores' libraries into DEPS_FOLDER/prefix)"
case "${1:-}" in
  -h | --help)
    echo "$usage"
    exit 0
    ;;
  -*)
    echo "$0: unknown option: $1" >&2
    echo "$usage" >&2
    exit 2
    ;;
esac
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "$usage" >&2
  exit 2
fi

mkdir -p "$1"
DEPS=$(cd "$1" && pwd)
PREFIX="$DEPS/prefix"
SRC="$DEPS/src"
APT_DIR="$DEPS/apt"
HOST=x86_64-w64-mingw32
CC="$HOST-gcc-posix"
CXX="$HOST-g++-posix"
AR="$HOST-ar"
RANLIB="$HOST-ranlib"
JOBS=${ZEL_DEPS_JOBS:-2}
TOOLCHAIN_FILE=$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64-x86_64.cmake

# Source package versions; a change builds that library again.
SQLITE_PKG=sqlite3
SODIUM_PKG=libsodium
ZLIB_PKG=zlib
CURL_PKG=curl

mkdir -p "$PREFIX/include" "$PREFIX/lib" "$SRC"

log() { echo "windows-deps: $*" >&2; }

for tool in "$CC" "$CXX" "$AR" apt-get dpkg-source cmake ninja tclsh make autoreconf libtoolize; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    log "$tool is missing (scripts/bootstrap.sh installs it)"
    exit 1
  fi
done

apt_private() {
  apt-get -q \
    -o Dir::Etc::sourcelist="$APT_DIR/sources.list" \
    -o Dir::Etc::sourceparts="$APT_DIR/sources.list.d" \
    -o Dir::State::Lists="$APT_DIR/lists" \
    -o Dir::Cache="$APT_DIR/cache" \
    -o APT::Sandbox::User="$(id -un)" \
    "$@"
}

# The private apt configuration: Debian 12's source packages.
apt_ready=0
apt_prepare() {
  if [ "$apt_ready" = 1 ]; then return; fi
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$APT_DIR/sources.list.d"
  local mirror=${ZEL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" \
    >"$APT_DIR/sources.list"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm-updates main" \
    >>"$APT_DIR/sources.list"
  if [ ! -f "$APT_DIR/lists/updated" ] || ! cmp -s "$APT_DIR/sources.list" "$APT_DIR/lists/updated"; then
    log "apt-get update (private source list)"
    apt_private update >/dev/null
    cp "$APT_DIR/sources.list" "$APT_DIR/lists/updated"
  fi
  apt_ready=1
}

# fetch PACKAGE: unpacks Debian's source package (with Debian's patches) under
# $SRC and prints the folder.
fetch() {
  local pkg=$1
  local existing
  existing=$(find "$SRC" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -n1)
  if [ -n "$existing" ]; then
    echo "$existing"
    return
  fi
  apt_prepare
  log "apt-get source $pkg"
  (cd "$SRC" && apt_private source "$pkg" >/dev/null 2>&1) || {
    log "apt-get source $pkg failed"
    exit 1
  }
  find "$SRC" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -n1
}

stamp() { echo "$PREFIX/.built-$1"; }

# --- SQLite: the amalgamation, generated on the host, compiled for Windows.
build_sqlite() {
  local s
  s=$(stamp sqlite)
  [ -f "$s" ] && return
  local dir
  dir=$(fetch "$SQLITE_PKG")
  local b="$DEPS/build/sqlite"
  rm -rf "$b" && mkdir -p "$b"
  log "sqlite: amalgamation"
  (cd "$b" && "$dir/configure" --disable-tcl >/dev/null && make -j"$JOBS" sqlite3.c >/dev/null)
  # Debian's libsqlite3 options (debian/rules) and FTS5, which the store's
  # full-text index uses.
  log "sqlite: compiling for $HOST"
  "$CC" -O2 -fno-strict-aliasing \
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 \
    -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 \
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB \
    -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 \
    -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS \
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1 \
    -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION \
    -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000 \
    -c "$b/sqlite3.c" -o "$b/sqlite3.o"
  rm -f "$PREFIX/lib/libsqlite3.a"
  "$AR" rcs "$PREFIX/lib/libsqlite3.a" "$b/sqlite3.o"
  cp "$b/sqlite3.h" "$dir/src/sqlite3ext.h" "$PREFIX/include/" 2>/dev/null ||
    cp "$b/sqlite3.h" "$PREFIX/include/"
  touch "$s"
}

# --- libsodium: its own autotools build, static.
build_sodium() {
  local s
  s=$(stamp sodium)
  [ -f "$s" ] && return
  local dir
  dir=$(fetch "$SODIUM_PKG")
  local b="$DEPS/build/sodium"
  rm -rf "$b" && mkdir -p "$b"
  if [ ! -x "$dir/configure" ]; then
    log "libsodium: autogen"
    (cd "$dir" && ./autogen.sh -s >/dev/null 2>&1)
  fi
  log "libsodium: configure and build for $HOST"
  (cd "$b" && CC="$CC" AR="$AR" RANLIB="$RANLIB" STRIP="$HOST-strip" "$dir/configure" --host="$HOST" --prefix="$PREFIX" \
     --disable-shared --enable-static --disable-dependency-tracking >/dev/null &&
   make -j"$JOBS" >/dev/null && make install >/dev/null)
  touch "$s"
}

# --- minizip: zlib's contrib/minizip, with the wide-character file functions
# of iowin32.c, headers under minizip/ as Debian's libminizip-dev has them.
build_minizip() {
  local s
  s=$(stamp minizip)
  [ -f "$s" ] && return
  local dir
  dir=$(fetch "$ZLIB_PKG")
  local m="$dir/contrib/minizip"
  local b="$DEPS/build/minizip"
  rm -rf "$b" && mkdir -p "$b"
  log "minizip: compiling for $HOST"
  for f in ioapi unzip zip iowin32; do
    "$CC" -O2 -I"$m" -c "$m/$f.c" -o "$b/$f.o"
  done
  rm -f "$PREFIX/lib/libminizip.a"
  "$AR" rcs "$PREFIX/lib/libminizip.a" "$b"/*.o
  mkdir -p "$PREFIX/include/minizip"
  cp "$m/ioapi.h" "$m/unzip.h" "$m/zip.h" "$m/iowin32.h" "$m/crypt.h" "$PREFIX/include/minizip/"
  touch "$s"
}

# --- libcurl: HTTP and HTTPS only, Schannel for TLS, static.
build_curl() {
  local s
  s=$(stamp curl)
  [ -f "$s" ] && return
  local dir
  dir=$(fetch "$CURL_PKG")
  local b="$DEPS/build/curl"
  rm -rf "$b" && mkdir -p "$b"
  log "libcurl: configure and build for $HOST (Schannel)"
  cmake -S "$dir" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DCURL_ZLIB=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF >/dev/null
  cmake --build "$b" -j "$JOBS" >/dev/null
  cmake --install "$b" >/dev/null
  touch "$s"
}

# --- GoogleTest and GoogleMock, from the sources Debian installs.
build_gtest() {
  local s
  s=$(stamp gtest)
  [ -f "$s" ] && return
  local b="$DEPS/build/googletest"
  rm -rf "$b" && mkdir -p "$b"
  log "googletest: build for $HOST"
  cmake -S /usr/src/googletest -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$b" -j "$JOBS" >/dev/null
  cmake --install "$b" >/dev/null
  touch "$s"
}

build_sqlite
build_sodium
build_minizip
build_gtest
build_curl

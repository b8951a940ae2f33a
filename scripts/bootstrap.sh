#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the
# project need. Idempotent: when everything is present it only checks.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # user interface
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-webengine-dev libgl-dev
  libxkbcommon-dev fonts-noto-cjk qt6-translations-l10n
  # core libraries
  libsqlite3-dev sqlite3 libminizip-dev zlib1g-dev libsodium-dev
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev openssl
  # the update service at scale: records in PostgreSQL, nginx in front
  libpq-dev postgresql nginx-light
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth zip unzip curl python3 minisign
  # renders a printed page to check its colours
  ghostscript
  # Linux packages and their checks
  dpkg-dev lintian desktop-file-utils appstream file x11-utils xdotool
  # the Windows cores: the MinGW-w64 cross compiler, zlib for it, Wine to run
  # the tests; scripts/windows-deps.sh builds SQLite (tcl makes its
  # amalgamation), libsodium (autotools), minizip and libcurl from Debian's
  # source packages
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 tcl autoconf automake libtool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

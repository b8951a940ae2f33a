#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the Linux
# packages (scripts/package.sh) and their checks, the core tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the Windows cores built with
# MinGW-w64 and tested under Wine, and a short run of each fuzz target. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

# Chromium (Qt WebEngine) refuses to run as root with its sandbox on; the
# tests run widgets offscreen.
export QT_QPA_PLATFORM=offscreen
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

echo "== default build and tests"
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default

echo "== Linux packages (built from a clean Release build, then checked)"
ctest --preset package

echo "== core tests under ASan + UBSan"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

echo "== Windows cores (MinGW-w64, tests under Wine)"
# The first configure builds SQLite, libsodium, minizip, libcurl and
# GoogleTest for MinGW from Debian's source packages into build-windows/deps.
cmake --preset windows-core >/dev/null
cmake --build --preset windows-core
ctest --preset windows-core
WINEPREFIX="$PWD/build-windows/wineprefix" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true

echo "== fuzz targets (short runs)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target zel_fuzz_targets
if [ -n "$(ls build-fuzz/fuzz 2>/dev/null)" ]; then
  ctest --test-dir build-fuzz --output-on-failure -L fuzz
fi

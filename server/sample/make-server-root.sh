#!/usr/bin/env bash
# Lays out a root folder for zel-update-server from the sample material:
#   ROOT/content.db   the material (from content.sql beside this script)
#   ROOT/release/     the current release, built by zel-release when
#                     --release FILES_DIR VERSION is given, else empty
#   ROOT/published/   what the server hands out (made by the server)
# usage: make-server-root.sh ROOT [--release FILES_DIR VERSION] [--sign-key KEY]
#                            [--bin BUILD_BIN]
# With --sign-key the release is signed with that minisign secret key.
# An existing content.db in ROOT is replaced; server.db (the server's own
# records) is kept.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage() {
  echo "usage: $0 ROOT [--release FILES_DIR VERSION] [--sign-key KEY] [--bin BUILD_BIN]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
root="$1"; shift
release_files=""; version=""; sign=(); bin="${BUILD_BIN:-$here/../../build/bin}"
while [ $# -gt 0 ]; do
  case "$1" in
    --release) [ $# -ge 3 ] || usage; release_files="$2"; version="$3"; shift 3 ;;
    --sign-key) [ $# -ge 2 ] || usage; sign=(--sign-key "$2"); shift 2 ;;
    --bin) [ $# -ge 2 ] || usage; bin="$2"; shift 2 ;;
    *) usage ;;
  esac
done

command -v sqlite3 >/dev/null || { echo "$0: the sqlite3 shell is needed" >&2; exit 1; }
mkdir -p "$root/release"
tmp="$root/.content.db.building"
rm -f "$tmp"
sqlite3 -bail "$tmp" < "$here/content.sql"
mv -f "$tmp" "$root/content.db"
# Packages built from the old material are stale now: the server finds no
# entry for them and trims them.
rm -f "$root"/published/index/pkg-*

if [ -n "$release_files" ]; then
  "$bin/zel-release" --files "$release_files" --version "$version" --out "$root/release" \
    ${sign[@]+"${sign[@]}"}
fi
echo "server root ready: $root"

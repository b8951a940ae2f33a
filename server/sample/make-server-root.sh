#!/usr/bin/env bash
# Lays out a root folder for zel-update-server:
#   ROOT/content.db   the material: kept when it is there; the sample material
#                     (content.sql beside this script) when it is missing or
#                     --sample is given
#   ROOT/release/     the current release, built by zel-release when
#                     --release FILES_DIR VERSION is given, else empty
#   ROOT/published/   what the server hands out (made by the server)
# server.db (the server's own records) is kept.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage_text="usage: make-server-root.sh ROOT [--sample] [--release FILES_DIR VERSION]
                           [--sign-key KEY] [--bin BUILD_BIN]
Lays out ROOT for zel-update-server: ROOT/content.db (the material), ROOT/release/
and ROOT/published/ (what the server hands out). An existing ROOT/content.db is kept;
the sample material is written when there is none, or with --sample in its
place (the packages built from the old material are removed then).
  --release FILES_DIR VERSION  build a release of the files with zel-release
  --sign-key KEY               sign that release with the minisign secret key
  --bin BUILD_BIN              where zel-release is (default: build/bin)
Exit status: 0 done, 1 failed, 2 wrong command line."
usage() {
  echo "make-server-root.sh: $1" >&2
  echo "$usage_text" >&2
  exit 2
}

root=""; sample=0; release_files=""; version=""; sign=(); bin="${BUILD_BIN:-$here/../../build/bin}"
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) echo "$usage_text"; exit 0 ;;
    --sample) sample=1; shift ;;
    --release) [ $# -ge 3 ] || usage "option --release needs FILES_DIR and VERSION"
      release_files="$2"; version="$3"; shift 3 ;;
    --sign-key) [ $# -ge 2 ] || usage "option --sign-key needs a value"; sign=(--sign-key "$2"); shift 2 ;;
    --bin) [ $# -ge 2 ] || usage "option --bin needs a value"; bin="$2"; shift 2 ;;
    -*) usage "unknown option $1" ;;
    *) [ -z "$root" ] || usage "unexpected argument $1"; root="$1"; shift ;;
  esac
done
[ -n "$root" ] || usage "no ROOT given"

command -v sqlite3 >/dev/null || { echo "$0: the sqlite3 shell is needed" >&2; exit 1; }
mkdir -p "$root/release"
if [ "$sample" = 1 ] || [ ! -e "$root/content.db" ]; then
  tmp="$root/.content.db.building"
  rm -f "$tmp"
  sqlite3 -bail "$tmp" < "$here/content.sql"
  mv -f "$tmp" "$root/content.db"
  # Packages built from the old material are stale now: the server finds no
  # entry for them and trims them.
  rm -f "$root"/published/index/pkg-*
  echo "sample material written to $root/content.db"
else
  echo "$root/content.db kept (--sample writes the sample material in its place)"
fi

if [ -n "$release_files" ]; then
  "$bin/zel-release" --files "$release_files" --version "$version" --out "$root/release" \
    ${sign[@]+"${sign[@]}"}
fi
echo "server root ready: $root"

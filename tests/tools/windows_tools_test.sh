#!/usr/bin/env bash
# The operators' tools built for Windows, run under Wine on files and folders
# with Chinese names:
#   windows_tools_test.sh WINE_RUN WINE64 WINE_PREFIX BIN_DIR
# zel-release packs a release and replaces it with the next; it refuses an
# output folder holding something else; zel-pack names a missing content
# database by its Chinese path (command line and console output in UTF-8).
set -euo pipefail
run=$1 wine=$2 prefix=$3 bin=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win() { "$run" "$wine" "$prefix" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/文件/子目录"
echo "第一版" >"$work/文件/说明.txt"
echo "x" >"$work/文件/子目录/程序.exe"

win "$bin/zel-release.exe" --files "Z:$work/文件" --version 1.2 --out "Z:$work/发布" \
  --run "子目录/程序.exe" >"$work/out.txt" || fail "zel-release 1.2"
grep -q "release 1.2: 2 files" "$work/out.txt" || fail "report: $(cat "$work/out.txt")"
ini="$work/发布/ZELUpDate.ini"
grep -q $'^FileName0=子目录/程序.exe\r$' "$ini" || fail "manifest names: $(cat "$ini")"
grep -q $'^FileIsRun0=1\r$' "$ini" || fail "run flag"
grep -q $'^FileName1=说明.txt\r$' "$ini" || fail "manifest names"
unzip -Z1 "$work/发布/说明.txt.zip" | grep -qx "说明.txt" || fail "entry name in the zip"
[ "$(unzip -p "$work/发布/说明.txt.zip")" = "第一版" ] || fail "entry content"

# The next release takes the earlier one's place whole.
echo "第二版" >"$work/文件/说明.txt"
rm "$work/文件/子目录/程序.exe"
win "$bin/zel-release.exe" --files "Z:$work/文件" --version 1.3 --out "Z:$work/发布" \
  >/dev/null || fail "zel-release 1.3"
grep -q $'^Version=1.3\r$' "$ini" || fail "version 1.3"
[ ! -e "$work/发布/子目录/程序.exe.zip" ] || fail "an archive of the earlier release is left"
[ "$(unzip -p "$work/发布/说明.txt.zip")" = "第二版" ] || fail "new content"
[ -z "$(find "$work" -maxdepth 1 -name '.*building*')" ] || fail "a build folder is left"

# A folder holding something else is refused and left as it is.
mkdir -p "$work/别的"
echo "keep" >"$work/别的/笔记.txt"
if win "$bin/zel-release.exe" --files "Z:$work/文件" --version 1.4 --out "Z:$work/别的" \
  >/dev/null 2>"$work/err.txt"; then
  fail "an output folder with other files was taken"
fi
grep -q "笔记.txt" "$work/err.txt" || fail "the stranger is named: $(cat "$work/err.txt")"
[ "$(cat "$work/别的/笔记.txt")" = "keep" ] || fail "the other folder changed"

# zel-pack: a wrong command line is a usage error; a missing database is
# named by its path.
status=0
win "$bin/zel-pack.exe" --bogus >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "zel-pack --bogus exit $status"
status=0
win "$bin/zel-pack.exe" --content "Z:$work/资料/内容.db" --since "2024-01-01 00:00:00" \
  --out "Z:$work/包.bin" >/dev/null 2>"$work/err.txt" || status=$?
[ "$status" = 1 ] || fail "zel-pack with no database exit $status"
grep -q "资料/内容.db" "$work/err.txt" || fail "the database is named: $(cat "$work/err.txt")"
echo "windows tools: ok"

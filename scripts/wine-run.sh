#!/usr/bin/env bash
# Runs a Windows program under Wine in a Wine prefix of the build tree:
#
#   scripts/wine-run.sh WINE64 PREFIX_FOLDER PROGRAM.exe [ARGS...]
#
# The prefix is made on first use (wineboot, about 8 s), under a lock so that
# test programs started side by side do not make it twice. Wine's own
# messages are off; the program's exit status is the script's.
set -euo pipefail
usage="usage: $0 WINE64 PREFIX_FOLDER PROGRAM.exe [ARGS...]  (runs a Windows program under Wine)"
case "${1:-}" in
  -h | --help)
    echo "$usage"
    exit 0
    ;;
esac
if [ $# -lt 3 ]; then
  echo "$usage" >&2
  exit 2
fi
wine=$1
export WINEPREFIX=$2
shift 2
export WINEDEBUG=-all
# No desktop integration or browser plugins (Mono, Gecko) in a test prefix.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.zel-ready" ]; then
    "$wine" wineboot --init >/dev/null 2>&1
    wineserver=$(dirname "$wine")/wineserver
    [ -x "$wineserver" ] && "$wineserver" --wait || true
    touch "$WINEPREFIX/.zel-ready"
  fi
) 9>"$WINEPREFIX.lock"
# One Wine server for the whole test run: it stays 120 s after its last
# program has ended, so a program that starts while another ends never meets
# a server on its way out ("recvmsg: Connection reset by peer"). The server
# and the system services Wine starts with it outlive the program, so they
# are started here with none of its output: a test runner waits for every
# holder of a test's output to end. Both are no-ops while a server runs;
# scripts/test.sh stops it after the stage.
wineserver=$(dirname "$wine")/wineserver
if [ -x "$wineserver" ]; then "$wineserver" -p120 </dev/null >/dev/null 2>&1 || true; fi
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"

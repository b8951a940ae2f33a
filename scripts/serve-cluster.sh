#!/usr/bin/env bash
# Runs the update service as a cluster on 127.0.0.1: nginx on PORT in front
# of N instances of zel-update-server on PORT+1..PORT+N (all serving ROOT,
# sharing one session-token secret), the published files of ROOT/published
# served by nginx itself, and with --records a throwaway PostgreSQL (on
# PORT+N+1) that receives the completion records. The web site runs beside
# the first instance on PORT+N+2. Prints what runs where; Ctrl+C (or
# SIGTERM) stops everything and removes the throwaway folder.
#
# usage: scripts/serve-cluster.sh ROOT PORT N [--records] [--keep DIR]
#                                 [-- INSTANCE OPTIONS...]
#   --keep DIR   keep the run's folder (nginx's configuration and log, the
#                instances' logs, the PostgreSQL data) in DIR instead
#   -- ...       options for every instance (e.g. --sign-key KEY; the key's
#                password from ZEL_SIGN_PASSWORD)
# environment: BUILD_BIN (default build/bin); ZEL_LIMIT_RATE (remote
#   requests a second per client address, default 50), ZEL_LIMIT_BURST
#   (default 200), ZEL_LIMIT_CONNS (connections per address, default 64)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  [ -z "${1:-}" ] || echo "$0: $1" >&2
  echo "usage: $0 ROOT PORT N [--records] [--keep DIR] [-- INSTANCE OPTIONS...]" >&2
  echo "(--help says more)" >&2
  exit 2
}
for a in "$@"; do
  [ "$a" != "--" ] || break
  if [ "$a" = "--help" ] || [ "$a" = "-h" ]; then
    # The description at the head of this script.
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
    exit 0
  fi
done
[ $# -ge 3 ] || usage "ROOT, PORT and N are needed"
root=$(cd "$1" 2>/dev/null && pwd) || usage "$1 is not a folder"
port=$2
count=$3
shift 3
records=0
keep=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; extra=("$@"); break ;;
    --records) records=1 ;;
    --keep) [ $# -ge 2 ] || usage "option --keep needs a folder"; keep=$2; shift ;;
    *) usage "unknown option $1" ;;
  esac
  shift
done
[[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$port" -ge 1 ] || usage "PORT must be a port number, not $port"
[[ "$count" =~ ^[0-9]{1,2}$ ]] && [ "$count" -ge 1 ] && [ "$count" -le 64 ] ||
  usage "N must be a number of instances from 1 to 64, not $count"
[ $((port + count + 2)) -le 65535 ] || { echo "$0: ports past 65535" >&2; exit 2; }

bin=${BUILD_BIN:-$here/build/bin}
server=$bin/zel-update-server
[ -x "$server" ] || { echo "$0: $server is missing (build first)" >&2; exit 1; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || {
  echo "$0: nginx is missing (apt-get install nginx-light)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  run=$(cd "$keep" && pwd)
else
  run=$(mktemp -d "${TMPDIR:-/tmp}/zel-cluster-XXXXXX")
fi
# PostgreSQL (as root: run as another user) must reach its folder inside.
chmod 711 "$run"

pids=()
pg_dir=""
stopping=0
stop_all() {
  [ "$stopping" -eq 0 ] || return
  stopping=1
  trap '' INT TERM
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$pg_dir" ]; then
    if [ -n "$keep" ]; then
      "$here/server/deploy/throwaway-postgres.sh" stop "$pg_dir" || true
    else
      "$here/server/deploy/throwaway-postgres.sh" remove "$pg_dir" || true
    fi
  fi
  if [ -z "$keep" ]; then rm -rf "$run"; fi
}
trap 'stop_all; exit 0' INT TERM
trap 'stop_all' EXIT

options=(--peer-connections 4096 --threads "${ZEL_THREADS:-1024}" "${extra[@]}")
# The instances share their session-token secret, so that any of them
# accepts a session another one began.
(umask 077 && head -c 32 /dev/urandom >"$run/token-secret")
options+=(--token-secret "$run/token-secret")
if [ "$records" -eq 1 ]; then
  pg_dir=$run/postgresql
  url=$("$here/server/deploy/throwaway-postgres.sh" start "$pg_dir" $((port + count + 1)))
  options+=(--records "$url")
  echo "records:   PostgreSQL $url (data in $pg_dir)"
fi

upstreams=""
for i in $(seq 1 "$count"); do
  p=$((port + i))
  site=(--no-site)
  if [ "$i" -eq 1 ]; then site=(--site-port $((port + count + 2))); fi
  "$server" --root "$root" --bind 127.0.0.1 --port "$p" "${site[@]}" "${options[@]}" \
    >"$run/instance-$p.out" 2>"$run/instance-$p.log" &
  pids+=($!)
  upstreams+="        server 127.0.0.1:$p max_fails=1 fail_timeout=5s;"$'\n'
done
# Each instance says where it listens once it does.
for i in $(seq 1 "$count"); do
  p=$((port + i))
  for _ in $(seq 1 200); do
    grep -q '^listening on' "$run/instance-$p.out" 2>/dev/null && break
    kill -0 "${pids[$((i - 1))]}" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -q '^listening on' "$run/instance-$p.out" 2>/dev/null; then
    echo "$0: the instance on port $p did not start:" >&2
    cat "$run/instance-$p.log" >&2
    exit 1
  fi
  echo "instance:  http://127.0.0.1:$p (pid ${pids[$((i - 1))]}, log $run/instance-$p.log)"
done
echo "site:      http://127.0.0.1:$((port + count + 2))"

mkdir -p "$run/body" "$run/proxy" "$run/fastcgi" "$run/uwsgi" "$run/scgi"
cp "$here/server/deploy/proxy.conf" "$run/proxy.conf"
sed -e "s|@USER@|$(id -un)|g" -e "s|@RUN@|$run|g" -e "s|@LISTEN@|127.0.0.1:$port|g" \
  -e "s|@PUBLISHED@|$root/published|g" -e "s|@RATE@|${ZEL_LIMIT_RATE:-50}|g" \
  -e "s|@BURST@|${ZEL_LIMIT_BURST:-200}|g" -e "s|@CONNS@|${ZEL_LIMIT_CONNS:-64}|g" \
  "$here/server/deploy/nginx.conf.in" | awk -v ups="$upstreams" '{ if ($0 == "@UPSTREAMS@") printf "%s", ups; else print }' \
  >"$run/nginx.conf"
"$nginx_bin" -t -q -p "$run" -e "$run/error.log" -c "$run/nginx.conf"
"$nginx_bin" -p "$run" -e "$run/error.log" -c "$run/nginx.conf" &
pids+=($!)
for _ in $(seq 1 200); do
  [ -s "$run/nginx.pid" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$run/error.log" >&2; exit 1; }
  sleep 0.05
done
echo "nginx:     http://127.0.0.1:$port (pid ${pids[-1]}, configuration $run/nginx.conf, static files from $root/published)"
echo "serving; Ctrl+C stops everything"
# Runs until a signal. An instance that ends is reported and the others
# go on serving (nginx passes its requests to them); when nginx or the last
# instance ends, everything stops.
nginx_pid=${pids[-1]}
live=("${pids[@]}")
while true; do
  ended=""
  wait -n -p ended "${live[@]}" || true
  [ "$stopping" -eq 0 ] || break
  [ -n "$ended" ] || continue
  rest=()
  for pid in "${live[@]}"; do [ "$pid" = "$ended" ] || rest+=("$pid"); done
  live=("${rest[@]}")
  if [ "$ended" = "$nginx_pid" ]; then
    echo "$0: nginx ended; stopping the rest" >&2
    exit 1
  fi
  echo "$0: the instance with pid $ended ended; ${#live[@]} processes serve on" >&2
  if [ "${#live[@]}" -le 1 ]; then
    echo "$0: no instance is left; stopping" >&2
    exit 1
  fi
done

#!/usr/bin/env bash
# The update service under load on 127.0.0.1, in one run:
#   1. one instance as it ships (records in the root's server.db), sessions
#      (log-in, three calls, log-out) at each concurrency;
#   2. three instances behind nginx with records in a throwaway PostgreSQL
#      (scripts/serve-cluster.sh), the same sessions through nginx;
#   3. nginx's requests a second for a small published file (the release
#      manifest) at the first concurrency, the yardstick of the goal "one
#      instance at >= 0.25 of nginx's requests a second";
#   4. a 20 MB release archive downloaded by the client's own library from
#      an instance and from nginx's published folder (MB/s).
# Prints the figures; asserts nothing. The load generator shares the two
# cores with what it measures.
#
# usage: bench/cluster/bench_cluster.sh [--seconds S] [--clients 1000,5000]
# environment: BUILD_BIN (default build/bin)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
bin=${BUILD_BIN:-$here/build/bin}
seconds=10
clients=1000,5000
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    *) echo "usage: $0 [--seconds S] [--clients 1000,5000]" >&2; exit 2 ;;
  esac
done
load=$bin/bench_cluster_load
[ -x "$load" ] || { echo "$0: $load is missing (build bench_cluster_load)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-cluster-XXXXXX")
chmod 711 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A root with the sample material and a release holding a 20 MB archive
# (random bytes: the zip stores them as they are).
mkdir -p "$work/files"
head -c 20000000 /dev/urandom >"$work/files/big.bin"
echo "client" >"$work/files/ZELClient"
"$here/server/sample/make-server-root.sh" "$work/root" --release "$work/files" 3.1 --bin "$bin" >/dev/null
port=$((21000 + RANDOM % 2000 * 10))
IFS=, read -r -a levels <<<"$clients"

echo "== one instance (records in server.db), port $port"
"$bin/zel-update-server" --root "$work/root" --port "$port" --no-site --peer-connections 100000 \
  >"$work/one.out" 2>"$work/one.log" &
pids+=($!)
until grep -q '^listening' "$work/one.out" 2>/dev/null; do sleep 0.05; done
for n in "${levels[@]}"; do "$load" sessions "$port" "$n" "$seconds"; done
one_pid=${pids[-1]}
echo "   CPU of the instance: $(ps -o times= -p "$one_pid") s in all"
kill -TERM "$one_pid"; wait "$one_pid" || true
pids=()

echo "== three instances behind nginx (records in PostgreSQL), nginx on port $port"
ZEL_LIMIT_RATE=1000000 ZEL_LIMIT_BURST=1000000 ZEL_LIMIT_CONNS=60000 \
  "$here/scripts/serve-cluster.sh" "$work/root" "$port" 3 --records >"$work/cluster.out" 2>&1 &
pids+=($!)
until grep -q '^serving' "$work/cluster.out" 2>/dev/null; do
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/cluster.out" >&2; exit 1; }
  sleep 0.1
done
for n in "${levels[@]}"; do "$load" sessions "$port" "$n" "$seconds"; done
manifest=$(cd "$work/root/published" && ls rel/*.ini | head -n 1)
echo "== nginx, the published manifest ($(stat -c %s "$work/root/published/$manifest") bytes)"
"$load" static "$port" "${levels[0]}" "$seconds" "/qel/v1/file/1?name=${manifest/\//%2F}"
echo "== the 20 MB archive"
"$load" download $((port + 1)) "$port" big.bin 3

#!/usr/bin/env bash
# A PostgreSQL server of its own for tests and for scripts/serve-cluster.sh,
# made from Debian's postgresql package (/usr/lib/postgresql/*/bin): its data
# in DIR/data, its log in DIR/log, its socket in DIR, listening on
# 127.0.0.1:PORT, user "zel" without a password, nothing synced to disk
# (throwaway data). PostgreSQL refuses to run as root: run as root, the
# server runs as the user "postgres" (else "nobody"), who must be able to
# reach DIR (its parent folders searchable).
#
#   throwaway-postgres.sh start DIR PORT   makes the cluster when DIR has none,
#                                          starts it, prints its connection URI
#   throwaway-postgres.sh stop DIR         stops it (fast: open sessions end)
#   throwaway-postgres.sh remove DIR       stops it and removes DIR
set -euo pipefail

usage() {
  echo "usage: $0 start DIR PORT | stop DIR | remove DIR" >&2
  exit 2
}
[ $# -ge 2 ] || usage
command=$1
dir=$2

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/pg_ctl" ]; then
  echo "$0: PostgreSQL is not installed (apt-get install postgresql)" >&2
  exit 1
fi

owner=""
if [ "$(id -u)" -eq 0 ]; then
  if id -u postgres >/dev/null 2>&1; then owner=postgres; else owner=nobody; fi
fi
as_owner() {
  if [ -n "$owner" ]; then runuser -u "$owner" -- "$@"; else "$@"; fi
}

case "$command" in
  start)
    [ $# -eq 3 ] || usage
    port=$3
    mkdir -p "$dir"
    if [ -n "$owner" ]; then
      chown "$owner" "$dir"
      if ! as_owner test -w "$dir"; then
        echo "$0: user $owner cannot reach $dir (make its parent folders searchable)" >&2
        exit 1
      fi
    fi
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      as_owner "$bin/initdb" -D "$dir/data" -A trust -U zel -E UTF8 --locale=C -N \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    fi
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c max_connections=200" \
      start >/dev/null || { tail -n 20 "$dir/log" >&2; exit 1; }
    echo "postgresql://zel@127.0.0.1:$port/postgres"
    ;;
  stop)
    if [ -f "$dir/data/postmaster.pid" ]; then
      as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
    fi
    ;;
  remove)
    if [ -f "$dir/data/postmaster.pid" ]; then
      as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 60 stop >/dev/null || true
    fi
    rm -rf "$dir"
    ;;
  *)
    usage
    ;;
esac

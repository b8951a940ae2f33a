#!/bin/sh
# Starts and stops the native test server (wirely_test_server) for the
# remote-call tests of the Windows build, which run under Wine:
#
#   remote_server.sh start SERVER_PROGRAM FOLDER
#   remote_server.sh stop FOLDER
#
# start returns once the server listens (FOLDER/port holds its port; with the
# openssl tool a certificate is made and FOLDER/tls-port is a TLS one); the
# server's process id is kept in FOLDER/pid. SERVER_PROGRAM is built by the
# native (default) build: when it is missing, start builds it there.
set -eu
case "${1:-}" in
start)
  [ $# -eq 3 ] || { echo "usage: $0 start SERVER_PROGRAM FOLDER" >&2; exit 2; }
  server=$2
  folder=$3
  if [ ! -x "$server" ]; then
    build=$(dirname "$(dirname "$server")")
    if [ -f "$build/build.ninja" ]; then
      cmake --build "$build" --target wirely_test_server >&2
    fi
  fi
  if [ ! -x "$server" ]; then
    echo "remote_server.sh: $server is missing: build the default preset first" \
         "(cmake --preset default && cmake --build --preset default --target wirely_test_server)" >&2
    exit 1
  fi
  "$0" stop "$folder" 2>/dev/null || true
  mkdir -p "$folder"
  rm -f "$folder/port" "$folder/tls-port"
  # A certificate for localhost (and 127.0.0.1), for the second server that
  # speaks TLS.
  if command -v openssl >/dev/null 2>&1 &&
     { [ ! -s "$folder/cert.pem" ] || [ ! -s "$folder/other.pem" ]; }; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=localhost \
      -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$folder/key.pem" \
      -out "$folder/cert.pem" >/dev/null 2>&1
    # Another certificate of the same name, that the server does not have.
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=localhost \
      -addext subjectAltName=DNS:localhost -keyout "$folder/other-key.pem" \
      -out "$folder/other.pem" >/dev/null 2>&1
  fi
  # Away from CTest's output pipes, so that the setup test ends at once.
  "$server" "$folder" 900 </dev/null >"$folder/server.log" 2>&1 &
  echo $! >"$folder/pid"
  tries=0
  while [ ! -s "$folder/port" ]; do
    if ! kill -0 "$(cat "$folder/pid")" 2>/dev/null; then
      echo "remote_server.sh: the server ended:" >&2
      cat "$folder/server.log" >&2
      exit 1
    fi
    tries=$((tries + 1))
    [ $tries -lt 600 ] || { echo "remote_server.sh: the server does not listen" >&2; exit 1; }
    sleep 0.05
  done
  echo "remote_server.sh: listening on 127.0.0.1:$(cat "$folder/port")"
  ;;
stop)
  [ $# -eq 2 ] || { echo "usage: $0 stop FOLDER" >&2; exit 2; }
  folder=$2
  if [ -f "$folder/pid" ]; then
    kill "$(cat "$folder/pid")" 2>/dev/null || true
    rm -f "$folder/pid"
  fi
  ;;
*)
  echo "usage: $0 start SERVER_PROGRAM FOLDER | stop FOLDER" >&2
  exit 2
  ;;
esac

#!/usr/bin/env bash
# Builds the product and starts it on its embedded defaults, with a local
# update server beside it that serves the sample material and the service's
# web sites (portal, online examination, forum, feedback, web search).
#   ZEL_PORT    port of the local update server (default 1980); its web
#               site listens on the port after it
#   ZEL_RUN_DIR where the server's files go (default: a folder in the runtime dir)
# Arguments are passed to the client.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default

port="${ZEL_PORT:-1980}"
run_dir="${ZEL_RUN_DIR:-${XDG_RUNTIME_DIR:-/tmp}/zhixingxia-local-$(id -u)}"
server/sample/make-server-root.sh "$run_dir" --bin build/bin >/dev/null

# An empty local library gets the sample material once, so that the local
# library shows something before the first "更新本地资料".
if [ "$(build/bin/zel-store latest-date)" = '{"AddDate":null}' ]; then
  sample_pkg="$run_dir/sample.pkg"
  build/bin/zel-pack --content "$run_dir/content.db" --since "1900-01-01 00:00:00" \
    --out "$sample_pkg" >/dev/null
  build/bin/zel-store import "$sample_pkg" >/dev/null && echo "sample material imported"
  rm -f "$sample_pkg"
fi

site_port=$((port + 1))
build/bin/zel-update-server --root "$run_dir" --port "$port" --site-port "$site_port" \
  --bind 127.0.0.1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
echo "local update server on 127.0.0.1:$port, web site on 127.0.0.1:$site_port (root $run_dir)"

export ZEL_UPDATE_SERVER="127.0.0.1:$port"
export ZEL_PORTAL_HOST="127.0.0.1:$site_port" ZEL_SEARCH_HOST="127.0.0.1:$site_port" \
  ZEL_FORUM_HOST="127.0.0.1:$site_port"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: starting the client in a virtual X server (xvfb-run)" >&2
  xvfb-run -a -s "-screen 0 1600x900x24" build/bin/ZELClient "$@"
else
  build/bin/ZELClient "$@"
fi

#!/usr/bin/env bash
# Builds the product and starts it the way a user has it: the client runs
# from an installation folder of its own (a copy of the built programs with an
# installed manifest, version 1.0), with an empty material store, and a local
# update server beside it serves the sample material (two packages) and a
# release 1.1 made from the same build. So "更新本地资料" fills the store and
# "软件升级" downloads, installs and restarts the client; nothing is written
# into build/. The release and the material packages are signed with a key
# pair made for the run folder, whose public key the installation trusts. The same server serves the service's web sites (portal, online
# examination, forum, feedback, web search) on the port after its own.
#   ZEL_PORT    port of the local update server (default 1980)
#   ZEL_RUN_DIR where everything goes (default: a folder in the runtime dir)
# Arguments are passed to the client.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default

port="${ZEL_PORT:-1980}"
run_dir="${ZEL_RUN_DIR:-${XDG_RUNTIME_DIR:-/tmp}/zhixingxia-local-$(id -u)}"
install_dir="$run_dir/install"
installed_version=1.0
release_version=1.1
program_files=(ZELClient Updater Royale.ssk help.html)
mkdir -p "$run_dir"
run_dir="$(cd "$run_dir" && pwd)"
install_dir="$run_dir/install"

# The installation: the built programs and the manifest of version 1.0.
rm -rf "$install_dir" "$run_dir/stage" "$run_dir/installed-release"
mkdir -p "$install_dir" "$run_dir/stage"
for f in "${program_files[@]}"; do
  cp -p "build/bin/$f" "$install_dir/"
  cp -p "build/bin/$f" "$run_dir/stage/"
done
build/bin/zel-release --files "$install_dir" --version "$installed_version" \
  --out "$run_dir/installed-release" >/dev/null
cp "$run_dir/installed-release/ZELUpDate.ini" "$install_dir/"
rm -rf "$run_dir/installed-release"

# The publisher's key pair of this run, kept in the run folder: the secret key
# never enters the repository or the installation. The installation trusts
# the public key through its trusted-keys.pub, as an installer writes it.
keys_dir="$run_dir/keys"
rm -rf "$keys_dir"
mkdir -m 700 "$keys_dir"
build/bin/zel-release keygen --out-pub "$keys_dir/publisher.pub" \
  --out-sec "$keys_dir/publisher.key" --no-password >/dev/null
cp "$keys_dir/publisher.pub" "$install_dir/trusted-keys.pub"

# The server: sample material and release 1.1 of the same programs, signed.
server/sample/make-server-root.sh "$run_dir/server" --sample --bin build/bin \
  --release "$run_dir/stage" "$release_version" --sign-key "$keys_dir/publisher.key" >/dev/null

# A fresh user: empty store, profile and download cache of the run folder.
rm -rf "$run_dir/data" "$run_dir/cache"
export XDG_DATA_HOME="$run_dir/data" XDG_CACHE_HOME="$run_dir/cache"
export XDG_CONFIG_HOME="$run_dir/config"

site_port=$((port + 1))
# The server signs the material packages it builds with the same key.
build/bin/zel-update-server --root "$run_dir/server" --port "$port" --site-port "$site_port" \
  --bind 127.0.0.1 --sign-key "$keys_dir/publisher.key" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
echo "local update server on 127.0.0.1:$port, web site on 127.0.0.1:$site_port (root $run_dir/server)"
echo "client installed in $install_dir (version $installed_version; release $release_version on the server)"
export ZEL_UPDATE_SERVER="127.0.0.1:$port"
export ZEL_PORTAL_HOST="127.0.0.1:$site_port" ZEL_SEARCH_HOST="127.0.0.1:$site_port" \
  ZEL_FORUM_HOST="127.0.0.1:$site_port"

# Runs the installed client and waits while it, or the Updater and the client
# it restarts, still run.
run_client() {
  "$ZEL_INSTALL_DIR/ZELClient" "$@" || true
  while installed_program_running; do sleep 1; done
}
installed_program_running() {
  local exe
  # A program replaced by the upgrade while it runs reads "... (deleted)".
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      "$ZEL_INSTALL_DIR/ZELClient" | "$ZEL_INSTALL_DIR/ZELClient (deleted)") return 0 ;;
      "$ZEL_INSTALL_DIR/Updater" | "$ZEL_INSTALL_DIR/Updater (deleted)") return 0 ;;
    esac
  done
  return 1
}
export ZEL_INSTALL_DIR="$install_dir"
export -f run_client installed_program_running

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: starting the client in a virtual X server (xvfb-run)" >&2
  xvfb-run -a -s "-screen 0 1600x900x24" bash -c 'run_client "$@"' run_client "$@"
else
  run_client "$@"
fi

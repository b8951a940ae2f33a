#!/usr/bin/env bash
# The Linux packages as users get them: scripts/package.sh builds both from a
# clean build; lintian, desktop-file-validate and appstreamcli find nothing
# wrong; the client starts from the unpacked .deb and shows its window (with
# the window class that the desktop entry names, under Xvfb); the tarball
# installs into a fresh HOME, starts from its desktop entry, is upgraded by
# the Updater to a newer release and starts again from the entry; the
# Updater refuses a program folder that its user may not write and changes
# nothing there; --uninstall keeps the user's data, --purge removes it.
#   package_tests.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src="$(cd "$1" && pwd)"
work="$2"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME ZEL_UPDATE_SERVER

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/zel-package-test.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
# An unprivileged user must reach what is below (the Updater's refusal).
chmod 0755 "$tmp"

step "build both packages"
start=$(date +%s)
out="$(ZEL_PACKAGE_BUILD_DIR="$work/build" bash "$src/scripts/package.sh")"
echo "package.sh took $(($(date +%s) - start)) s"
deb="$(grep '\.deb$' <<<"$out")"
tarball="$(grep '\.tar\.gz$' <<<"$out")"
[ -f "$deb" ] || fail "no .deb"
[ -f "$tarball" ] || fail "no tarball"
. "$work/build/zel-identity.env"
case "$(basename "$deb")" in "zhixingxia_${ZEL_VERSION}_amd64.deb") ;; *) fail "deb name $deb" ;; esac
case "$(basename "$tarball")" in
  "zhixingxia-${ZEL_VERSION}-linux-x86_64.tar.gz") ;;
  *) fail "tarball name $tarball" ;;
esac

step "lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

step "unpack the .deb"
root="$tmp/root"
dpkg-deb -x "$deb" "$root"
chmod 0755 "$root"
lib="$root/usr/lib/zhixingxia"
for f in ZELClient Updater Royale.ssk help.html ZELUpDate.ini installed-by-package-manager; do
  [ -f "$lib/$f" ] || fail "program folder lacks $f"
done
for f in zhixingxia zel-store zel-pack zel-release zel-update-server zel-upgrade; do
  [ -x "$root/usr/bin/$f" ] || fail "no /usr/bin/$f"
  [ -f "$root/usr/share/man/man1/$f.1.gz" ] || fail "no manual page for $f"
done
grep -q "^exec /usr/lib/zhixingxia/ZELClient " "$root/usr/bin/zhixingxia" || fail "launcher"
for size in 16 22 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$ZEL_APP_ID.png"
  [ "$(file -b "$icon" | grep -o "$size x $size")" = "$size x $size" ] || fail "icon $size"
done
manifest_version() { tr -d '\r' <"$1" | sed -n 's/^Version=//p'; }
[ "$(manifest_version "$lib/ZELUpDate.ini")" = "$ZEL_VERSION" ] || fail "installed manifest version"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt libraries"

step "desktop entry and AppStream data"
desktop="$root/usr/share/applications/$ZEL_APP_ID.desktop"
metainfo="$root/usr/share/metainfo/$ZEL_APP_ID.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -qx "StartupWMClass=$ZEL_WM_CLASS" "$desktop" || fail "StartupWMClass"
grep -qx "Categories=Education;" "$desktop" || fail "Categories"
grep -q "^Name\[zh_CN\]=" "$desktop" || fail "Chinese name"

# Starts a client with a fresh user of its own under HOME=$2 and waits until
# its main window is up; it must then still be running a moment later.
start_client() {  # start_client LOG HOME PROGRAM [ARGS...]
  local log="$1" home="$2"
  shift 2
  mkdir -p "$home" "$home/runtime"
  chmod 0700 "$home/runtime"
  HOME="$home" XDG_RUNTIME_DIR="$home/runtime" ZEL_STARTUP_REPORT=1 \
    ZEL_UPDATE_SERVER="${ZEL_TEST_SERVER:-127.0.0.1:9}" "$@" >"$log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
  for _ in $(seq 600); do
    grep -q "to the main window" "$log" && break
    kill -0 "$client_pid" 2>/dev/null || { cat "$log" >&2; fail "client ended: $*"; }
    sleep 0.1
  done
  grep -q "to the main window" "$log" || { cat "$log" >&2; fail "no main window: $*"; }
  sleep 2
  kill -0 "$client_pid" 2>/dev/null || { cat "$log" >&2; fail "client ended after start: $*"; }
}
stop_client() {
  kill "$client_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
}

step "the client from the unpacked .deb"
start_client "$tmp/deb-client.log" "$tmp/home-deb" "$lib/ZELClient"
stop_client

if command -v xvfb-run >/dev/null && command -v xprop >/dev/null && command -v xdotool >/dev/null
then
  step "window class and icon under Xvfb"
  cat >"$tmp/wmclass.sh" <<'EOF'
set -eu
"$@" >"$LOG" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q "to the main window" "$LOG" && break
  sleep 0.1
done
win="$(xdotool search --all --onlyvisible --pid "$pid" --name . | head -n 1)"
xprop -id "$win" WM_CLASS _NET_WM_ICON | head -c 300
echo
kill "$pid"
wait "$pid" || true
EOF
  props="$(HOME="$tmp/home-x" LOG="$tmp/x-client.log" QT_QPA_PLATFORM=xcb ZEL_STARTUP_REPORT=1 \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$tmp/wmclass.sh" "$lib/ZELClient")" ||
    { cat "$tmp/x-client.log" >&2; fail "client under Xvfb"; }
  echo "$props"
  grep -q "WM_CLASS(STRING) = \"ZELClient\", \"$ZEL_WM_CLASS\"" <<<"$props" ||
    fail "window class is not the entry's StartupWMClass $ZEL_WM_CLASS"
  grep -q "_NET_WM_ICON(CARDINAL) = " <<<"$props" || fail "window without an icon"
fi

# The client that the Updater waits for: a process that has ended.
sh -c 'exit 0' &
ended_pid="$(printf '%010d' $!)"
wait

step "the Updater refuses a program folder its user may not write"
# A release waiting in the update folder, as the client would leave it.
stage="$tmp/stage"
mkdir -p "$stage"
cp "$lib"/ZELClient "$lib"/Updater "$lib"/Royale.ssk "$lib"/help.html "$stage/"
echo "<p>新的帮助</p>" >>"$stage/help.html"
newer="$(awk -v v="$ZEL_VERSION" 'BEGIN { printf "%.1f", v + 0.1 }')"
"$root/usr/bin/zel-release" --files "$stage" --version "$newer" --out "$tmp/release" >/dev/null
mkdir -p "$lib/ZELClientUpdate"
cp "$tmp/release"/* "$lib/ZELClientUpdate/"
snapshot() {
  (cd "$lib" && find . -printf '%p %m %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort)
}
before="$(snapshot)"
set +e
if [ "$(id -u)" -eq 0 ]; then
  HOME=/ setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$lib/Updater" -u "-$ended_pid" >"$tmp/refused.out" 2>&1
  status=$?
else
  chmod -R a-w "$lib"
  "$lib/Updater" -u "-$ended_pid" >"$tmp/refused.out" 2>&1
  status=$?
  chmod -R u+w "$lib"
fi
set -e
cat "$tmp/refused.out"
[ "$status" -eq 1 ] || fail "the Updater ended with $status on a folder it may not write"
grep -q "没有写入这个目录的权限" "$tmp/refused.out" || fail "no refusal message"
[ "$(snapshot)" = "$before" ] || fail "the Updater changed the program folder"
# The system package's folder stays the package manager's for root too.
set +e
"$lib/Updater" -u "-$ended_pid" >"$tmp/refused-owner.out" 2>&1
status=$?
set -e
[ "$status" -eq 1 ] || fail "the Updater ended with $status on the system package's folder"
[ "$(snapshot)" = "$before" ] || fail "the Updater changed the system package's folder"

step "the per-user installation"
home="$tmp/home-user"
mkdir -p "$tmp/unpacked" "$home"
tar -C "$tmp/unpacked" -xzf "$tarball"
package_dir="$tmp/unpacked/zhixingxia-$ZEL_VERSION-linux-x86_64"
HOME="$home" "$package_dir/install.sh" >"$tmp/install.out"
cat "$tmp/install.out"
grep -q -- "--uninstall" "$tmp/install.out" || fail "install.sh does not say how to remove it"
prefix="$home/.local/share/zhixingxia"
user_desktop="$home/.local/share/applications/$ZEL_APP_ID.desktop"
[ -x "$prefix/ZELClient" ] && [ -x "$prefix/Updater" ] || fail "programs not installed"
[ -f "$home/.local/share/icons/hicolor/48x48/apps/$ZEL_APP_ID.png" ] || fail "icons"
desktop-file-validate "$user_desktop" || fail "installed desktop entry"

# The program the entry's Exec line starts, and its arguments.
exec_line() {
  local line
  line="$(sed -n 's/^Exec=//p' "$user_desktop")"
  eval "exec_argv=($line)"
}
exec_line
[ "${exec_argv[0]}" = "$prefix/ZELClient" ] || fail "Exec starts ${exec_argv[0]}"
start_client "$tmp/user-client.log" "$home" "${exec_argv[@]}"
stop_client

step "the per-user installation upgrades itself from a local server"
# A signed newer release on a real update server; the installation trusts
# its key. zel-upgrade runs the client's "软件升级" and hands over to the
# installation's Updater, which installs and starts the new client.
bin="$root/usr/bin"
"$bin/zel-release" keygen --out-pub "$tmp/release.pub" --out-sec "$tmp/release.key" \
  --no-password >/dev/null
mkdir -p "$tmp/server"
"$bin/zel-release" --files "$stage" --version "$newer" --out "$tmp/server/release" \
  --sign-key "$tmp/release.key" >/dev/null
"$bin/zel-update-server" --root "$tmp/server" --port 0 --no-site >"$tmp/server.out" \
  2>"$tmp/server.err" &
pids+=($!)
for _ in $(seq 100); do
  grep -q "^listening on" "$tmp/server.out" && break
  sleep 0.1
done
server="$(sed -n 's/^listening on //p' "$tmp/server.out")"
[ -n "$server" ] || { cat "$tmp/server.err" >&2; fail "update server"; }
export ZEL_TRUSTED_KEYS="$tmp/release.pub"
HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
  "$bin/zel-upgrade" --install "$prefix" --server "$server" >"$tmp/upgrade.out" 2>&1 ||
  { cat "$tmp/upgrade.out" >&2; fail "zel-upgrade"; }
for _ in $(seq 300); do
  [ "$(manifest_version "$prefix/ZELUpDate.ini")" = "$newer" ] && break
  sleep 0.1
done
[ "$(manifest_version "$prefix/ZELUpDate.ini")" = "$newer" ] || {
  cat "$tmp/upgrade.out" >&2
  fail "installed manifest not upgraded"
}
cmp -s "$prefix/help.html" "$stage/help.html" || fail "help page not upgraded"
# The Updater started the new client; it is ended before the next start.
for _ in $(seq 300); do
  upgraded="$(pgrep -f "^$prefix/ZELClient" || true)"
  [ -n "$upgraded" ] && break
  sleep 0.1
done
[ -n "$upgraded" ] || fail "the Updater did not start the client"
[ -z "$(ls -A "$prefix/ZELClientUpdate")" ] || fail "update folder not emptied"
kill $upgraded 2>/dev/null || true
sleep 1
kill -9 $upgraded 2>/dev/null || true
exec_line
start_client "$tmp/user-client2.log" "$home" "${exec_argv[@]}"
stop_client

step "--uninstall keeps the user's data, --purge removes it"
store="$home/.local/share/Common Files/zozud.dll"
profile="$home/.config/Local AppWizard-Generated Applications/ZELClient.ini"
[ -f "$store" ] || fail "the client made no store"
mkdir -p "$(dirname "$profile")"
printf '[Sites]\nUpdateServer=127.0.0.1:1980\n' >"$profile"
HOME="$home" "$prefix/install.sh" --uninstall >/dev/null
[ ! -e "$prefix" ] && [ ! -e "$user_desktop" ] || fail "--uninstall left the programs"
[ ! -e "$home/.local/share/icons/hicolor/48x48/apps/$ZEL_APP_ID.png" ] || fail "icons left"
[ -f "$store" ] || fail "--uninstall removed the store"
[ -f "$profile" ] || fail "--uninstall removed the profile"
HOME="$home" "$package_dir/install.sh" >/dev/null
HOME="$home" "$prefix/install.sh" --uninstall --purge >/dev/null
[ ! -e "$store" ] && [ ! -e "$profile" ] || fail "--purge left the store or the profile"
[ ! -e "$prefix" ] || fail "--purge left the programs"
set +e
HOME="$home" "$package_dir/install.sh" --bogus >/dev/null 2>&1
[ $? -eq 2 ] || fail "a wrong option is not refused"
set -e
echo "all package checks passed"

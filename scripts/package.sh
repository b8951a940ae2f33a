#!/usr/bin/env bash
# Builds the two Linux packages of the client from a clean build folder of
# their own (Release, the distribution's hardening flags, ccache when it is
# there), into build/dist/:
#   zhixingxia_<version>_amd64.deb             for the system's package manager
#   zhixingxia-<version>-linux-x86_64.tar.gz   a per-user installation (install.sh)
# The version is the project's (CMake), and the changelog's latest entry must
# name it. Packaging data lives in packaging/linux/.
#   ZEL_PACKAGE_BUILD_DIR  the build folder (default build-package; emptied first)
#   ZEL_TRUSTED_KEYS       public key files (;-separated) built into the
#                          programs and shipped as trusted-keys.pub
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"
umask 022

bash scripts/bootstrap.sh

build_dir="${ZEL_PACKAGE_BUILD_DIR:-build-package}"
dist="$src/build/dist"
data="$src/packaging/linux"

# A clean build: nothing of an earlier configuration carries over.
rm -rf "$build_dir"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The distribution's hardening (stack protector, fortified functions, full
# RELRO, immediate binding); CMake takes no CPPFLAGS of its own.
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
keys=()
if [ -n "${ZEL_TRUSTED_KEYS:-}" ]; then keys=(-DZEL_TRUSTED_KEYS="$ZEL_TRUSTED_KEYS"); fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BENCH=OFF \
  "${keys[@]}" "${launcher[@]}" >/dev/null
programs=(ZELClient Updater)
tools=(zel-store zel-pack zel-release zel-update-server zel-upgrade)
cmake --build "$build_dir" -j"${ZEL_PACKAGE_JOBS:-2}" \
  --target "${programs[@]}" "${tools[@]}" zel_program_folder_files
bin="$build_dir/bin"

# shellcheck source=/dev/null
. "$build_dir/zel-identity.env"
version="$ZEL_VERSION"
app_id="$ZEL_APP_ID"
changelog_version="$(dpkg-parsechangelog -l "$data/changelog" -S Version)"
if [ "$changelog_version" != "$version" ]; then
  echo "package: packaging/linux/changelog names $changelog_version, the project $version" >&2
  exit 1
fi
release_date="$(date -u -d "$(dpkg-parsechangelog -l "$data/changelog" -S Date)" +%Y-%m-%d)"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$data/changelog" -S Timestamp)"

work="$build_dir/package"
rm -rf "$work"
mkdir -p "$work" "$dist"

# The program folder: both programs, skin, help page, the installed manifest
# of this version and the trusted keys when there are any.
program="$work/program"
mkdir -p "$program"
for f in "${programs[@]}"; do
  install -m 0755 "$bin/$f" "$program/$f"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$program/$f"
done
install -m 0644 "$bin/Royale.ssk" "$bin/help.html" "$program/"
if [ -f "$bin/trusted-keys.pub" ]; then
  install -m 0644 "$bin/trusted-keys.pub" "$program/"
elif [ -n "${ZEL_TRUSTED_KEYS:-}" ]; then
  IFS=';' read -r -a key_files <<<"$ZEL_TRUSTED_KEYS"
  cat "${key_files[@]}" >"$program/trusted-keys.pub"
  chmod 0644 "$program/trusted-keys.pub"
fi
"$bin/zel-release" --files "$program" --version "$version" --out "$work/release" >/dev/null
install -m 0644 "$work/release/ZELUpDate.ini" "$program/"

# The files every installation carries beside the program folder.
fill() {  # fill TEMPLATE OUTPUT EXEC SCREENSHOT_URL
  sed -e "s|@ZEL_APP_ID@|$app_id|g" -e "s|@ZEL_WM_CLASS@|$ZEL_WM_CLASS|g" \
    -e "s|@ZEL_VERSION@|$version|g" -e "s|@ZEL_RELEASE_DATE@|$release_date|g" \
    -e "s|@EXEC@|$3|g" -e "s|@SCREENSHOT_URL@|$4|g" "$1" >"$2"
}
screenshot_url="https://www.zhixingxia.example/screenshots/zhixingxia-main.png"

# --- The Debian package.
root="$work/deb"
mkdir -p "$root/DEBIAN" "$root/usr/lib/zhixingxia" "$root/usr/bin" \
  "$root/usr/share/applications" "$root/usr/share/metainfo" "$root/usr/share/man/man1" \
  "$root/usr/share/doc/zhixingxia"
cp -p "$program"/* "$root/usr/lib/zhixingxia/"
# The mark of the system's installation: "软件升级" leaves it to the package
# manager even for root, who may write the folder.
printf 'zhixingxia %s\n' "$version" >"$root/usr/lib/zhixingxia/installed-by-package-manager"
chmod 0644 "$root/usr/lib/zhixingxia/installed-by-package-manager"
install -m 0755 "$data/zhixingxia.sh" "$root/usr/bin/zhixingxia"
for t in "${tools[@]}"; do
  install -m 0755 "$bin/$t" "$root/usr/bin/$t"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/$t"
done
fill "$data/zhixingxia.desktop.in" "$root/usr/share/applications/$app_id.desktop" zhixingxia ""
fill "$data/zhixingxia.metainfo.xml.in" "$root/usr/share/metainfo/$app_id.metainfo.xml" "" \
  "$screenshot_url"
for png in "$data"/icons/*.png; do
  size="$(basename "$png" .png)"
  install -D -m 0644 "$png" "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
for page in "$data"/man/*.1; do
  gzip -9n <"$page" >"$root/usr/share/man/man1/$(basename "$page").gz"
done
install -m 0644 "$data/copyright" "$root/usr/share/doc/zhixingxia/copyright"
gzip -9n <"$data/changelog" >"$root/usr/share/doc/zhixingxia/changelog.gz"

# Dependencies from the binaries' libraries.
mkdir -p "$work/shlibs/debian"
printf 'Source: zhixingxia\n\nPackage: zhixingxia\nArchitecture: amd64\n' \
  >"$work/shlibs/debian/control"
elf=("$root/usr/lib/zhixingxia/ZELClient" "$root/usr/lib/zhixingxia/Updater")
for t in "${tools[@]}"; do elf+=("$root/usr/bin/$t"); done
elf_abs=()
for f in "${elf[@]}"; do elf_abs+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"); done
shlibs="$(cd "$work/shlibs" && dpkg-shlibdeps -O "${elf_abs[@]}" 2>/dev/null)"
shlibs="${shlibs#shlibs:Depends=}"
installed_size="$(du -s -k --apparent-size --exclude=DEBIAN "$root" | cut -f1)"
sed -e "s|@ZEL_VERSION@|$version|" -e "s|@INSTALLED_SIZE@|$installed_size|" \
  -e "s|@SHLIBS_DEPENDS@|$shlibs|" "$data/control.in" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb="$dist/zhixingxia_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null

# --- The per-user installation.
name="zhixingxia-$version-linux-x86_64"
tree="$work/tar/$name"
mkdir -p "$tree/program" "$tree/share/icons"
cp -p "$program"/* "$tree/program/"
install -m 0755 "$data/install.sh" "$tree/install.sh"
fill "$data/zhixingxia.desktop.in" "$tree/share/zhixingxia.desktop.in" @EXEC@ ""
sed -i "s|^Icon=.*|Icon=$app_id|" "$tree/share/zhixingxia.desktop.in"
fill "$data/zhixingxia.metainfo.xml.in" "$tree/share/$app_id.metainfo.xml" "" "$screenshot_url"
cp -p "$data"/icons/*.png "$tree/share/icons/"
printf 'ZEL_APP_ID=%s\nZEL_VERSION=%s\n' "$app_id" "$version" >"$tree/share/identity"
tarball="$dist/$name.tar.gz"
tar -C "$work/tar" --owner=0 --group=0 --numeric-owner --sort=name \
  --mtime="@$SOURCE_DATE_EPOCH" -czf "$tarball" "$name"

echo "$deb"
echo "$tarball"

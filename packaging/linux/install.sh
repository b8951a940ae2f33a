#!/bin/sh
# Installs 知行匣 for the current user, without administrator rights:
#   the programs      ${XDG_DATA_HOME:-~/.local/share}/zhixingxia/
#   desktop entry     ${XDG_DATA_HOME:-~/.local/share}/applications/
#   icons             ${XDG_DATA_HOME:-~/.local/share}/icons/hicolor/
#   AppStream data    ${XDG_DATA_HOME:-~/.local/share}/metainfo/
# The program folder is the user's, so "软件升级" upgrades it in place.
#   install.sh                     install (or install again over an earlier one)
#   install.sh --uninstall         remove the programs, the desktop entry and the
#                                  icons; the material store, the profile and the
#                                  favourites stay
#   install.sh --uninstall --purge remove those as well
set -eu

usage() {
  cat <<'EOF'
用法: install.sh [--uninstall [--purge]]
  (无参数)               为当前用户安装知行匣
  --uninstall            卸载知行匣,保留本地资料库、设置和收藏
  --uninstall --purge    卸载知行匣,并删除本地资料库、设置和收藏
EOF
}

# A variable that is unset, empty or not an absolute path is passed over for
# the folder under $HOME, as the programs themselves do.
xdg_dir() {  # xdg_dir VALUE FALLBACK
  case "${1:-}" in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$HOME/$2" ;;
  esac
}

case "${HOME:-}" in
  /*) ;;
  *) echo "install.sh: 没有可用的主目录 (HOME)" >&2; exit 1 ;;
esac
data_home="$(xdg_dir "${XDG_DATA_HOME:-}" .local/share)"
config_home="$(xdg_dir "${XDG_CONFIG_HOME:-}" .config)"
cache_home="$(xdg_dir "${XDG_CACHE_HOME:-}" .cache)"
prefix="$data_home/zhixingxia"
here="$(cd "$(dirname "$0")" && pwd)"

# The installation's names: beside this script in the package, in the
# program folder once installed.
identity="$here/share/identity"
[ -f "$identity" ] || identity="$prefix/identity"
if [ ! -f "$identity" ]; then
  echo "install.sh: 找不到安装信息 $identity" >&2
  exit 1
fi
. "$identity"
desktop="$data_home/applications/$ZEL_APP_ID.desktop"
metainfo="$data_home/metainfo/$ZEL_APP_ID.metainfo.xml"
icon_sizes="16 22 24 32 48 64 128 256"

refresh_desktop() {
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$data_home/applications" 2>/dev/null || true
  fi
  if command -v gtk-update-icon-cache >/dev/null 2>&1 &&
    [ -f "$data_home/icons/hicolor/index.theme" ]; then
    gtk-update-icon-cache -q -t "$data_home/icons/hicolor" 2>/dev/null || true
  fi
}

uninstall() {
  purge="$1"
  rm -rf "$prefix"
  rm -f "$desktop" "$metainfo"
  for size in $icon_sizes; do
    rm -f "$data_home/icons/hicolor/${size}x${size}/apps/$ZEL_APP_ID.png"
  done
  refresh_desktop
  echo "知行匣已从 $prefix 卸载。"
  if [ "$purge" = 1 ]; then
    org="Local AppWizard-Generated Applications"
    rm -f "$data_home/Common Files/zozud.dll" "$data_home/Common Files/zozud.dll-journal"
    rmdir "$data_home/Common Files" 2>/dev/null || true
    rm -f "$config_home/$org/ZELClient.ini"
    rmdir "$config_home/$org" 2>/dev/null || true
    rm -rf "$cache_home/zhixingxia" "$data_home/$org/ZELClient" "$cache_home/$org/ZELClient"
    rmdir "$data_home/$org" "$cache_home/$org" 2>/dev/null || true
    echo "本地资料库、设置和收藏也已删除。"
  else
    echo "本地资料库、设置和收藏保留在原处;要一并删除,请运行: install.sh --uninstall --purge"
  fi
}

install_here() {
  if [ ! -d "$here/program" ]; then
    echo "install.sh: 安装包不完整,缺少 $here/program" >&2
    exit 1
  fi
  mkdir -p "$prefix" "$data_home/applications" "$data_home/metainfo"
  # The files of an earlier installation are replaced; what an upgrade left
  # in its update folder goes.
  rm -rf "$prefix/ZELClientUpdate"
  # Each file is written beside its place and then moved there, so that a
  # program still running keeps its old file.
  for f in "$here/program/"*; do
    name="$(basename "$f")"
    cp -p "$f" "$prefix/.$name.new"
    chmod u+w "$prefix/.$name.new"
    mv -f "$prefix/.$name.new" "$prefix/$name"
  done
  cp -p "$identity" "$prefix/identity"
  cp -p "$here/install.sh" "$prefix/install.sh"
  # Exec: the program's path in double quotes, with the characters that the
  # desktop entry's quoting reserves escaped.
  exec_path="$(printf '%s' "$prefix/ZELClient" | sed -e 's/[\\"`$]/\\\\&/g' -e 's/%/%%/g')"
  # ... and escaped once more for sed's replacement text.
  exec_sed="$(printf '%s' "$exec_path" | sed -e 's/[\\&|]/\\&/g')"
  sed -e "s|@EXEC@|\"$exec_sed\"|" "$here/share/zhixingxia.desktop.in" >"$desktop.tmp"
  mv "$desktop.tmp" "$desktop"
  cp -p "$here/share/$ZEL_APP_ID.metainfo.xml" "$metainfo"
  for size in $icon_sizes; do
    mkdir -p "$data_home/icons/hicolor/${size}x${size}/apps"
    cp -p "$here/share/icons/$size.png" \
      "$data_home/icons/hicolor/${size}x${size}/apps/$ZEL_APP_ID.png"
  done
  refresh_desktop
  echo "知行匣 $ZEL_VERSION 已安装到 $prefix,可以从应用程序菜单启动。"
  echo "卸载: \"$prefix/install.sh\" --uninstall"
  echo "连同本地资料库、设置和收藏一起删除: \"$prefix/install.sh\" --uninstall --purge"
}

case "${1:-}" in
  "")
    [ $# -eq 0 ] || { usage >&2; exit 2; }
    install_here
    ;;
  --uninstall)
    case "${2:-}" in
      "") [ $# -eq 1 ] || { usage >&2; exit 2; }; uninstall 0 ;;
      --purge) [ $# -eq 2 ] || { usage >&2; exit 2; }; uninstall 1 ;;
      *) usage >&2; exit 2 ;;
    esac
    ;;
  -h | --help)
    usage
    ;;
  *)
    usage >&2
    exit 2
    ;;
esac

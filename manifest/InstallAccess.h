#pragma once
// Whether the user who runs a program may upgrade the installation it runs
// from. An installation made by the system's package manager (the program
// folder owned by the system) is upgraded by that package manager; an
// installation in the user's own folders upgrades itself through the Updater.

#include <string>
#include <string_view>

// The file that the system's package puts into the program folder: such an
// installation is the package manager's even for a user who may write it
// (root).
inline constexpr std::string_view kSystemPackageMarkerName = "installed-by-package-manager";

// True when the program folder exe_dir, and its installed manifest and
// update folder where they exist, may be written by this process, and the
// folder is not a system package's: an upgrade can then replace the files
// there.
bool CanUpgradeInPlace(const std::string& exe_dir);

// The client's answer to "软件升级" in an installation the user may not
// write, and the Updater's refusal to install into one.
inline constexpr std::string_view kSystemInstallationText =
    "知行匣是由系统的软件包管理器安装的,随软件包管理器一起升级,不能在程序里升级。";
inline constexpr std::string_view kSystemNewerReleaseText =
    "服务器上有新的版本,请用系统的软件包管理器(例如 apt)升级知行匣。";
inline constexpr std::string_view kSystemNoNewerReleaseText = "当前软件已经是最新版本,不需要升级";
// "升级程序不能在 DIR 安装升级:当前用户没有写入这个目录的权限,没有改动任何文件。…"
std::string UpdaterRefusedText(const std::string& exe_dir);

/*
 * Decides whether this process may upgrade the installation in a program folder, and words the
 * Updater's refusal when it may not. CanUpgradeInPlace needs the folder writable, no
 * package-manager marker file in it, and the installed manifest and client update folder each
 * writable or absent.
 */
#include "manifest/InstallAccess.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "manifest/UpdateManifest.h"
#include "plinth/core/FileSystem.h"

namespace {

// Writable, or absent (an update folder is made when first needed).
bool WritableIfPresent(const std::string& path) {
    const int err = FileAccessError(path, true);
    return err == 0 || err == ENOENT;
}

}  // namespace

bool CanUpgradeInPlace(const std::string& exe_dir) {
    if (exe_dir.empty() || !FolderWritable(exe_dir)) {
        return false;
    }
    const std::string folder = exe_dir.back() == '/' ? exe_dir : exe_dir + "/";
    std::error_code ec;
    // A failed existence check sets ec and returns false, so only a marker actually seen blocks
    // the upgrade.
    if (std::filesystem::exists(PathFromUtf8(folder + std::string(kSystemPackageMarkerName)), ec)) {
        return false;
    }
    return WritableIfPresent(folder + std::string(kManifestFileName)) &&
           WritableIfPresent(folder + std::string(kClientUpdateFolderName));
}

std::string UpdaterRefusedText(const std::string& exe_dir) {
    return "升级程序不能在 " + exe_dir +
           " 安装升级:当前用户没有写入这个目录的权限,没有改动任何文件。"
           "由系统的软件包管理器安装的知行匣请用软件包管理器升级。";
}

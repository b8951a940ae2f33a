#include "manifest/InstallAccess.h"

#include <unistd.h>

#include <cerrno>

#include "manifest/UpdateManifest.h"

namespace {

// Writable, or absent (an update folder is made when first needed).
bool WritableIfPresent(const std::string& path) {
    if (access(path.c_str(), W_OK) == 0) {
        return true;
    }
    return errno == ENOENT;
}

}  // namespace

bool CanUpgradeInPlace(const std::string& exe_dir) {
    if (exe_dir.empty() || access(exe_dir.c_str(), W_OK) != 0) {
        return false;
    }
    const std::string folder = exe_dir.back() == '/' ? exe_dir : exe_dir + "/";
    if (access((folder + std::string(kSystemPackageMarkerName)).c_str(), F_OK) == 0) {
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

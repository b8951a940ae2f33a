#include "updater/core/Installation.h"

#include <cstdio>
#include <thread>

#include "manifest/ProgramNames.h"
#include "plinth/core/MessageBox.h"
#include "updater/core/Process.h"

std::string UpdatingFileText(const std::string& fileName) {
    return "正在更新 " + fileName;
}

std::string FileFailedText(const std::string& fileName) {
    return "更新 " + fileName + " 文件出错,请重新运行知行匣再次更新!";
}

std::string DiskFullText(const std::string& fileName) {
    return "更新 " + fileName + " 文件出错,磁盘空间已满,请清理磁盘后重新运行知行匣再次更新!";
}

int RunInstallation(std::int32_t clientPid, CUpdaterManifest& manifest,
                    IInstallProgress& progress) {
    // The client owns the update folder until it has ended.
    WaitForProcessExit(clientPid);
    // An installation that was cut short may have left partial files beside
    // their targets; they were never put in place.
    RemoveLeftoverTempFiles(manifest.GetInstallDir());

    CUpdateFileList files;
    manifest.GetFilesToUpdate(files);
    progress.SetProgressRange(0, 100);

    for (const CUpdateFileInfo& info : files) {
        progress.SetStatusText(UpdatingFileText(info.FileName));
        progress.SetProgressPos(0);
        if (manifest.InstallFile(info) == 0) {
            std::fprintf(stderr, "Updater: %s\n", manifest.GetLastError().c_str());
            progress.SetStatusText(manifest.IsDiskFull() ? DiskFullText(info.FileName)
                                                         : FileFailedText(info.FileName));
            std::this_thread::sleep_for(manifest.GetTimings().failShown);
            progress.EndDialog(0);
            return 1;
        }
        progress.SetProgressPos(100);
    }
    CUpdateManifest::FreeFileList(files);

    const std::string downloaded = manifest.GetDownloadedManifestPath();
    if (!CopyFileReplacing(downloaded, manifest.GetInstalledManifestPath())) {
        // The files are in place but the installed manifest is the old one:
        // stop here, keep the update folder and let the user upgrade again.
        ShowMessageBox(kCopyManifestFailedText, kDefaultMessageCaption, MsgIcon::Error);
        progress.EndDialog(0);
        return 1;
    }

    RemoveFolderContents(downloaded.substr(0, downloaded.rfind('/') + 1));
    StartProgramDetached(manifest.GetExeDir() + std::string(kClientProgramName));
    progress.EndDialog(0);
    return 1;
}

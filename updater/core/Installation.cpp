#include "updater/core/Installation.h"

#include <cstdio>
#include <thread>

#include "manifest/ProgramNames.h"
#include "plinth/core/MessageBox.h"
#include "plinth/sign/TrustedKeys.h"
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

std::string RefusedReleaseText(EReleaseFault fault) {
    return std::string(ReleaseFaultText(fault)) + ",未安装任何文件,请重新运行知行匣再次更新!";
}

CReleaseCheck CheckDownloadedRelease(const CUpdateManifest& manifest, CUpdateFileList& files) {
    double installed = 0.0;
    manifest.ReadVersion(installed);
    if (CReleaseCheck check = CheckReleaseManifest(manifest, installed); !check.Passed()) {
        return check;
    }
    manifest.GetFilesToUpdate(files);
    for (const CUpdateFileInfo& info : files) {
        const std::string archive = manifest.GetUpdateDir() + info.FileName + ".zip";
        if (CReleaseCheck check = CheckReleaseArchive(manifest, info.FileName, archive);
            !check.Passed()) {
            CUpdateManifest::FreeFileList(files);
            return check;
        }
    }
    return {};
}

int RunInstallation(std::int32_t clientPid, CUpdaterManifest& manifest,
                    IInstallProgress& progress) {
    // The client owns the update folder until it has ended.
    WaitForProcessExit(clientPid);
    // An installation that was cut short may have left partial files beside
    // their targets; they were never put in place.
    RemoveLeftoverTempFiles(manifest.GetInstallDir());

    CUpdateFileList files;
    if (const CReleaseCheck check = CheckDownloadedRelease(manifest, files); !check.Passed()) {
        // Nothing of the installation is touched; what failed leaves the
        // update folder, and the client is not started.
        std::fprintf(stderr, "Updater: %s\n", check.detail.c_str());
        progress.SetStatusText(RefusedReleaseText(check.fault));
        RemoveFolderContents(manifest.GetUpdateDir());
        std::this_thread::sleep_for(manifest.GetTimings().failShown);
        progress.EndDialog(0);
        return 1;
    }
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
    if (!CopyFileReplacing(downloaded, manifest.GetInstalledManifestPath(),
                           manifest.GetTimings().locked)) {
        // The files are in place but the installed manifest is the old one:
        // stop here, keep the update folder and let the user upgrade again.
        ShowMessageBox(kCopyManifestFailedText, kDefaultMessageCaption, MsgIcon::Error);
        progress.EndDialog(0);
        return 1;
    }

    // A key the signed release announces signs the releases after it.
    if (!AddTrustedKeys(manifest, AnnouncedKeys(manifest))) {
        std::fprintf(stderr, "Updater: cannot add the announced key to %s%s\n",
                     manifest.GetExeDir().c_str(), zel::sign::kTrustedKeysFileName.data());
    }
    RemoveFolderContents(downloaded.substr(0, downloaded.rfind('/') + 1));
    StartProgramDetached(manifest.GetExeDir() + ProgramFileName(kClientProgramName));
    progress.EndDialog(0);
    return 1;
}

#pragma once
// The installation that the Updater's worker thread runs, written against a
// small progress interface so that it runs the same behind the progress
// window and headless.

#include <cstdint>
#include <string>

#include "manifest/ReleaseCheck.h"
#include "updater/core/UpdaterManifest.h"

// What the installation tells the progress window. Called on the worker
// thread; the window side must hand the calls over to its own thread.
class IInstallProgress {
public:
    virtual ~IInstallProgress() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // Ends the progress window, and with it the program.
    virtual void EndDialog(int result) = 0;
};

// Checks the release in the update folder once more, as the files sat on
// disk since the client checked them: the manifest's signature and version
// (manifest/ReleaseCheck.h), then the archive of every file to install. On
// success files holds the files to install.
CReleaseCheck CheckDownloadedRelease(const CUpdateManifest& manifest, CUpdateFileList& files);

// Waits for the client process to end, checks the release
// (CheckDownloadedRelease; a refused release is told for the failure time
// and the window ends with the installation untouched, the update folder
// emptied and the client not started), installs the files that the downloaded
// manifest names, installs that manifest, empties the update folder and starts
// the client. A file that fails stops everything after it: its message stays
// on screen for the failure time, the installed manifest and the update folder
// are kept and the client is not started. Always ends the window; returns 1.
int RunInstallation(std::int32_t clientPid, CUpdaterManifest& manifest, IInstallProgress& progress);

// The texts the user sees.
std::string UpdatingFileText(const std::string& fileName);
std::string FileFailedText(const std::string& fileName);
std::string DiskFullText(const std::string& fileName);
// The status text of a refused release.
std::string RefusedReleaseText(EReleaseFault fault);
inline constexpr std::string_view kCopyManifestFailedText = "拷贝文件出错,更新失败!";

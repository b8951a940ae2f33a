#pragma once
// The Updater's side of the update manifest: installing the files that the
// manifest comparison names.

#include <chrono>
#include <string>
#include <string_view>

#include "manifest/UpdateManifest.h"
#include "updater/core/InstallFiles.h"

// How long the installation waits for things. The program uses the defaults.
struct CInstallTimings {
    std::chrono::milliseconds runWait{5000};    // one wait for a started file
    int runTries = 6;                           // waits before a started file fails
    std::chrono::milliseconds failShown{3000};  // failure text on screen
    CLockedFileRetry locked;                    // a file to replace that is held open
};

// The name of the event that a started file signals when its work is done.
inline constexpr std::string_view kUpdateNotifyEventName = "ZELUpdateNotifyEvent";

class CUpdaterManifest : public CUpdateManifest {
public:
    explicit CUpdaterManifest(CInstallTimings timings = {});
    CUpdaterManifest(std::string exeDir, CInstallTimings timings = {});

    const CInstallTimings& GetTimings() const { return m_timings; }

    // The program folder without its trailing "/".
    std::string GetInstallDir() const;

    // Unpacks the entry's archive (update folder + FileName + ".zip") into the
    // program folder and, for a FileIsRun 1 entry, runs the file and waits for
    // it (a file to run that arrived without execute permission is given
    // it). 1 installed, 0 failed: an unsafe file name, a missing or unreadable
    // archive, an entry that cannot be extracted safely, a file to run that
    // cannot be started, or a started file that is still busy after the last
    // wait.
    int InstallFile(const CUpdateFileInfo& info);

    // Starts the file and waits until it signals the notify event or no longer
    // runs, checking after each wait; 0 when it cannot be started or still
    // runs after the last try.
    int RunAndWait(const std::string& path, std::chrono::milliseconds wait, int tries);

    // 1 when a process runs an executable of that file name (any case).
    int IsProcessRunning(std::string_view name) const;

    // Why the last InstallFile failed, for the log.
    const std::string& GetLastError() const { return m_error; }
    // The last InstallFile failed because the disk is full.
    bool IsDiskFull() const { return m_diskFull; }

private:
    CInstallTimings m_timings;
    std::string m_error;
    bool m_diskFull = false;
};

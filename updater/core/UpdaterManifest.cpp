/*
 * Installs one manifest entry: it refuses a file name that is not a safe relative path, extracts
 * that entry's zip from the update folder into the folder above it, and, for an entry marked to
 * run, makes the file executable, starts it and waits for it. A failure leaves its reason in
 * m_error and a full disk in m_diskFull, both reset at the start of each call.
 */
#include "updater/core/UpdaterManifest.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include "plinth/core/NamedEvent.h"
#include "updater/core/Process.h"
#include "updater/core/ZipArchive.h"

CUpdaterManifest::CUpdaterManifest(CInstallTimings timings)
    : CUpdateManifest(kClientUpdate), m_timings(timings) {}

CUpdaterManifest::CUpdaterManifest(std::string exeDir, CInstallTimings timings)
    : CUpdateManifest(kClientUpdate, std::move(exeDir)), m_timings(timings) {}

std::string CUpdaterManifest::GetInstallDir() const {
    std::string dir = GetUpdateDir();
    while (!dir.empty() && dir.back() == '/') {
        dir.pop_back();
    }
    // The update folder's parent is the install folder, e.g. "/opt/zel/ZELClientUpdate/" gives
    // "/opt/zel"; a path without a slash gives an empty string; the result never ends in "/".
    const std::size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash);
}

int CUpdaterManifest::InstallFile(const CUpdateFileInfo& info) {
    m_diskFull = false;
    const std::string target = GetInstallDir();
    if (!IsSafeRelativePath(info.FileName)) {
        m_error = "unsafe file name \"" + info.FileName + "\" in the manifest";
        return 0;
    }
    {
        // The scope destroys the archive object before the extracted file is started.
        CZipArchive zip(GetUpdateDir() + info.FileName + ".zip");
        zip.SetLockedFileRetry(m_timings.locked);
        if (!zip.ExtractAll(target)) {
            m_error = zip.GetLastError();
            m_diskFull = zip.IsDiskFull();
            return 0;
        }
    }
    m_error.clear();
    if (info.FileIsRun == 1) {
        std::string path = target;
        if (path.empty() || path.back() != '/') {
            path += '/';
        }
        path += info.FileName;
        if (!MakeRunnable(path)) {
            m_error = "cannot make " + path + " executable: " + std::strerror(errno);
            return 0;
        }
        if (RunAndWait(path, m_timings.runWait, m_timings.runTries) == 0) {
            // RunAndWait sets m_error only when the start fails; a timeout leaves it empty
            // (cleared above), so the generic reason is used.
            if (m_error.empty()) {
                m_error = info.FileName + " is still running after the last wait";
            }
            return 0;
        }
    }
    m_error.clear();
    return 1;
}

int CUpdaterManifest::RunAndWait(const std::string& path, std::chrono::milliseconds wait,
                                 int tries) {
    // When no event can be made (null), each round just sleeps for the full wait.
    std::unique_ptr<CNamedEvent> event = CNamedEvent::Create(kUpdateNotifyEventName);
    // A file that cannot be started has not done its work: the installation
    // fails rather than going on as if it had.
    if (!StartProgramDetached(path)) {
        m_error = "cannot start " + path;
        return 0;
    }
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Each round waits up to `wait` and succeeds on a signal or once no process of that base name
    // runs, so 3 tries of 10 s give at most about 30 s; with tries <= 0 it fails right after
    // starting.
    for (int i = 0; i < tries; ++i) {
        if (event != nullptr) {
            if (event->Wait(wait)) {
                return 1;
            }
        } else {
            std::this_thread::sleep_for(wait);
        }
        if (IsProcessRunning(name) == 0) {
            return 1;
        }
    }
    return 0;
}

int CUpdaterManifest::IsProcessRunning(std::string_view name) const {
    return IsProgramRunning(name) ? 1 : 0;
}

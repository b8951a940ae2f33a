/*
 * Adapts the installation to Qt. Run builds the manifest and calls RunInstallation with this
 * object as its progress sink, and each progress call becomes a signal.
 */
#include "updater/gui/InstallWorker.h"

#include "updater/core/UpdaterManifest.h"

InstallWorker::InstallWorker(std::int32_t clientPid, std::string exeDir, CInstallTimings timings)
    : m_clientPid(clientPid), m_exeDir(std::move(exeDir)), m_timings(timings) {}

unsigned InstallWorker::Run() {
    CUpdaterManifest manifest(m_exeDir, m_timings);
    // Whatever RunInstallation returns is passed on, cast to unsigned.
    return static_cast<unsigned>(RunInstallation(m_clientPid, manifest, *this));
}

void InstallWorker::SetStatusText(const std::string& text) {
    emit StatusTextChanged(QString::fromStdString(text));
}

void InstallWorker::SetProgressRange(int low, int high) {
    emit ProgressRangeChanged(low, high);
}

void InstallWorker::SetProgressPos(int pos) {
    emit ProgressPosChanged(pos);
}

void InstallWorker::EndDialog(int result) {
    emit Finished(result);
}

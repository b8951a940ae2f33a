#pragma once
// The installation worker: runs the installation on its own thread and
// reports to the progress window only through signals, which the window
// receives queued on its own thread.

#include <QObject>
#include <QString>
#include <cstdint>
#include <string>

#include "updater/core/Installation.h"

class InstallWorker : public QObject, public IInstallProgress {
    Q_OBJECT
public:
    InstallWorker(std::int32_t clientPid, std::string exeDir, CInstallTimings timings);

    // The thread's work: the whole installation. Returns 1.
    unsigned Run();

    void SetStatusText(const std::string& text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void EndDialog(int result) override;

signals:
    void StatusTextChanged(const QString& text);
    void ProgressRangeChanged(int low, int high);
    void ProgressPosChanged(int pos);
    void Finished(int result);

private:
    std::int32_t m_clientPid;
    std::string m_exeDir;
    CInstallTimings m_timings;
};

#pragma once
// The Updater's progress window "文件更新器": a status line and a progress
// bar, fed by the installation worker. Neither Enter, Escape nor the close
// button ends it; only the worker does. Its context menu opens the about box.

#include <QDialog>
#include <QIcon>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "updater/core/UpdaterManifest.h"

class QLabel;
class QProgressBar;
class InstallWorker;

// The program icon (icon 128).
QIcon LoadProgramIcon();

// Command id of the about item.
inline constexpr int IDM_ABOUTBOX = 0x10;
// Control ids of the progress window.
inline constexpr int IDC_PROGRESS = 1000;
inline constexpr int IDC_STATUS = 1001;

class CUpdaterDlg : public QDialog {
    Q_OBJECT
public:
    // The worker installs into exeDir (the program folder, ending with "/")
    // once the client process clientPid has ended.
    CUpdaterDlg(std::int32_t clientPid, std::string exeDir, CInstallTimings timings = {},
                QWidget* parent = nullptr);
    ~CUpdaterDlg() override;

    std::int32_t GetClientProcessId() const { return m_clientPid; }

    // Empties the folder (ending with "/"), keeping the folder itself.
    static void RemoveFolderContents(std::string folder);

    // Runs a command of the window menu: the about box for IDM_ABOUTBOX.
    void OnSysCommand(int id);

public slots:
    void SetStatusText(const QString& text);
    void SetProgressRange(int low, int high);
    void SetProgressPos(int pos);
    // Ends the window with the result; the worker's last call.
    void EndDialog(int result);

    void accept() override {}
    void reject() override {}

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnInitDialog();

    QLabel* m_status;
    QProgressBar* m_progress;
    QIcon m_icon;
    std::int32_t m_clientPid;
    std::string m_exeDir;
    CInstallTimings m_timings;
    bool m_started = false;
    // Declared last: the thread is joined before the worker goes away.
    std::unique_ptr<InstallWorker> m_worker;
    std::jthread m_thread;
};

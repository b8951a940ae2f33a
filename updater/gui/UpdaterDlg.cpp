/*
 * Runs the installation window. On its first show it creates an InstallWorker, connects the
 * worker's four signals to its slots with queued connections, and starts Run on a std::jthread.
 * Status and progress updates then arrive on the GUI thread. Only Finished reaches done(), because
 * close, accept and reject are overridden to do nothing. The destructor joins the thread.
 */
#include "updater/gui/UpdaterDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStyle>

#include "plinth/widgets/AboutBox.h"
#include "plinth/widgets/DialogUnits.h"
#include "resources/gui/ResourceIds.h"
#include "updater/core/Process.h"
#include "updater/gui/InstallWorker.h"

// The range starts at 0 to 100 until the worker sends its own range.
CUpdaterDlg::CUpdaterDlg(std::int32_t clientPid, std::string exeDir, CInstallTimings timings,
                         QWidget* parent)
    : QDialog(parent),
      m_status(new QLabel(QStringLiteral("正在更新文件"), this)),
      m_progress(new QProgressBar(this)),
      m_icon(LoadProgramIcon()),
      m_clientPid(clientPid),
      m_exeDir(std::move(exeDir)),
      m_timings(timings) {
    setWindowTitle(QStringLiteral("文件更新器"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    const DialogUnits du(font());
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setProperty("controlId", IDC_STATUS);
    m_status->setGeometry(du.Rect(7, 13, 199, 8));
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setProperty("controlId", IDC_PROGRESS);
    m_progress->setGeometry(du.Rect(4, 29, 195, 13));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    setFixedSize(du.X(208), du.Y(61));
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

// Both icon sizes are added from resources; if neither loads, the style's reload icon stands in.
QIcon LoadProgramIcon() {
    QIcon icon;
    icon.addFile(QString::fromUtf8(res::kQrcIcon.data(), res::kQrcIcon.size()));
    icon.addFile(QString::fromUtf8(res::kQrcIconLarge.data(), res::kQrcIconLarge.size()));
    if (icon.isNull()) {
        icon = QApplication::style()->standardIcon(QStyle::SP_BrowserReload);
    }
    return icon;
}

// Joining in the body makes the worker finish before any member or the dialog's widgets are
// destroyed.
CUpdaterDlg::~CUpdaterDlg() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// The leading "::" calls the free function from Process, not this static member, which would
// recurse.
void CUpdaterDlg::RemoveFolderContents(std::string folder) {
    ::RemoveFolderContents(std::move(folder));
}

void CUpdaterDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent can fire again after the window is hidden; m_started makes the worker start only
    // once.
    if (!m_started) {
        m_started = true;
        OnInitDialog();
    }
}

void CUpdaterDlg::OnInitDialog() {
    setWindowIcon(m_icon);
    m_worker = std::make_unique<InstallWorker>(m_clientPid, m_exeDir, m_timings);
    connect(m_worker.get(), &InstallWorker::StatusTextChanged, this, &CUpdaterDlg::SetStatusText,
            Qt::QueuedConnection);
    connect(m_worker.get(), &InstallWorker::ProgressRangeChanged, this,
            &CUpdaterDlg::SetProgressRange, Qt::QueuedConnection);
    connect(m_worker.get(), &InstallWorker::ProgressPosChanged, this, &CUpdaterDlg::SetProgressPos,
            Qt::QueuedConnection);
    connect(m_worker.get(), &InstallWorker::Finished, this, &CUpdaterDlg::EndDialog,
            Qt::QueuedConnection);
    // The worker is captured by raw pointer; Run's return value is dropped.
    m_thread = std::jthread([worker = m_worker.get()] { worker->Run(); });
}

void CUpdaterDlg::closeEvent(QCloseEvent* event) {
    // Only the worker ends the window.
    event->ignore();
}

void CUpdaterDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("关于 Updater(&A)..."));
    // The menu item goes through OnSysCommand, just as a window-menu command would.
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    menu.exec(event->globalPos());
}

void CUpdaterDlg::OnSysCommand(int id) {
    // The low four bits are masked off as with system commands, e.g. 0x13 & 0xFFF0 = 0x10 opens
    // the box.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutBox about(QStringLiteral("Updater"), QStringLiteral("公务员考试知行匣 升级安装程序"),
                        LoadProgramIcon(), this);
        about.exec();
    }
}

void CUpdaterDlg::SetStatusText(const QString& text) {
    m_status->setText(text);
}

void CUpdaterDlg::SetProgressRange(int low, int high) {
    m_progress->setRange(low, high);
}

void CUpdaterDlg::SetProgressPos(int pos) {
    m_progress->setValue(pos);
}

void CUpdaterDlg::EndDialog(int result) {
    // done() is called directly because accept() and reject() are overridden to do nothing; it
    // ends exec() with the worker's result.
    QDialog::done(result);
}

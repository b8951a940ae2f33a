/*
 * Runs a server procedure on a worker thread behind a modal progress dialog. The procedure reports
 * through CSyncWorker, which stores status, cancel state and byte counts under a mutex and signals
 * Changed. The dialog receives Changed over a queued connection, takes a snapshot of that state
 * and updates its widgets. The thread starts on the dialog's first show. When the procedure
 * returns, Finished is queued to OnFinished, which joins the thread and ends the dialog with the
 * procedure's result.
 */
#include "client/frame/SyncProgressDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <string_view>

#include "plinth/core/MessageBox.h"

namespace {

// "正在把资料合并到本地…" gives "把资料合并到本地时出错,操作未能完成!".
std::string StepFailedText(std::string step) {
    constexpr std::string_view kDoing = "正在";
    constexpr std::string_view kEllipsis = "…";
    // kDoing.size() and kEllipsis.size() are byte lengths, matching step, which is a byte string.
    if (step.starts_with(kDoing)) {
        step.erase(0, kDoing.size());
    }
    if (step.ends_with(kEllipsis)) {
        step.erase(step.size() - kEllipsis.size());
    }
    // A step that is only the prefix and ellipsis, or is empty, gets the general message.
    return step.empty() ? std::string("操作出错,未能完成!") : step + "时出错,操作未能完成!";
}

}  // namespace

// Runs on the worker thread and passes the worker itself to the procedure as its progress sink. It
// emits Finished exactly once, whether the procedure returns or throws.
void CSyncWorker::Run() {
    int result = 0;
    try {
        result = m_procedure(*this);
    } catch (...) {
        // Whatever the procedure did not handle ends it, not the client: the
        // user is told in which step, and the window closes as after a failure.
        QString step;
        {
            // Read under the mutex because the procedure's setters write the status from this same
            // thread, while TakeState reads it from the GUI thread.
            std::lock_guard lock(m_mutex);
            step = m_state.status;
        }
        ShowMessageBox(StepFailedText(step.toStdString()));
        result = 0;
    }
    emit Finished(result);
}

void CSyncWorker::Notify() {
    // Only the first change since the last TakeState emits Changed. For example, three updates
    // posted before the dialog reacts give one queued call, which then reads the latest values.
    if (!m_pending.exchange(true)) {
        emit Changed();
    }
}

void CSyncWorker::SetStatusText(const std::string& text) {
    {
        std::lock_guard lock(m_mutex);
        m_state.status = QString::fromStdString(text);
    }
    Notify();
}

void CSyncWorker::SetTransferProgress(std::uint64_t received, std::uint64_t total) {
    {
        std::lock_guard lock(m_mutex);
        m_state.received = received;
        m_state.total = total;
        // This marks the byte counts as fresh. TakeState clears it again, so each transfer report
        // reaches the dialog's figures once.
        m_state.transfer = true;
    }
    Notify();
}

void CSyncWorker::SetCancelEnabled(bool enabled) {
    {
        std::lock_guard lock(m_mutex);
        m_state.cancel_enabled = enabled;
    }
    Notify();
}

// status and cancel_enabled persist between takes, while transfer is reset after it is copied.
CSyncWorker::CState CSyncWorker::TakeState() {
    // Cleared first: a change after the copy sends a new signal.
    m_pending.store(false);
    std::lock_guard lock(m_mutex);
    CState state = m_state;
    m_state.transfer = false;
    return state;
}

CSyncProgressDlg::CSyncProgressDlg(const QString& title, CSyncWorker::Procedure procedure,
                                   QWidget* parent)
    : QDialog(parent),
      m_status(new QLabel(this)),
      m_progress(new QProgressBar(this)),
      m_bytes(new QLabel(this)),
      m_speed(new QLabel(this)),
      m_cancel(new QPushButton(QStringLiteral("取消"), this)),
      m_worker(std::make_unique<CSyncWorker>(std::move(procedure))) {
    setObjectName(QStringLiteral("SyncProgressDlg"));
    setWindowTitle(title);
    // The flags ask for a title bar without the default window buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setModal(true);
    m_status->setObjectName(QStringLiteral("step"));
    // A longer step text does not resize the window.
    m_status->setMinimumWidth(420);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);  // busy until a file's size is known
    m_progress->setTextVisible(false);
    m_bytes->setObjectName(QStringLiteral("bytes"));
    m_speed->setObjectName(QStringLiteral("speed"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Keeps Enter from pressing the cancel button.
    m_cancel->setAutoDefault(false);

    auto* figures = new QHBoxLayout;
    figures->addWidget(m_bytes, 1);
    figures->addWidget(m_speed);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addLayout(figures);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &CSyncProgressDlg::OnCancel);
    // Queued, because the worker emits from its own thread and the slots must run on the dialog's
    // thread.
    connect(m_worker.get(), &CSyncWorker::Changed, this, &CSyncProgressDlg::OnWorkerChanged,
            Qt::QueuedConnection);
    connect(m_worker.get(), &CSyncWorker::Finished, this, &CSyncProgressDlg::OnFinished,
            Qt::QueuedConnection);
}

CSyncProgressDlg::~CSyncProgressDlg() {
    // Joins here so the thread has stopped using the worker before m_worker is destroyed.
    if (m_thread.joinable()) {
        m_worker->Cancel();
        m_thread.join();
    }
}

void CSyncProgressDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Later show events do not start a second run.
    if (!m_started) {
        m_started = true;
        m_thread = std::jthread([worker = m_worker.get()] { worker->Run(); });
    }
}

// Examples: 1023 gives "1023 B", 1536 gives "1.5 KB", and 3221225472 gives "3.00 GB".
QString CSyncProgressDlg::FormatBytes(std::uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    if (bytes < 1024) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    if (bytes < 1024ull * 1024) {
        return QStringLiteral("%1 KB").arg(b / 1024.0, 0, 'f', 1);
    }
    if (bytes < 1024ull * 1024 * 1024) {
        return QStringLiteral("%1 MB").arg(b / (1024.0 * 1024.0), 0, 'f', 1);
    }
    return QStringLiteral("%1 GB").arg(b / (1024.0 * 1024.0 * 1024.0), 0, 'f', 2);
}

void CSyncProgressDlg::OnWorkerChanged() {
    const CSyncWorker::CState state = m_worker->TakeState();
    // Once the dialog has finished or the worker reports cancelled, the status text and button are
    // left as they are, such as the "正在取消…" set by OnCancel. Transfer figures still update.
    if (!m_finished && !m_worker->IsCancelled()) {
        SetStatusText(state.status);
        SetCancelEnabled(state.cancel_enabled);
    }
    if (state.transfer) {
        SetTransferProgress(state.received, state.total);
    }
}

void CSyncProgressDlg::SetStatusText(const QString& text) {
    if (m_status->text() != text) {
        m_status->setText(text);
    }
}

void CSyncProgressDlg::SetTransferProgress(qulonglong received, qulonglong total) {
    // A count lower than the last one means a new transfer has started.
    if (!m_transferRunning || received < m_lastReceived) {
        // A new file: the speed counts from here (a resumed part is not
        // counted as received at this speed).
        m_transferRunning = true;
        m_transferClock.start();
        m_transferStart = received;
    }
    m_lastReceived = received;
    if (total > 0) {
        // The range is per mille, and received is clamped to total. Example: 524288 of 2097152
        // bytes gives 250.
        m_progress->setRange(0, 1000);
        m_progress->setValue(
            static_cast<int>(std::min<qulonglong>(received, total) * 1000 / total));
        m_bytes->setText(
            QStringLiteral("已接收 %1 / %2").arg(FormatBytes(received), FormatBytes(total)));
    } else {
        // Without a known total, the bar shows the busy indicator again.
        m_progress->setRange(0, 0);
        m_bytes->setText(QStringLiteral("已接收 %1").arg(FormatBytes(received)));
    }
    const qint64 ms = m_transferClock.elapsed();
    // Speed is shown only after 200 ms of data. The second test guards the unsigned subtraction.
    // Example: 1000000 bytes in 500 ms is 2000000 per second, shown as "1.9 MB/秒".
    if (ms >= 200 && received >= m_transferStart) {
        const auto per_second = static_cast<std::uint64_t>(
            static_cast<double>(received - m_transferStart) * 1000.0 / static_cast<double>(ms));
        m_speed->setText(QStringLiteral("速度 %1/秒").arg(FormatBytes(per_second)));
    }
}

void CSyncProgressDlg::SetCancelEnabled(bool enabled) {
    m_cancel->setEnabled(enabled);
}

void CSyncProgressDlg::OnCancel() {
    if (!m_cancel->isEnabled() || m_finished) {
        return;
    }
    // The dialog stays open; it closes only when Finished arrives.
    m_worker->Cancel();
    m_cancel->setEnabled(false);
    m_status->setText(QStringLiteral("正在取消…"));
}

void CSyncProgressDlg::OnFinished(int result) {
    m_finished = true;
    m_result = result;
    // Finished is Run's last step, so this join waits only for the thread to return.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    QDialog::done(result);
}

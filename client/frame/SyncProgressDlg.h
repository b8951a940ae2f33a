#pragma once
// The modal window in which the frame runs a server procedure: the
// procedure runs on a worker thread while this window shows its step, the
// bytes received of the file's size and the speed, and offers "取消". The
// worker reports only through queued signals, so the window and the main
// window behind it keep repainting while the server is waited for.

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/sync/SyncProgress.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The worker's side: the progress interface of the procedure. The latest
// state is kept here and the window is told that it changed through at most
// one queued signal at a time, so however fast a transfer reports, the
// window's event queue never fills up and its timers and repaints keep
// their pace.
class CSyncWorker : public QObject, public ISyncProgress {
    Q_OBJECT
public:
    using Procedure = std::function<int(ISyncProgress&)>;
    explicit CSyncWorker(Procedure procedure) : m_procedure(std::move(procedure)) {}

    // The thread's work: the whole procedure; ends with Finished.
    void Run();
    void Cancel() { m_cancelled.store(true); }

    void SetStatusText(const std::string& text) override;
    void SetTransferProgress(std::uint64_t received, std::uint64_t total) override;
    void SetCancelEnabled(bool enabled) override;
    bool IsCancelled() const override { return m_cancelled.load(); }

    // The latest state, taken by the window when it handles Changed.
    struct CState {
        QString status;
        std::uint64_t received = 0;
        std::uint64_t total = 0;
        bool transfer = false;  // a transfer has reported since the last take
        bool cancel_enabled = true;
    };
    CState TakeState();

signals:
    void Changed();
    void Finished(int result);

private:
    void Notify();

    Procedure m_procedure;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_pending{false};
    std::mutex m_mutex;
    CState m_state;
};

class CSyncProgressDlg : public QDialog {
    Q_OBJECT
public:
    // Runs the procedure on a worker thread as soon as the window shows.
    CSyncProgressDlg(const QString& title, CSyncWorker::Procedure procedure,
                     QWidget* parent = nullptr);
    ~CSyncProgressDlg() override;

    // The procedure's result, once the window has ended.
    int GetResult() const { return m_result; }

    QLabel* StatusLabel() const { return m_status; }
    QLabel* BytesLabel() const { return m_bytes; }
    QLabel* SpeedLabel() const { return m_speed; }
    QProgressBar* ProgressBar() const { return m_progress; }
    QPushButton* CancelButton() const { return m_cancel; }

    // "1.5 MB" and the like.
    static QString FormatBytes(std::uint64_t bytes);

    void SetStatusText(const QString& text);
    void SetTransferProgress(qulonglong received, qulonglong total);
    void SetCancelEnabled(bool enabled);

public slots:
    // Shows the worker's latest state.
    void OnWorkerChanged();
    void OnCancel();
    void OnFinished(int result);

    // Enter does nothing; Escape and the close box mean "取消".
    void accept() override {}
    void reject() override { OnCancel(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_status;
    QProgressBar* m_progress;
    QLabel* m_bytes;
    QLabel* m_speed;
    QPushButton* m_cancel;
    int m_result = 0;
    bool m_started = false;
    bool m_finished = false;
    // Speed: bytes and time since the current file began to arrive.
    QElapsedTimer m_transferClock;
    std::uint64_t m_transferStart = 0;
    std::uint64_t m_lastReceived = 0;
    bool m_transferRunning = false;
    // Declared last: the thread is joined before the worker goes away.
    std::unique_ptr<CSyncWorker> m_worker;
    std::jthread m_thread;
};

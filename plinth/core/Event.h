#pragma once
// An in-process event: manual- or auto-reset, signalled or not.

#include <chrono>
#include <condition_variable>
#include <mutex>

class CEvent {
public:
    explicit CEvent(bool manual_reset = false, bool initially_set = false)
        : m_manual(manual_reset), m_set(initially_set) {}
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Wakes the waiters while the lock is held: a waiter returns only after
    // Set has let go of the lock and no longer touches the event, so the
    // waiter may destroy the event (one on its stack, say) at once.
    void Set() {
        std::lock_guard lock(m_mutex);
        m_set = true;
        if (m_manual) {
            m_cv.notify_all();
        } else {
            m_cv.notify_one();
        }
    }
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_set = false;
    }
    // Waits without a time limit.
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
        if (!m_manual) {
            m_set = false;
        }
    }
    // True when signalled within the time.
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, timeout, [this] { return m_set; })) {
            return false;
        }
        if (!m_manual) {
            m_set = false;
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manual;
    bool m_set;
};

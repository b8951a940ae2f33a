#pragma once
// An installation's window for tests: every call it gets, in order, as text
// ("status …", "range 0-100", "pos 42", "end 0"). The installation calls it
// from its own thread.

#include <mutex>
#include <string>
#include <vector>

#include "updater/core/Installation.h"

namespace zel_test {

class CRecordingProgress : public IInstallProgress {
public:
    void SetStatusText(const std::string& text) override { Add("status " + text); }
    void SetProgressRange(int low, int high) override {
        Add("range " + std::to_string(low) + "-" + std::to_string(high));
    }
    void SetProgressPos(int pos) override { Add("pos " + std::to_string(pos)); }
    void EndDialog(int result) override { Add("end " + std::to_string(result)); }
    std::vector<std::string> Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void Add(std::string s) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(s));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

}  // namespace zel_test

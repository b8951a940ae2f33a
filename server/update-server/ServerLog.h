#pragma once
// The server's log of what went wrong, on stderr: one line a failure, with
// its reason. A flood of failures (a broken content database under many
// clients) cannot fill the log: lines come at most `burst` at once and then
// `per_second` a second; those held back are counted and their number is
// told with the next line that goes out.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class CFailureLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(const std::string& line)>;

    // Lines go to the sink (default: stderr, prefixed "zel-update-server: ").
    explicit CFailureLog(double per_second = 5, double burst = 20, Sink sink = {},
                         Clock clock = {});

    // Logs the line unless the limit holds it back.
    void Write(std::string_view line);
    // Lines held back since the last one that went out.
    size_t HeldBack() const;

private:
    const double m_per_second;
    const double m_burst;
    Sink m_sink;
    Clock m_clock;
    mutable std::mutex m_mutex;
    double m_tokens;
    std::chrono::steady_clock::time_point m_last;
    size_t m_held_back = 0;
};

/*
 * Rate-limits failure lines with a token bucket. Each Write refills tokens for the time elapsed
 * since the last call, spends one per line that goes out, and counts lines held back. That count
 * is appended to the next line that passes.
 */
#include "server/update-server/ServerLog.h"

#include <algorithm>
#include <cstdio>

CFailureLog::CFailureLog(double per_second, double burst, Sink sink, Clock clock)
    : m_per_second(per_second),
      m_burst(burst),
      m_sink(std::move(sink)),
      m_clock(std::move(clock)),
      m_tokens(burst) {
    if (!m_sink) {
        m_sink = [](const std::string& line) {
            std::fprintf(stderr, "zel-update-server: %s\n", line.c_str());
        };
    }
    if (!m_clock) {
        m_clock = [] { return std::chrono::steady_clock::now(); };
    }
    // The refill is measured from construction, so the bucket starts full at burst.
    m_last = m_clock();
}

void CFailureLog::Write(std::string_view line) {
    std::string out;
    {
        std::lock_guard lock(m_mutex);
        const auto now = m_clock();
        const double elapsed = std::chrono::duration<double>(now - m_last).count();
        m_last = now;
        // Negative elapsed time adds nothing. For example, with rate 5 and 0 tokens, 0.3 s later
        // there are 1.5 tokens: the line passes and 0.5 is left.
        m_tokens = std::min(m_burst, m_tokens + std::max(0.0, elapsed) * m_per_second);
        if (m_tokens < 1) {
            ++m_held_back;
            return;
        }
        m_tokens -= 1;
        // One line, whatever the reason held: a reason with line breaks
        // cannot forge lines of its own.
        out.reserve(line.size() + 40);
        for (const char c : line) {
            out.push_back(c == '\n' || c == '\r' ? ' ' : c);
        }
        if (m_held_back > 0) {
            out += " (" + std::to_string(m_held_back) + " more failure" +
                   (m_held_back > 1 ? "s" : "") + " not logged before this one)";
            m_held_back = 0;
        }
        // The sink runs under the mutex, so lines from several threads never interleave.
        m_sink(out);
    }
}

size_t CFailureLog::HeldBack() const {
    std::lock_guard lock(m_mutex);
    return m_held_back;
}

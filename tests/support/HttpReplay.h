#pragma once
// httplib's request processing over bytes in memory, with the guards'
// verdict on bodies before routing as the server has it: what the HTTP layer
// makes of a connection's bytes, to hold the connection loop's own reading
// of them against. Header-only, so that fuzz targets use it as well.

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "wirely/HttpHead.h"

namespace zel_test {

// Bytes in memory as httplib's stream, counting what it takes and keeping
// what it writes.
class CBytesStream final : public httplib::Stream {
public:
    explicit CBytesStream(std::string in) : m_in(std::move(in)) {}
    bool is_readable() const override { return m_taken < m_in.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        if (m_taken == m_in.size()) {
            return -1;
        }
        const size_t n = std::min(size, m_in.size() - m_taken);
        std::memcpy(ptr, m_in.data() + m_taken, n);
        m_taken += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        m_out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 1;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 2;
    }
    socket_t socket() const override { return -1; }
    size_t Taken() const { return m_taken; }
    const std::string& Out() const { return m_out; }

private:
    std::string m_in;
    size_t m_taken = 0;
    std::string m_out;
};

// httplib with the guards' verdict on bodies before routing; every method
// echoes the body it was sent.
class CJudgedHttp final : public httplib::Server {
public:
    explicit CJudgedHttp(std::function<size_t(std::string_view)> max_body)
        : m_max_body(std::move(max_body)) {
        set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            const wirely::CBodyVerdict verdict =
                wirely::JudgeBody(req.method, m_max_body(req.path),
                                  [&req](std::string_view name) -> std::optional<std::string> {
                                      if (!req.has_header(std::string(name))) {
                                          return std::nullopt;
                                      }
                                      return req.get_header_value(std::string(name));
                                  });
            if (verdict.refusal == 0) {
                return HandlerResponse::Unhandled;
            }
            res.status = verdict.refusal;
            return HandlerResponse::Handled;
        });
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "text/plain");
        };
        Get(".*", echo);
        Post(".*", echo);
        Put(".*", echo);
        Patch(".*", echo);
        Delete(".*", echo);
        Options(".*", echo);
    }
    // Processes one request from the stream.
    void Process(CBytesStream& stream) {
        bool closed = false;
        process_request(stream, false, closed, nullptr);
    }
    // How many of the bytes one request takes.
    size_t Taken(std::string bytes) {
        CBytesStream stream(std::move(bytes));
        Process(stream);
        return stream.Taken();
    }

private:
    std::function<size_t(std::string_view)> m_max_body;
};

}  // namespace zel_test

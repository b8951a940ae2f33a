// The connection loop's reading of a request head against httplib's, on
// arbitrary bytes: whenever the loop takes a head as a request, httplib
// reads that request to the same byte (head and body), so that the loop
// hands a worker exactly one whole request; taking out the "Expect" lines
// leaves a head that reads the same.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "wirely/HttpHead.h"

namespace {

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
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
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

private:
    std::string m_in;
    size_t m_taken = 0;
};

size_t MaxBody(std::string_view path) {
    return path == "/echo" ? 64 : 0;
}

wirely::CBodyVerdict Judge(const wirely::CRequestHead& head) {
    return wirely::JudgeBody(head.method, MaxBody(head.path),
                             [&head](std::string_view name) { return head.Header(name); });
}

// httplib with the guards' verdict before routing, as the server has it.
class CJudgedHttp final : public httplib::Server {
public:
    CJudgedHttp() {
        set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            const wirely::CBodyVerdict verdict =
                wirely::JudgeBody(req.method, MaxBody(req.path),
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
        set_expect_100_continue_handler(
            [](const httplib::Request&, httplib::Response&) { return 100; });
        auto answer = [](const httplib::Request&, httplib::Response& res) { res.status = 200; };
        for (const char* pattern : {".*"}) {
            Get(pattern, answer);
            Post(pattern, answer);
            Put(pattern, answer);
            Patch(pattern, answer);
            Delete(pattern, answer);
            Options(pattern, answer);
        }
    }
    size_t Taken(const std::string& bytes) {
        CBytesStream stream(bytes);
        bool closed = false;
        process_request(stream, false, closed, nullptr);
        return stream.Taken();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CJudgedHttp http;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t end = wirely::FindHeadEnd(bytes);
    if (end == std::string::npos) {
        return 0;
    }
    wirely::CRequestHead head;
    if (!wirely::ParseRequestHead(std::string_view(bytes).substr(0, end), head)) {
        return 0;  // the loop ends such a connection after httplib's answer
    }
    const wirely::CBodyVerdict verdict = Judge(head);
    bytes.resize(end + verdict.length, 'b');
    if (http.Taken(bytes + "GET / HTTP/1.1\r\n\r\n") != end + verdict.length) {
        std::abort();
    }
    if (verdict.refusal == 0) {
        std::string without = bytes;
        const size_t new_end = wirely::RemoveExpectLines(without, head, end);
        wirely::CRequestHead again;
        if (wirely::FindHeadEnd(without) != new_end ||
            !wirely::ParseRequestHead(std::string_view(without).substr(0, new_end), again) ||
            again.Header("Expect") || again.method != head.method || again.path != head.path ||
            Judge(again).length != verdict.length) {
            std::abort();
        }
    }
    return 0;
}

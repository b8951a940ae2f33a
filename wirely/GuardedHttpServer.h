#pragma once
// The HTTP server of a public port, over cpp-httplib, with the guards such a
// port needs: a limit of connections per peer address, deadlines for each
// request's head and body, and body limits checked from the headers before a
// body is read. The remote calls and the local web site both serve through
// it; the owner registers its handlers on Http() before Bind.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

struct CGuardedHttpOptions {
    // Connections one peer address may hold at a time; more are refused at
    // once (503), so that one peer cannot occupy every worker.
    size_t max_connections_per_peer = 64;
    // A request's line and headers must have arrived this long after its
    // first byte was awaited, and its body this long after the headers; a
    // slower sender is dropped.
    std::chrono::milliseconds head_timeout{10000};
    std::chrono::milliseconds body_timeout{30000};
    // The largest body a request to the path may carry; a larger one is
    // refused from its Content-Length (413) before it is read.
    std::function<size_t(std::string_view path)> max_body = [](std::string_view) {
        return size_t{0};
    };
};

class CGuardedHttpServer {
public:
    explicit CGuardedHttpServer(CGuardedHttpOptions options);
    ~CGuardedHttpServer();
    CGuardedHttpServer(const CGuardedHttpServer&) = delete;
    CGuardedHttpServer& operator=(const CGuardedHttpServer&) = delete;

    // The handlers, worker threads and per-wait time limits are set here by
    // the owner. The socket options and the pre-routing handler belong to
    // the guards and are not to be replaced.
    httplib::Server& Http();

    // Serves every connection over TLS with the certificate (chain) and its
    // private key, PEM files. False, with the reason, when they cannot be
    // used. Called before Run.
    bool EnableTls(const std::string& cert_file, const std::string& key_file, std::string& error);

    // Binds the listening socket; port 0 picks a free one. Returns the port,
    // or -1 when the address cannot be bound.
    int Bind(const std::string& host, int port);
    // Serves until Stop. Returns false when the server could not run.
    bool Run();
    // Stops serving; idempotent, callable from any thread, also before Run.
    void Stop();

    // Connections being served right now.
    size_t GetConnectionCount() const;

private:
    class CServer;

    std::unique_ptr<CServer> m_http;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_run_called{false};
    std::atomic<bool> m_run_done{false};
};

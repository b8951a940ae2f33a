#pragma once
// The HTTP server of a public port, over cpp-httplib, with the guards such a
// port needs. One thread runs an event loop (epoll) that accepts the
// connections, does the TLS handshake and reads each request's head and
// body within their deadlines; only a request that has wholly arrived goes
// to a worker thread, which answers it with httplib and gives the
// connection back. A connection that sends slowly or waits between
// requests costs a descriptor and a few KB, not a worker. Limits: the
// connections of one peer address, the connections in all, the size of a
// head, and the body each endpoint takes, checked from the headers before
// the body is read. The remote calls and the local web site both serve
// through it; the owner registers its handlers on Http() before Bind.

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
    // once (503 and closed), so that one peer cannot hold them all.
    size_t max_connections_per_peer = 64;
    // Connections open at a time in all; more are refused like those of a
    // peer over its limit. 0: three quarters of the process's descriptors
    // (their limit raised to the most allowed), the rest left for the files
    // and databases the handlers open.
    size_t max_connections = 0;
    // A request's line and headers must have arrived this long after its
    // first byte, and its body this long after the headers; a slower sender
    // is dropped at the deadline however steadily its bytes come. A
    // connection's TLS handshake has the head's time.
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

    // The handlers, the worker threads (new_task_queue), the time a
    // kept-alive connection waits for its next request, the requests it may
    // carry and the time limit of each write are set here by the owner. The
    // socket options and the pre-routing and 100-continue handlers belong to
    // the guards and are not to be replaced.
    httplib::Server& Http();

    // Serves every connection over TLS with the certificate (chain) and its
    // private key, PEM files. False, with the reason, when they cannot be
    // used. Called before Run.
    bool EnableTls(const std::string& cert_file, const std::string& key_file, std::string& error);

    // Binds the listening socket; port 0 picks a free one. Returns the port,
    // or -1 when the address cannot be bound. Raises the process's limit of
    // open descriptors to the most it may have.
    int Bind(const std::string& host, int port);
    // Serves on the calling thread until Stop. Returns false when the
    // server could not run (not bound).
    bool Run();
    // Stops serving: Run closes every connection and returns once the
    // requests in the workers' hands are done. Idempotent, callable from any
    // thread, also before Run.
    void Stop();

    // Connections open right now.
    size_t GetConnectionCount() const;

private:
    class CServer;
    class CLoop;

    std::unique_ptr<CServer> m_http;
    std::unique_ptr<CLoop> m_loop;
};

#pragma once
// Real servers on 127.0.0.1 for the remote-command tests: the library's own
// server, a bare HTTP server whose answers a test writes, and a listener
// that accepts connections and never answers.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "plinth/core/Event.h"
#include "tests/support/RawConnection.h"
#include "tests/wirely/CallSupport.h"
#include "tests/wirely/TestMethods.h"
#include "wirely/QelNetClient.h"
#include "wirely/QelProtocol.h"
#include "wirely/QelServer.h"

namespace wirely_test {

using zel_test::CSilentListener;

// The library's server on a free port, serving on its own thread.
class CTestServer {
public:
    explicit CTestServer(CQelServerOptions options = {})
        : m_server(std::make_unique<CQelServer>(options)) {}
    ~CTestServer() { Stop(); }

    CQelServer& Server() { return *m_server; }
    int Start() {
        m_port = m_server->Bind("127.0.0.1", 0);
        if (m_port <= 0) {
            throw std::runtime_error("cannot bind a test server");
        }
        m_server->Start();
        return m_port;
    }
    void Stop() {
        if (m_server) {
            m_server->Stop();
        }
    }
    // Stops and destroys the server: its open connections are closed too.
    void Destroy() { m_server.reset(); }
    int Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    std::unique_ptr<CQelServer> m_server;
    int m_port = -1;
};

// A bare HTTP server: the test sets handlers on Http() before Start.
class CRawServer {
public:
    ~CRawServer() {
        m_http.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    httplib::Server& Http() { return m_http; }
    int Start() {
        m_port = m_http.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_http.listen_after_bind(); });
        while (!m_http.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return m_port;
    }
    void Stop() {
        m_http.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }
    // Answers log-ins with a fixed token.
    void AcceptLogins() {
        m_http.Post(std::string(wirely::kLoginPath),
                    [](const httplib::Request&, httplib::Response& res) {
                        wirely::CLoginReply reply{true, "test-token"};
                        res.set_content(wirely::EncodeLoginReply(reply),
                                        std::string(wirely::kContentType).c_str());
                    });
        m_http.Post(std::string(wirely::kLogoutPath),
                    [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    }

private:
    httplib::Server m_http;
    std::thread m_thread;
    int m_port = -1;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
inline int UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Short limits, so a failing case ends quickly.
inline CQelNetOptions QuickOptions() {
    CQelNetOptions options;
    options.connect_timeout = std::chrono::milliseconds(2000);
    options.command_timeout = std::chrono::milliseconds(3000);
    options.low_speed_time = std::chrono::seconds(2);
    return options;
}

}  // namespace wirely_test

#include "wirely/GuardedHttpServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Bounds each blocking read and write on the socket.
void SetSocketTimeout(int sock, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Waits until the socket is ready for events, at most for the given time.
bool WaitFor(int sock, short events, std::chrono::milliseconds limit) {
    if (limit.count() <= 0) {
        return false;
    }
    pollfd p{sock, events, 0};
    const auto end = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        int rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (rc > 0) {
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        }
        if (rc == 0 || errno != EINTR) {
            return false;
        }
    }
}

std::string AddressText(const sockaddr_storage& addr, int* port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        *port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        *port = ntohs(in6->sin6_port);
    } else {
        *port = 0;
    }
    return text;
}

// What the server knows of one open connection while a worker serves it.
struct CConnection {
    std::string ip;
    int port = 0;
    std::string local_ip;
    int local_port = 0;
    // Reads fail once this time has passed (the request's head or body
    // came too slowly).
    Clock::time_point deadline;
    // While the head is read, how many bytes it may still take.
    bool in_head = true;
    size_t head_bytes_left = 0;
    // The reply refused the request: no further request on this connection.
    bool close_after = false;
};

// A connection's byte stream for the HTTP layer, with the time limits of a
// public server: each wait is bounded by the read or write time limit, and
// reads by the connection's deadline as well.
class CGuardedStream final : public httplib::Stream {
public:
    // With ssl the bytes go through that TLS connection over the socket.
    CGuardedStream(int sock, SSL* ssl, CConnection& conn, std::chrono::milliseconds read_timeout,
                   std::chrono::milliseconds write_timeout)
        : m_sock(sock),
          m_ssl(ssl),
          m_conn(conn),
          m_read_timeout(read_timeout),
          m_write_timeout(write_timeout) {}

    bool HasBuffered() const {
        return m_begin < m_end || (m_ssl != nullptr && ::SSL_pending(m_ssl) > 0);
    }

    bool is_readable() const override { return HasBuffered() || WaitReadable(); }
    bool is_writable() const override {
        if (!WaitFor(m_sock, POLLOUT, m_write_timeout)) {
            return false;
        }
        char probe = 0;
        ssize_t n = ::recv(m_sock, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        return n != 0;  // 0: the peer has closed the connection
    }
    ssize_t read(char* ptr, size_t size) override {
        if (!HasBuffered()) {
            if (!WaitReadable()) {
                return -1;
            }
            ssize_t n = -1;
            if (m_ssl != nullptr) {
                n = ::SSL_read(m_ssl, m_buffer, static_cast<int>(sizeof m_buffer));
                n = n > 0 ? n
                          : (::SSL_get_error(m_ssl, static_cast<int>(n)) == SSL_ERROR_ZERO_RETURN
                                 ? 0
                                 : -1);
            } else {
                do {
                    n = ::recv(m_sock, m_buffer, sizeof m_buffer, 0);
                } while (n < 0 && errno == EINTR);
            }
            if (n <= 0) {
                return n;
            }
            m_begin = 0;
            m_end = static_cast<size_t>(n);
        }
        size_t take = std::min(size, m_end - m_begin);
        if (m_conn.in_head) {
            if (take > m_conn.head_bytes_left) {
                return -1;  // a head larger than any request of ours needs
            }
            m_conn.head_bytes_left -= take;
        }
        std::memcpy(ptr, m_buffer + m_begin, take);
        m_begin += take;
        return static_cast<ssize_t>(take);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!WaitFor(m_sock, POLLOUT, m_write_timeout)) {
            return -1;
        }
        ssize_t n = -1;
        if (m_ssl != nullptr) {
            n = ::SSL_write(m_ssl, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
            return n > 0 ? n : -1;
        }
        do {
            n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_conn.ip;
        port = m_conn.port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = m_conn.local_ip;
        port = m_conn.local_port;
    }
    socket_t socket() const override { return m_sock; }

private:
    bool WaitReadable() const {
        if (m_ssl != nullptr && ::SSL_pending(m_ssl) > 0) {
            return true;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_conn.deadline - Clock::now());
        return WaitFor(m_sock, POLLIN, std::min(left, m_read_timeout));
    }

    int m_sock;
    SSL* m_ssl;
    CConnection& m_conn;
    std::chrono::milliseconds m_read_timeout;
    std::chrono::milliseconds m_write_timeout;
    char m_buffer[16 * 1024];
    size_t m_begin = 0;
    size_t m_end = 0;
};

struct CSslFree {
    void operator()(SSL* ssl) const { ::SSL_free(ssl); }
};
struct CSslCtxFree {
    void operator()(SSL_CTX* context) const { ::SSL_CTX_free(context); }
};

// Largest request line and headers taken.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// Bodies from this size on make the server hand memory back once idle.
constexpr size_t kLargeBody = 256 * 1024;

}  // namespace

class CGuardedHttpServer::CServer final : public httplib::Server {
public:
    explicit CServer(CGuardedHttpOptions options) : m_options(std::move(options)) {
        set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return CheckHead(req, res);
        });
        // A client that asks before sending its body learns of a refusal first.
        set_expect_100_continue_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                return CheckHead(req, res) == HandlerResponse::Handled ? res.status : 100;
            });
        // Remember the listening socket, so that its backlog can be widened.
        set_socket_options([this](int sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
            m_listen_fd = sock;
        });
    }

    // The listening socket, once bound.
    int ListenFd() const { return m_listen_fd; }

    // From now on every connection is TLS with this context.
    void SetTls(std::unique_ptr<SSL_CTX, CSslCtxFree> context) { m_tls = std::move(context); }

    size_t GetConnectionCount() const {
        std::lock_guard lock(m_mutex);
        return m_active;
    }

private:
    // The head of a request has arrived: refuses a body the endpoint does
    // not take, else starts the body's deadline.
    httplib::Server::HandlerResponse CheckHead(const httplib::Request& req,
                                               httplib::Response& res) {
        CConnection* conn = Find(req.remote_addr, req.remote_port);
        if (conn != nullptr) {
            conn->in_head = false;
        }
        const bool post = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                          req.method == "DELETE";
        if (!post) {
            return HandlerResponse::Unhandled;
        }
        auto refuse = [&](int status, const char* text) {
            res.status = status;
            res.set_header("Connection", "close");
            res.set_content(text, "text/plain; charset=utf-8");
            if (conn != nullptr) {
                conn->close_after = true;
            }
            return HandlerResponse::Handled;
        };
        const size_t limit = m_options.max_body(req.path);
        if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) {
            return refuse(411, "a request body needs a Content-Length\n");
        }
        const std::string encoding = req.get_header_value("Content-Encoding");
        if (!encoding.empty() && encoding != "identity") {
            return refuse(415, "encoded request bodies are not taken\n");
        }
        const std::string length_text = req.get_header_value("Content-Length");
        char* end = nullptr;
        errno = 0;
        unsigned long long length = std::strtoull(length_text.c_str(), &end, 10);
        if (length_text.empty() || *end != '\0' || errno != 0 || length_text[0] == '-') {
            return refuse(400, "bad Content-Length\n");
        }
        if (length > limit) {
            return refuse(413, "request body too large\n");
        }
        if (length >= kLargeBody) {
            m_large_body_seen.store(true);
        }
        if (conn != nullptr) {
            conn->deadline = Clock::now() + m_options.body_timeout;
        }
        return HandlerResponse::Unhandled;
    }

    CConnection* Find(const std::string& ip, int port) {
        std::lock_guard lock(m_mutex);
        auto it = m_connections.find({ip, port});
        return it == m_connections.end() ? nullptr : it->second;
    }

    // Each accepted connection, on a worker: admitted within the peer's
    // limit, its requests served, then counted off and closed.
    bool process_and_close_socket(socket_t sock) override {
        CConnection conn = DescribeConnection(sock);
        if (!Admit(conn)) {
            RefuseBusy(sock);
            return false;
        }
        const bool ok = ServeRequests(sock, conn);
        if (conn.close_after) {
            DiscardRefusedBody(sock);
        }
        // Counted off before the socket closes: once the peer sees the end,
        // its next connection finds the place free.
        const bool trim = CountOff(conn);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        if (trim) {
            // A burst of requests leaves freed memory in the allocator's
            // arenas; hand it back to the system while nobody is served.
            ::malloc_trim(0);
        }
        return ok;
    }

    // The addresses of both ends of the connection.
    static CConnection DescribeConnection(int sock) {
        CConnection conn;
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            conn.ip = AddressText(addr, &conn.port);
        }
        len = sizeof addr;
        if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            conn.local_ip = AddressText(addr, &conn.local_port);
        }
        return conn;
    }

    // Counts the connection in for its peer; false when the peer already
    // holds as many as it may.
    bool Admit(CConnection& conn) {
        std::lock_guard lock(m_mutex);
        size_t& of_peer = m_per_peer[conn.ip];
        if (of_peer < std::max<size_t>(m_options.max_connections_per_peer, 1)) {
            ++of_peer;
            ++m_active;
            m_connections[{conn.ip, conn.port}] = &conn;
            return true;
        }
        if (of_peer == 0) {
            m_per_peer.erase(conn.ip);
        }
        return false;
    }

    // Best effort, never waiting: the peer holds enough connections.
    static void RefuseBusy(int sock) {
        static constexpr char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
            "Content-Length: 0\r\n\r\n";
        (void)::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }

    // The requests of the connection, one after another while it is kept
    // alive, each within its head's and body's deadlines.
    bool ServeRequests(int sock, CConnection& conn) {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        // Over TLS the handshake comes first, within the time a request's
        // head has; the socket's own time limits bound each TLS read and
        // write that the stream's waits have not.
        std::unique_ptr<SSL, CSslFree> ssl;
        bool handshake = true;
        if (m_tls) {
            SetSocketTimeout(sock, m_options.head_timeout);
            ssl.reset(::SSL_new(m_tls.get()));
            handshake = ssl && ::SSL_set_fd(ssl.get(), sock) == 1 && ::SSL_accept(ssl.get()) == 1;
        }
        CGuardedStream stream(
            sock, ssl.get(), conn,
            duration_cast<milliseconds>(std::chrono::seconds(read_timeout_sec_) +
                                        std::chrono::microseconds(read_timeout_usec_)),
            duration_cast<milliseconds>(std::chrono::seconds(write_timeout_sec_) +
                                        std::chrono::microseconds(write_timeout_usec_)));
        bool ok = false;
        for (size_t left = handshake ? std::max<size_t>(keep_alive_max_count_, 1) : 0; left > 0;
             --left) {
            if (!WaitForRequest(sock, stream)) {
                break;
            }
            conn.deadline = Clock::now() + m_options.head_timeout;
            conn.in_head = true;
            conn.head_bytes_left = kMaxHeadBytes;
            conn.close_after = false;
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            if (!ok || closed || conn.close_after) {
                break;
            }
        }
        if (ssl && handshake) {
            ::SSL_shutdown(ssl.get());  // best effort: the close notice
        }
        return ok;
    }

    // The refused body may still be on its way: closing now would reset the
    // connection, and the client could lose the answer. Waits a little for
    // the client to stop sending; what arrives is thrown away unread.
    static void DiscardRefusedBody(int sock) {
        ::shutdown(sock, SHUT_WR);
        const auto until = Clock::now() + std::chrono::seconds(1);
        char sink[16 * 1024];
        while (
            WaitFor(sock, POLLIN,
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
            ssize_t n = ::recv(sock, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                break;
            }
        }
    }

    // Counts the connection off for its peer; true when the server has
    // become idle and should hand memory back.
    bool CountOff(const CConnection& conn) {
        std::lock_guard lock(m_mutex);
        m_connections.erase({conn.ip, conn.port});
        auto it = m_per_peer.find(conn.ip);
        if (it != m_per_peer.end() && --it->second == 0) {
            m_per_peer.erase(it);
        }
        --m_active;
        const auto now = Clock::now();
        if (m_active == 0 &&
            (m_large_body_seen.exchange(false) || now - m_last_trim > std::chrono::seconds(1))) {
            m_last_trim = now;
            return true;
        }
        return false;
    }

    // Waits for the first byte of the next request, for the keep-alive time
    // at most, and no longer once the server stops.
    bool WaitForRequest(int sock, const CGuardedStream& stream) const {
        if (stream.HasBuffered()) {
            return true;
        }
        const auto end = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        while (svr_sock_ != INVALID_SOCKET) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            if (WaitFor(sock, POLLIN, std::min(left, std::chrono::milliseconds(100)))) {
                return true;
            }
        }
        return false;
    }

    const CGuardedHttpOptions m_options;
    mutable std::mutex m_mutex;
    std::map<std::string, size_t> m_per_peer;
    std::map<std::pair<std::string, int>, CConnection*> m_connections;
    size_t m_active = 0;
    std::atomic<bool> m_large_body_seen{false};
    Clock::time_point m_last_trim{};
    int m_listen_fd = -1;
    std::unique_ptr<SSL_CTX, CSslCtxFree> m_tls;
};

CGuardedHttpServer::CGuardedHttpServer(CGuardedHttpOptions options)
    : m_http(std::make_unique<CServer>(std::move(options))) {}

CGuardedHttpServer::~CGuardedHttpServer() {
    Stop();
}

httplib::Server& CGuardedHttpServer::Http() {
    return *m_http;
}

bool CGuardedHttpServer::EnableTls(const std::string& cert_file, const std::string& key_file,
                                   std::string& error) {
    std::unique_ptr<SSL_CTX, CSslCtxFree> context(::SSL_CTX_new(::TLS_server_method()));
    const auto why = [&error](const std::string& what) {
        char text[256] = {};
        ::ERR_error_string_n(::ERR_get_error(), text, sizeof text);
        error = what + " (" + text + ")";
        ::ERR_clear_error();
        return false;
    };
    if (!context) {
        return why("cannot make a TLS context");
    }
    ::SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    if (::SSL_CTX_use_certificate_chain_file(context.get(), cert_file.c_str()) != 1) {
        return why("cannot use the certificate " + cert_file);
    }
    if (::SSL_CTX_use_PrivateKey_file(context.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        return why("cannot use the private key " + key_file);
    }
    if (::SSL_CTX_check_private_key(context.get()) != 1) {
        return why("the private key " + key_file + " does not belong to " + cert_file);
    }
    m_http->SetTls(std::move(context));
    return true;
}

int CGuardedHttpServer::Bind(const std::string& host, int port) {
    int bound = -1;
    if (port == 0) {
        bound = m_http->bind_to_any_port(host);
    } else {
        bound = m_http->bind_to_port(host, port) ? port : -1;
    }
    // httplib listens with a backlog of a few connections; a burst of
    // clients would see their connections dropped and retried seconds later.
    if (bound > 0 && m_http->ListenFd() >= 0) {
        ::listen(m_http->ListenFd(), SOMAXCONN);
    }
    return bound;
}

bool CGuardedHttpServer::Run() {
    m_run_called.store(true);
    bool ok = true;
    if (!m_stop.load()) {
        ok = m_http->listen_after_bind();
    }
    m_run_done.store(true);
    return ok;
}

void CGuardedHttpServer::Stop() {
    m_stop.store(true);
    if (!m_run_called.load()) {
        return;  // Run sees the flag and does not start
    }
    // Run may be on its way into the accept loop: wait until it is there.
    while (!m_http->is_running() && !m_run_done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_http->stop();
}

size_t CGuardedHttpServer::GetConnectionCount() const {
    return m_http->GetConnectionCount();
}

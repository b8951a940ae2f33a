#include "wirely/QelServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <random>

#include "plinth/core/Fd.h"
#include "wirely/QelProtocol.h"

namespace {

std::string NewToken() {
    std::random_device random;  // the kernel's random source
    std::string token;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        uint32_t word = random();
        for (int j = 0; j < 8; ++j) {
            token.push_back(kHex[word & 0xF]);
            word >>= 4;
        }
    }
    return token;
}

CQelHttpAnswer TextAnswer(int status, std::string text) {
    return CQelHttpAnswer{status, std::move(text), "text/plain; charset=utf-8"};
}

using Clock = std::chrono::steady_clock;

struct CSslFree {
    void operator()(SSL* ssl) const { ::SSL_free(ssl); }
};
struct CSslCtxFree {
    void operator()(SSL_CTX* context) const { ::SSL_CTX_free(context); }
};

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

// Largest request line and headers taken.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// Bodies from this size on make the server hand memory back once idle.
constexpr size_t kLargeBody = 256 * 1024;

}  // namespace

// The HTTP server with the guards of a public server: a limit of
// connections per peer address, deadlines for each request's head and
// body, and body limits checked from the headers before a body is read.
class CGuardedHttpServer final : public httplib::Server {
public:
    explicit CGuardedHttpServer(const CQelServerOptions& options) : m_options(options) {}

    // From now on every connection is TLS with this context.
    void SetTls(std::unique_ptr<SSL_CTX, CSslCtxFree> context) { m_tls = std::move(context); }

    size_t GetConnectionCount() const {
        std::lock_guard lock(m_mutex);
        return m_active;
    }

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
        const size_t limit =
            req.path == wirely::kCallPath ? m_options.max_call_body : m_options.max_login_body;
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

private:
    CConnection* Find(const std::string& ip, int port) {
        std::lock_guard lock(m_mutex);
        auto it = m_connections.find({ip, port});
        return it == m_connections.end() ? nullptr : it->second;
    }

    bool process_and_close_socket(socket_t sock) override {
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
        bool admitted = false;
        {
            std::lock_guard lock(m_mutex);
            size_t& of_peer = m_per_peer[conn.ip];
            if (of_peer < std::max<size_t>(m_options.max_connections_per_peer, 1)) {
                ++of_peer;
                ++m_active;
                m_connections[{conn.ip, conn.port}] = &conn;
                admitted = true;
            } else if (of_peer == 0) {
                m_per_peer.erase(conn.ip);
            }
        }
        if (!admitted) {
            // Best effort, never waiting: the peer holds enough connections.
            static constexpr char kBusy[] =
                "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                "Content-Length: 0\r\n\r\n";
            (void)::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
            return false;
        }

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
        if (conn.close_after) {
            // The refused body may still be on its way: closing now would
            // reset the connection, and the client could lose the answer.
            // Wait a little for the client to stop sending; what arrives
            // is thrown away unread.
            ::shutdown(sock, SHUT_WR);
            const auto until = Clock::now() + std::chrono::seconds(1);
            char sink[16 * 1024];
            while (WaitFor(
                sock, POLLIN,
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
                ssize_t n = ::recv(sock, sink, sizeof sink, 0);
                if (n == 0 || (n < 0 && errno != EINTR)) {
                    break;
                }
            }
        }
        // Counted off before the socket closes: once the peer sees the end,
        // its next connection finds the place free.
        bool trim = false;
        {
            std::lock_guard lock(m_mutex);
            m_connections.erase({conn.ip, conn.port});
            auto it = m_per_peer.find(conn.ip);
            if (it != m_per_peer.end() && --it->second == 0) {
                m_per_peer.erase(it);
            }
            --m_active;
            const auto now = Clock::now();
            if (m_active == 0 && (m_large_body_seen.exchange(false) ||
                                  now - m_last_trim > std::chrono::seconds(1))) {
                m_last_trim = now;
                trim = true;
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        if (trim) {
            // A burst of requests leaves freed memory in the allocator's
            // arenas; hand it back to the system while nobody is served.
            ::malloc_trim(0);
        }
        return ok;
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

    const CQelServerOptions& m_options;
    std::unique_ptr<SSL_CTX, CSslCtxFree> m_tls;
    mutable std::mutex m_mutex;
    std::map<std::string, size_t> m_per_peer;
    std::map<std::pair<std::string, int>, CConnection*> m_connections;
    size_t m_active = 0;
    std::atomic<bool> m_large_body_seen{false};
    Clock::time_point m_last_trim{};
};

struct CQelServer::CFileOffer {
    DWORD value = 0;
    std::string path;
    std::string name;
};

struct CQelServer::CSession {
    std::string token;
    std::string host_name;
    std::string peer;
    bool called = false;  // made a call or fetched a file
    std::chrono::steady_clock::time_point last_used;
    std::mutex mutex;
    std::deque<CFileOffer> files;
};

struct CQelServer::CImpl {
    explicit CImpl(const CQelServerOptions& options) : http(options) {}
    CGuardedHttpServer http;
};

namespace {

// Answers with the content of the file at the path, read as the client takes
// it, with an ETag that changes when the file does; false when it is no
// longer a regular file.
bool SendFile(const std::string& path, httplib::Response& res) {
    auto fd = std::make_shared<CFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd->Valid() || ::fstat(fd->Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    res.set_header(
        "ETag", "\"" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(st.st_ino) + "\"");
    res.set_content_provider(size, "application/octet-stream",
                             [fd, buffer = std::make_shared<std::vector<char>>(1 << 20)](
                                 size_t offset, size_t length, httplib::DataSink& sink) {
                                 size_t want = std::min(length, buffer->size());
                                 ssize_t got = ::pread(fd->Get(), buffer->data(), want,
                                                       static_cast<off_t>(offset));
                                 if (got <= 0) {
                                     return false;  // the file shrank: break the transfer
                                 }
                                 return sink.write(buffer->data(), static_cast<size_t>(got));
                             });
    return true;
}

}  // namespace

CQelServer::CQelServer(CQelServerOptions options)
    : m_options(options),
      m_last_sweep(std::chrono::steady_clock::now()),
      m_impl(std::make_unique<CImpl>(m_options)) {
    // Start the file values at an unguessable place, so a value from an
    // earlier run of the server does not name a file of this one.
    m_next_file = std::random_device{}() & 0x3FFFFFFF;
    auto& http = m_impl->http;
    const size_t threads = std::max<size_t>(m_options.threads, 2);
    // httplib takes ownership of the queue it is given.
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http.set_payload_max_length(wirely::kMaxBodyBytes);
    http.set_keep_alive_max_count(1000);
    http.set_keep_alive_timeout(2);
    http.set_read_timeout(10, 0);
    http.set_write_timeout(30, 0);
    http.set_tcp_nodelay(true);
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return m_impl->http.CheckHead(req, res);
    });
    // A client that asks before sending its body learns of a refusal first.
    http.set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
            return m_impl->http.CheckHead(req, res) == httplib::Server::HandlerResponse::Handled
                       ? res.status
                       : 100;
        });
    // Remember the listening socket, so Bind can widen its backlog.
    http.set_socket_options([this](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        m_listen_fd = sock;
    });

    auto token_of = [](const httplib::Request& req) {
        return req.get_header_value(std::string(wirely::kSessionHeader));
    };
    auto send = [](httplib::Response& res, CQelHttpAnswer answer) {
        res.status = answer.status;
        res.set_content(std::move(answer.body), answer.content_type.c_str());
    };
    http.Post(std::string(wirely::kLoginPath),
              [this, send](const httplib::Request& req, httplib::Response& res) {
                  send(res, HandleLogin(req.body, req.remote_addr));
              });
    http.Post(std::string(wirely::kLogoutPath),
              [this, send, token_of](const httplib::Request& req, httplib::Response& res) {
                  send(res, HandleLogout(token_of(req)));
              });
    http.Post(std::string(wirely::kCallPath),
              [this, send, token_of](const httplib::Request& req, httplib::Response& res) {
                  send(res, HandleCall(token_of(req), req.body));
              });
    http.Get(std::string(wirely::kFilePathPrefix) + R"((\d{1,10}))",
             [this, send, token_of](const httplib::Request& req, httplib::Response& res) {
                 CQelHttpAnswer refusal;
                 const std::string path =
                     OfferedFile(token_of(req), std::stoull(req.matches[1].str()),
                                 req.get_param_value("name"), &refusal);
                 if (path.empty()) {
                     return send(res, std::move(refusal));
                 }
                 if (!SendFile(path, res)) {
                     return send(res, TextAnswer(404, "file gone\n"));
                 }
             });
}

CQelServer::~CQelServer() {
    Stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CQelServer::AddMethod(const std::string& service, const std::string& method,
                           CQelMethod handler) {
    m_methods[{service, method}] = std::move(handler);
}

bool CQelServer::EnableTls(const std::string& cert_file, const std::string& key_file,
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
    m_impl->http.SetTls(std::move(context));
    return true;
}

int CQelServer::Bind(const std::string& host, int port) {
    if (port == 0) {
        m_port = m_impl->http.bind_to_any_port(host);
    } else {
        m_port = m_impl->http.bind_to_port(host, port) ? port : -1;
    }
    // httplib listens with a backlog of a few connections; a burst of
    // clients would see their connections dropped and retried seconds later.
    if (m_port > 0 && m_listen_fd >= 0) {
        ::listen(m_listen_fd, SOMAXCONN);
    }
    return m_port;
}

bool CQelServer::Run() {
    m_run_called.store(true);
    bool ok = true;
    if (!m_stop.load()) {
        ok = m_impl->http.listen_after_bind();
    }
    m_run_done.store(true);
    return ok;
}

void CQelServer::Start() {
    m_thread = std::thread([this] { Run(); });
}

void CQelServer::Stop() {
    m_stop.store(true);
    if (!m_run_called.load()) {
        return;  // Run sees the flag and does not start
    }
    // Run may be on its way into the accept loop: wait until it is there.
    while (!m_impl->http.is_running() && !m_run_done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_impl->http.stop();
}

size_t CQelServer::GetSessionCount() const {
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

size_t CQelServer::GetConnectionCount() const {
    return m_impl->http.GetConnectionCount();
}

namespace {
// How long a session may stay unused before it is forgotten.
template <class Session>
std::chrono::seconds IdleLimit(const Session& session, const CQelServerOptions& options) {
    return session.called ? options.session_idle
                          : std::min(options.session_idle, options.unused_session_idle);
}
}  // namespace

void CQelServer::EraseSession(
    std::map<std::string, std::shared_ptr<CSession>, std::less<>>::iterator it) {
    auto peer = m_peer_sessions.find(it->second->peer);
    if (peer != m_peer_sessions.end() && --peer->second == 0) {
        m_peer_sessions.erase(peer);
    }
    m_sessions.erase(it);
}

void CQelServer::ForgetIdleSessions() {
    // Called with m_mutex held.
    auto now = std::chrono::steady_clock::now();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        bool expired = false;
        {
            std::lock_guard lock(it->second->mutex);
            expired = now - it->second->last_used > IdleLimit(*it->second, m_options);
        }
        if (expired) {
            auto next = std::next(it);
            EraseSession(it);
            it = next;
        } else {
            ++it;
        }
    }
    m_last_sweep = now;
}

bool CQelServer::MakeRoomForLogin(std::string_view peer) {
    // Called with m_mutex held.
    auto now = std::chrono::steady_clock::now();
    auto peer_count = m_peer_sessions.find(peer);
    const bool peer_full =
        !peer.empty() && peer_count != m_peer_sessions.end() &&
        peer_count->second >= std::max<size_t>(m_options.max_sessions_per_peer, 1);
    const bool server_full = m_sessions.size() >= m_options.max_sessions;
    if (!peer_full && !server_full) {
        return true;
    }
    // The session that gives way: for a full peer, its own that has not
    // made a call yet, oldest first; for a full server, any session unused
    // long enough, one that never made a call before one that did, the
    // one unused longest first.
    auto victim = m_sessions.end();
    auto rank = [](const CSession& s) { return std::make_pair(s.called, s.last_used); };
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        CSession& s = *it->second;
        std::lock_guard lock(s.mutex);
        bool eligible = peer_full ? (s.peer == peer && !s.called)
                                  : now - s.last_used >= m_options.session_give_way;
        if (!eligible) {
            continue;
        }
        if (victim == m_sessions.end()) {
            victim = it;
            continue;
        }
        std::lock_guard other(victim->second->mutex);
        if (rank(s) < rank(*victim->second)) {
            victim = it;
        }
    }
    if (victim == m_sessions.end()) {
        return false;
    }
    EraseSession(victim);
    // A full peer on a full server: one more must give way.
    return MakeRoomForLogin(peer);
}

std::shared_ptr<CQelServer::CSession> CQelServer::FindSession(std::string_view token) {
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    if (now - m_last_sweep > std::chrono::seconds(5) || m_options.session_idle.count() == 0) {
        ForgetIdleSessions();
    }
    auto it = m_sessions.find(token);
    if (it == m_sessions.end()) {
        return nullptr;
    }
    bool expired = false;
    {
        std::lock_guard session_lock(it->second->mutex);
        expired = now - it->second->last_used > IdleLimit(*it->second, m_options);
        if (!expired) {
            it->second->last_used = now;
            it->second->called = true;
        }
    }
    if (expired) {
        EraseSession(it);
        return nullptr;
    }
    return it->second;
}

std::string CQelServer::OfferedFile(std::string_view token, unsigned long long value,
                                    std::string_view name, CQelHttpAnswer* refusal) {
    auto session = FindSession(token);
    if (!session) {
        *refusal = TextAnswer(401, "not logged in\n");
        return {};
    }
    std::string path;
    {
        std::lock_guard lock(session->mutex);
        for (const auto& offer : session->files) {
            if (offer.value == value && offer.name == name) {
                path = offer.path;
            }
        }
    }
    if (path.empty()) {
        *refusal = TextAnswer(404, "no such file was handed out\n");
    }
    return path;
}

CQelHttpAnswer CQelServer::HandleLogin(std::string_view body, std::string_view peer) {
    wirely::CLoginRequest request;
    try {
        request = wirely::ParseLoginRequest(body);
    } catch (const CQelNetException& e) {
        return TextAnswer(400, "malformed log-in request: " + e.What() + "\n");
    }
    auto session = std::make_shared<CSession>();
    session->token = NewToken();
    session->host_name = request.host_name;
    session->peer = std::string(peer);
    session->last_used = std::chrono::steady_clock::now();
    wirely::CLoginReply reply;
    {
        std::lock_guard lock(m_mutex);
        if (m_sessions.size() >= m_options.max_sessions ||
            std::chrono::steady_clock::now() - m_last_sweep > std::chrono::seconds(1)) {
            ForgetIdleSessions();
        }
        if (!MakeRoomForLogin(peer)) {
            reply.ok = false;
            reply.token_or_error = "服务器繁忙,请稍后再试!";
        } else {
            m_sessions.emplace(session->token, session);
            ++m_peer_sessions[session->peer];
            reply.ok = true;
            reply.token_or_error = session->token;
        }
    }
    return CQelHttpAnswer{200, wirely::EncodeLoginReply(reply)};
}

CQelHttpAnswer CQelServer::HandleLogout(std::string_view token) {
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(token);
    if (it != m_sessions.end()) {
        EraseSession(it);
    }
    return TextAnswer(200, "bye\n");
}

CQelHttpAnswer CQelServer::HandleCall(std::string_view token, std::string_view body) {
    auto session = FindSession(token);
    if (!session) {
        return TextAnswer(401, "not logged in\n");
    }
    CQelCommand command;
    try {
        command = wirely::ParseCallRequest(body);
    } catch (const CQelNetException& e) {
        return TextAnswer(400, "malformed command: " + e.What() + "\n");
    }
    wirely::CCallReply reply;
    reply.id = command.GetId();
    auto method = m_methods.find({command.GetServiceName(), command.GetMethodName()});
    if (method == m_methods.end()) {
        reply.status = wirely::kReplyUnknownMethod;
        reply.error = "no method " + command.GetServiceName() + "." + command.GetMethodName();
        return CQelHttpAnswer{200, wirely::EncodeCallReply(reply)};
    }
    CQelArchive& args = command.GetArgArchive();
    CQelCall call{command,
                  args,
                  CQelArchive(1),
                  CQelArchive(1),
                  session->host_name,
                  [this, &session](const std::string& path, const std::string& name) {
                      CFileOffer offer;
                      {
                          std::lock_guard lock(m_mutex);
                          offer.value = ++m_next_file;
                      }
                      offer.path = path;
                      offer.name = name;
                      std::lock_guard lock(session->mutex);
                      session->files.push_back(offer);
                      while (session->files.size() > m_options.max_files_per_session) {
                          session->files.pop_front();
                      }
                      return offer.value;
                  },
                  [this, &session](DWORD value, const std::string& path, const std::string& name) {
                      std::lock_guard lock(session->mutex);
                      session->files.push_back(CFileOffer{value, path, name});
                      while (session->files.size() > m_options.max_files_per_session) {
                          session->files.pop_front();
                      }
                  }};
    try {
        method->second(call);
        if (!args.AtEnd()) {
            throw CQelNetException(QEL_ERR_MALFORMED, "more arguments than the method takes");
        }
        reply.args = std::move(call.out_args);
        reply.result = std::move(call.result);
    } catch (const CQelNetException& e) {
        reply.status = wirely::kReplyBadArguments;
        reply.error = e.What();
    } catch (const std::exception& e) {
        reply.status = wirely::kReplyFailed;
        reply.error = e.what();
    }
    return CQelHttpAnswer{200, wirely::EncodeCallReply(reply)};
}

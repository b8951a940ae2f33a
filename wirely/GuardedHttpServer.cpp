#include "wirely/GuardedHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "plinth/core/Fd.h"
#include "wirely/HttpHead.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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
// Bytes taken from a socket at a time.
constexpr size_t kReadChunk = 16 * 1024;
// How long the rest of a refused body is read and thrown away, so that
// closing does not reset the connection before the client has the answer.
constexpr auto kDrainTime = std::chrono::seconds(1);
// How long accepting waits when the process has no descriptor left.
constexpr auto kAcceptPause = milliseconds(100);

enum class EState {
    Handshake,  // TLS: the handshake is under way
    Idle,       // waiting for the first byte of the next request
    Head,       // the request's line and headers are arriving
    Body,       // its body is arriving
    Busy,       // a worker has the connection
    Draining,   // answered with a refusal: the rest of the body is discarded
};

// What becomes of a connection after a worker answered its request.
enum class EAfter { KeepAlive, Drain, Close };

// One open connection. The loop owns it; while it is Busy only the worker
// that has it touches it, and gives it back through the loop's queue.
struct CConnection {
    uint64_t id = 0;
    CFd fd;
    std::unique_ptr<SSL, CSslFree> ssl;  // freed before the socket closes
    bool tls_open = false;               // handshake done, no TLS error since
    std::string ip;
    int port = 0;
    std::string local_ip;
    int local_port = 0;

    EState state = EState::Idle;
    uint32_t events = 0;  // what epoll watches for; 0: not watched
    std::multimap<Clock::time_point, uint64_t>::iterator timer;
    bool timed = false;
    bool peer_closed = false;  // the peer sent its end (or the socket failed)

    // Bytes received that no request has taken yet start at `taken`; a head
    // being read starts at 0.
    std::string in;
    size_t taken = 0;
    size_t scanned = 0;      // the head's end was looked for up to here
    size_t request_end = 0;  // while the body arrives: where the request ends
    size_t served = 0;
    bool malformed = false;  // the head in the worker's hands is not HTTP
    EAfter after = EAfter::Close;
};

// A connection's bytes for the HTTP layer on a worker. Reads take the
// request the loop has received (and what else has arrived, never
// waiting); each write waits at most the write time limit.
class CWorkerStream final : public httplib::Stream {
public:
    CWorkerStream(CConnection& conn, milliseconds write_timeout)
        : m_conn(conn), m_write_timeout(write_timeout) {}

    bool is_readable() const override { return m_conn.taken < m_conn.in.size(); }
    bool is_writable() const override {
        if (!WaitFor(m_conn.fd.Get(), POLLOUT, m_write_timeout)) {
            return false;
        }
        char probe = 0;
        ssize_t n = ::recv(m_conn.fd.Get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        return n != 0;  // 0: the peer has closed the connection
    }
    ssize_t read(char* ptr, size_t size) override {
        if (m_conn.taken == m_conn.in.size() && !ReadArrived()) {
            return -1;
        }
        const size_t take = std::min(size, m_conn.in.size() - m_conn.taken);
        std::memcpy(ptr, m_conn.in.data() + m_conn.taken, take);
        m_conn.taken += take;
        if (m_conn.taken >= kLargeBody) {
            // A large body is copied into the request as it is read: what
            // has been taken is let go on the way, so that it is not held
            // twice.
            m_conn.in.erase(0, m_conn.taken);
            m_conn.in.shrink_to_fit();
            m_conn.taken = 0;
        }
        return static_cast<ssize_t>(take);
    }
    ssize_t write(const char* ptr, size_t size) override {
        const int sock = m_conn.fd.Get();
        for (;;) {
            short wait = POLLOUT;
            if (m_conn.ssl) {
                ::ERR_clear_error();
                const int n = ::SSL_write(m_conn.ssl.get(), ptr,
                                          static_cast<int>(std::min<size_t>(size, INT_MAX)));
                if (n > 0) {
                    return n;
                }
                const int error = ::SSL_get_error(m_conn.ssl.get(), n);
                if (error == SSL_ERROR_WANT_READ) {
                    wait = POLLIN;
                } else if (error != SSL_ERROR_WANT_WRITE) {
                    m_conn.tls_open = false;
                    return -1;
                }
            } else {
                const ssize_t n = ::send(sock, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n >= 0) {
                    return n;
                }
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    return -1;
                }
            }
            if (!WaitFor(sock, wait, m_write_timeout)) {
                return -1;
            }
        }
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_conn.ip;
        port = m_conn.port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = m_conn.local_ip;
        port = m_conn.local_port;
    }
    socket_t socket() const override { return m_conn.fd.Get(); }

private:
    // Takes what has arrived beyond the received request without waiting;
    // false when nothing has.
    bool ReadArrived() {
        char buffer[kReadChunk];
        ssize_t n = -1;
        if (m_conn.ssl) {
            ::ERR_clear_error();
            n = ::SSL_read(m_conn.ssl.get(), buffer, static_cast<int>(sizeof buffer));
        } else {
            n = ::recv(m_conn.fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        }
        if (n <= 0) {
            return false;
        }
        m_conn.in.append(buffer, static_cast<size_t>(n));
        return true;
    }

    CConnection& m_conn;
    milliseconds m_write_timeout;
};

// Raises the process's soft limit of open descriptors to its hard limit;
// returns the limit now in force.
size_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

// The request layer: httplib's request processing with the guards' checks,
// run by a worker over a request the loop has received.
class CGuardedHttpServer::CServer final : public httplib::Server {
public:
    explicit CServer(CGuardedHttpOptions options) : m_options(std::move(options)) {
        set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return CheckHead(req, res);
        });
        // A client that asks before sending its body learns of a refusal
        // first (the loop has answered the question for the bodies it takes).
        set_expect_100_continue_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                return CheckHead(req, res) == HandlerResponse::Handled ? res.status : 100;
            });
        set_socket_options([](int sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
    }

    const CGuardedHttpOptions& Options() const { return m_options; }

    // The listening socket, once bound; from then on the caller's to close.
    // httplib keeps its number only to tell that the server runs: a reply
    // written by a content provider goes on while it is set.
    int Listener() const { return svr_sock_.load(); }
    // Replies written by content providers stop at their next piece.
    void MarkStopping() { svr_sock_.store(INVALID_SOCKET); }

    void SetTls(std::unique_ptr<SSL_CTX, CSslCtxFree> context) { m_tls = std::move(context); }
    SSL_CTX* Tls() const { return m_tls.get(); }

    milliseconds KeepAliveTime() const { return std::chrono::seconds(keep_alive_timeout_sec_); }
    size_t KeepAliveCount() const { return std::max<size_t>(keep_alive_max_count_, 1); }
    milliseconds WriteTimeout() const {
        return std::chrono::duration_cast<milliseconds>(
            std::chrono::seconds(write_timeout_sec_) +
            std::chrono::microseconds(write_timeout_usec_));
    }
    std::unique_ptr<httplib::TaskQueue> NewWorkers() const {
        return std::unique_ptr<httplib::TaskQueue>(new_task_queue());
    }

    // On a worker: answers the request at the front of the connection's
    // received bytes and says what becomes of the connection.
    void Serve(CConnection& conn) {
        CWorkerStream stream(conn, WriteTimeout());
        const bool last = conn.served + 1 >= KeepAliveCount();
        bool closed = false;
        bool refused = false;
        bool ok = false;
        try {
            ok = process_request(stream, last, closed,
                                 [&](httplib::Request& req) { refused = Judge(req).refusal != 0; });
        } catch (...) {
            ok = false;  // no answer could be written: the connection ends
        }
        ++conn.served;
        conn.after = refused                 ? EAfter::Drain
                     : !ok || closed || last ? EAfter::Close
                                             : EAfter::KeepAlive;
    }

private:
    wirely::CBodyVerdict Judge(const httplib::Request& req) const {
        return wirely::JudgeBody(req.method, m_options.max_body(req.path),
                                 [&req](std::string_view name) -> std::optional<std::string> {
                                     const std::string key(name);
                                     if (!req.has_header(key)) {
                                         return std::nullopt;
                                     }
                                     return req.get_header_value(key);
                                 });
    }

    // The head of a request has arrived: refuses a body the endpoint does
    // not take (the loop has then not waited for it).
    HandlerResponse CheckHead(const httplib::Request& req, httplib::Response& res) const {
        const wirely::CBodyVerdict verdict = Judge(req);
        if (verdict.refusal == 0) {
            return HandlerResponse::Unhandled;
        }
        res.status = verdict.refusal;
        res.set_header("Connection", "close");
        res.set_content(verdict.reason, "text/plain; charset=utf-8");
        return HandlerResponse::Handled;
    }

    const CGuardedHttpOptions m_options;
    std::unique_ptr<SSL_CTX, CSslCtxFree> m_tls;
};

// The event loop: accepts, handshakes and receives on one thread; hands
// each wholly received request to a worker and takes the connection back.
class CGuardedHttpServer::CLoop {
public:
    CLoop() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void SetListener(CFd listener, size_t max_connections) {
        m_listen = std::move(listener);
        m_max_connections = std::max<size_t>(max_connections, 1);
    }

    bool Run(CServer& http);

    void Stop() {
        m_stop.store(true);
        Wake();
    }

    size_t Count() const { return m_open.load(); }

private:
    static constexpr uint64_t kListenId = 0;
    static constexpr uint64_t kWakeId = 1;

    void Wake() {
        const uint64_t one = 1;
        (void)!::write(m_wake.Get(), &one, sizeof one);
    }

    // Called by a worker when it is done with the connection.
    void GiveBack(uint64_t id) {
        {
            std::lock_guard lock(m_mutex);
            m_returned.push_back(id);
        }
        Wake();
    }

    int Timeout() const;
    void Accept();
    void Admit(CFd fd, const sockaddr_storage& peer);
    static void RefuseBusy(int sock);
    void OnEvent(CConnection& conn);
    void Handshake(CConnection& conn);
    void Receive(CConnection& conn);
    bool ReadArrived(CConnection& conn);
    void Advance(CConnection& conn);
    bool SendNow(CConnection& conn, std::string_view bytes);
    void Dispatch(CConnection& conn);
    void TakeReturned();
    void OnReturned(CConnection& conn);
    void Drain(CConnection& conn);
    void Close(CConnection& conn);
    void ExpireDeadlines();
    void Shutdown();

    void Watch(CConnection& conn, uint32_t events);
    void Unwatch(CConnection& conn);
    void SetDeadline(CConnection& conn, Clock::duration from_now);
    void ClearDeadline(CConnection& conn);

    // Set before Run; touched by other threads only through these.
    CFd m_listen;
    CFd m_wake;
    size_t m_max_connections = 1;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_open{0};
    std::mutex m_mutex;
    std::vector<uint64_t> m_returned;  // given back by the workers

    // The loop thread's own.
    CServer* m_http = nullptr;
    CFd m_epoll;
    std::unique_ptr<httplib::TaskQueue> m_workers;
    std::unordered_map<uint64_t, std::unique_ptr<CConnection>> m_connections;
    std::unordered_map<std::string, size_t> m_per_peer;
    std::multimap<Clock::time_point, uint64_t> m_deadlines;
    uint64_t m_next_id = kWakeId + 1;
    bool m_accepting = false;
    Clock::time_point m_accept_again{};
    bool m_large_body_seen = false;
    Clock::time_point m_last_trim{};
};

bool CGuardedHttpServer::CLoop::Run(CServer& http) {
    if (m_stop.load()) {
        return true;  // stopped before it started
    }
    if (!m_listen.Valid() || !m_wake.Valid()) {
        return false;
    }
    m_http = &http;
    m_epoll = CFd(::epoll_create1(EPOLL_CLOEXEC));
    if (!m_epoll.Valid()) {
        return false;
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeId;
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.u64 = kListenId;
    if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_wake.Get(), &wake) != 0 ||
        ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_listen.Get(), &listen) != 0) {
        return false;
    }
    m_accepting = true;
    m_workers = http.NewWorkers();

    std::vector<epoll_event> events(256);
    while (!m_stop.load()) {
        const int n =
            ::epoll_wait(m_epoll.Get(), events.data(), static_cast<int>(events.size()), Timeout());
        if (n < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[static_cast<size_t>(i)].data.u64;
            if (id == kListenId) {
                Accept();
            } else if (id == kWakeId) {
                uint64_t count = 0;
                (void)!::read(m_wake.Get(), &count, sizeof count);
                TakeReturned();
            } else if (auto it = m_connections.find(id);
                       it != m_connections.end() && it->second->state != EState::Busy) {
                OnEvent(*it->second);
            }
        }
        ExpireDeadlines();
        if (!m_accepting && Clock::now() >= m_accept_again && !m_stop.load()) {
            m_accepting = ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_listen.Get(), &listen) == 0;
        }
    }
    Shutdown();
    return true;
}

// Until the earliest deadline (or the end of a pause in accepting).
int CGuardedHttpServer::CLoop::Timeout() const {
    std::optional<Clock::time_point> next;
    if (!m_deadlines.empty()) {
        next = m_deadlines.begin()->first;
    }
    if (!m_accepting) {
        next = next ? std::min(*next, m_accept_again) : m_accept_again;
    }
    if (!next) {
        return -1;
    }
    const auto left = std::chrono::ceil<milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

void CGuardedHttpServer::CLoop::Accept() {
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_listen.Get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            Admit(CFd(fd), peer);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // No descriptor left for the connection waiting: it waits in the
            // backlog until some connection has ended.
            ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, m_listen.Get(), nullptr);
            m_accepting = false;
            m_accept_again = Clock::now() + kAcceptPause;
        }
        return;
    }
}

// Counts the connection in for its peer and starts reading it, or refuses
// it when its peer, or the server, holds as many as it may.
void CGuardedHttpServer::CLoop::Admit(CFd fd, const sockaddr_storage& peer) {
    auto conn = std::make_unique<CConnection>();
    conn->fd = std::move(fd);
    conn->ip = AddressText(peer, &conn->port);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(conn->fd.Get(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        conn->local_ip = AddressText(local, &conn->local_port);
    }
    const CGuardedHttpOptions& options = m_http->Options();
    size_t& of_peer = m_per_peer[conn->ip];
    if (of_peer >= std::max<size_t>(options.max_connections_per_peer, 1) ||
        m_open.load() >= m_max_connections) {
        if (of_peer == 0) {
            m_per_peer.erase(conn->ip);
        }
        RefuseBusy(conn->fd.Get());
        return;
    }
    ++of_peer;
    ++m_open;
    // A reply is written in a few pieces (head, body): each goes out at once.
    int yes = 1;
    ::setsockopt(conn->fd.Get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    conn->id = m_next_id++;
    if (SSL_CTX* tls = m_http->Tls()) {
        conn->ssl.reset(::SSL_new(tls));
        if (!conn->ssl || ::SSL_set_fd(conn->ssl.get(), conn->fd.Get()) != 1) {
            conn->ssl.reset();
        }
        conn->state = EState::Handshake;
    }
    CConnection& c = *conn;
    m_connections.emplace(c.id, std::move(conn));
    if (c.state == EState::Handshake && !c.ssl) {
        Close(c);
        return;
    }
    SetDeadline(c, c.state == EState::Handshake ? Clock::duration(options.head_timeout)
                                                : Clock::duration(m_http->KeepAliveTime()));
    Watch(c, EPOLLIN);
}

// Best effort, never waiting: the peer or the server holds enough
// connections.
void CGuardedHttpServer::CLoop::RefuseBusy(int sock) {
    static constexpr char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
        "Content-Length: 0\r\n\r\n";
    (void)::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_RDWR);
}

void CGuardedHttpServer::CLoop::OnEvent(CConnection& conn) {
    switch (conn.state) {
        case EState::Handshake:
            Handshake(conn);
            break;
        case EState::Draining:
            Drain(conn);
            break;
        case EState::Busy:
            break;
        default:
            Receive(conn);
            break;
    }
}

void CGuardedHttpServer::CLoop::Handshake(CConnection& conn) {
    ::ERR_clear_error();
    const int result = ::SSL_accept(conn.ssl.get());
    if (result == 1) {
        conn.tls_open = true;
        conn.state = EState::Idle;
        SetDeadline(conn, m_http->KeepAliveTime());
        Receive(conn);  // the first request may have come with the handshake
        return;
    }
    switch (::SSL_get_error(conn.ssl.get(), result)) {
        case SSL_ERROR_WANT_READ:
            Watch(conn, EPOLLIN);
            break;
        case SSL_ERROR_WANT_WRITE:
            Watch(conn, EPOLLIN | EPOLLOUT);
            break;
        default:
            ::ERR_clear_error();
            Close(conn);
            break;
    }
}

// Reads what has arrived and moves the request on; the connection may be
// closed or handed to a worker on return.
void CGuardedHttpServer::CLoop::Receive(CConnection& conn) {
    const uint64_t id = conn.id;
    const bool want_write = !ReadArrived(conn);
    Advance(conn);
    if (!m_connections.contains(id) || conn.state == EState::Busy) {
        return;
    }
    if (conn.peer_closed) {
        Close(conn);
        return;
    }
    Watch(conn, want_write ? EPOLLIN | EPOLLOUT : EPOLLIN);
}

// Takes the bytes that have arrived, as many as the request being read may
// need. False when TLS must write before it can read on.
bool CGuardedHttpServer::CLoop::ReadArrived(CConnection& conn) {
    char buffer[kReadChunk];
    for (;;) {
        const size_t need =
            conn.state == EState::Body ? conn.request_end : conn.taken + kMaxHeadBytes + 1;
        if (conn.in.size() >= need) {
            return true;
        }
        ssize_t n = -1;
        if (conn.ssl) {
            ::ERR_clear_error();
            n = ::SSL_read(conn.ssl.get(), buffer, static_cast<int>(sizeof buffer));
            if (n <= 0) {
                switch (::SSL_get_error(conn.ssl.get(), static_cast<int>(n))) {
                    case SSL_ERROR_WANT_READ:
                        return true;
                    case SSL_ERROR_WANT_WRITE:
                        return false;
                    case SSL_ERROR_ZERO_RETURN:
                        break;
                    default:
                        conn.tls_open = false;
                        ::ERR_clear_error();
                        break;
                }
                conn.peer_closed = true;
                return true;
            }
        } else {
            n = ::recv(conn.fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            if (n <= 0) {
                conn.peer_closed = true;
                return true;
            }
        }
        conn.in.append(buffer, static_cast<size_t>(n));
    }
}

// Moves the request on with what has been received: starts the head's
// deadline at its first byte, finds the head's end, judges the body, and
// hands the request to a worker once all of it is here.
void CGuardedHttpServer::CLoop::Advance(CConnection& conn) {
    const CGuardedHttpOptions& options = m_http->Options();
    if (conn.state == EState::Idle) {
        if (conn.taken == conn.in.size()) {
            return;
        }
        conn.in.erase(0, conn.taken);
        conn.taken = 0;
        conn.scanned = 0;
        conn.state = EState::Head;
        SetDeadline(conn, options.head_timeout);
    }
    if (conn.state == EState::Head) {
        const size_t end = wirely::FindHeadEnd(conn.in, conn.scanned);
        if (end == std::string::npos || end > kMaxHeadBytes) {
            if (conn.in.size() > kMaxHeadBytes) {
                Close(conn);  // a head larger than any request of ours needs
            } else {
                conn.scanned = conn.in.size() < 2 ? 0 : conn.in.size() - 2;
            }
            return;
        }
        wirely::CRequestHead head;
        wirely::CBodyVerdict verdict;
        // A head the HTTP layer cannot read is answered 400; what follows it
        // is no request either, and the connection ends after the answer.
        conn.malformed = !wirely::ParseRequestHead(std::string_view(conn.in).substr(0, end), head);
        if (!conn.malformed) {
            verdict =
                wirely::JudgeBody(head.method, options.max_body(head.path),
                                  [&head](std::string_view name) { return head.Header(name); });
        }
        size_t head_end = end;
        if (verdict.refusal == 0 && head.Header("Expect")) {
            // The loop answers the question itself; the worker sees a request
            // whose body is simply there.
            const bool asks = head.Header("Expect") == "100-continue";
            head_end = wirely::RemoveExpectLines(conn.in, head, end);
            if (asks && conn.in.size() < head_end + verdict.length &&
                !SendNow(conn, "HTTP/1.1 100 Continue\r\n\r\n")) {
                Close(conn);
                return;
            }
        }
        m_large_body_seen = m_large_body_seen || verdict.length >= kLargeBody;
        conn.request_end = head_end + verdict.length;
        conn.state = EState::Body;
        if (conn.in.size() < conn.request_end) {
            // Room for the body (and the last piece read with it) at once.
            conn.in.reserve(conn.request_end + kReadChunk);
            SetDeadline(conn, options.body_timeout);
        }
    }
    if (conn.state == EState::Body && conn.in.size() >= conn.request_end) {
        Dispatch(conn);
    }
}

// Writes a few bytes on the loop without waiting; false when they could
// not all go out at once.
bool CGuardedHttpServer::CLoop::SendNow(CConnection& conn, std::string_view bytes) {
    if (conn.ssl) {
        ::ERR_clear_error();
        const int n = ::SSL_write(conn.ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
        return n == static_cast<int>(bytes.size());
    }
    const ssize_t n =
        ::send(conn.fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n == static_cast<ssize_t>(bytes.size());
}

void CGuardedHttpServer::CLoop::Dispatch(CConnection& conn) {
    conn.state = EState::Busy;
    ClearDeadline(conn);
    Unwatch(conn);
    m_workers->enqueue([this, c = &conn] {
        m_http->Serve(*c);
        GiveBack(c->id);
    });
}

void CGuardedHttpServer::CLoop::TakeReturned() {
    std::vector<uint64_t> returned;
    {
        std::lock_guard lock(m_mutex);
        returned.swap(m_returned);
    }
    for (uint64_t id : returned) {
        if (auto it = m_connections.find(id); it != m_connections.end()) {
            OnReturned(*it->second);
        }
    }
}

void CGuardedHttpServer::CLoop::OnReturned(CConnection& conn) {
    if (conn.malformed && conn.after == EAfter::KeepAlive) {
        conn.after = EAfter::Close;
    }
    switch (conn.after) {
        case EAfter::Close:
            Close(conn);
            return;
        case EAfter::Drain:
            if (conn.tls_open) {
                ::SSL_shutdown(conn.ssl.get());  // best effort: the close notice
                conn.tls_open = false;
            }
            ::shutdown(conn.fd.Get(), SHUT_WR);
            conn.state = EState::Draining;
            std::string().swap(conn.in);
            conn.taken = 0;
            SetDeadline(conn, kDrainTime);
            Watch(conn, EPOLLIN);
            Drain(conn);
            return;
        case EAfter::KeepAlive:
            conn.in.erase(0, conn.taken);
            conn.taken = 0;
            if (conn.in.empty() && conn.in.capacity() > kReadChunk) {
                std::string().swap(conn.in);  // a waiting connection keeps little
            }
            conn.state = EState::Idle;
            SetDeadline(conn, m_http->KeepAliveTime());
            // The next request may be here already, read by the worker or
            // held by TLS where epoll does not see it.
            Receive(conn);
            return;
    }
}

// Reads and throws away what the client still sends after a refusal, until
// it ends or the time is up.
void CGuardedHttpServer::CLoop::Drain(CConnection& conn) {
    char sink[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(conn.fd.Get(), sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR)) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        Close(conn);
        return;
    }
}

// Counts the connection off and closes it; the server hands memory back
// when it has become idle.
void CGuardedHttpServer::CLoop::Close(CConnection& conn) {
    ClearDeadline(conn);
    Unwatch(conn);
    if (conn.tls_open) {
        ::SSL_shutdown(conn.ssl.get());  // best effort: the close notice
        ::ERR_clear_error();
    }
    if (auto it = m_per_peer.find(conn.ip); it != m_per_peer.end() && --it->second == 0) {
        m_per_peer.erase(it);
    }
    --m_open;
    m_connections.erase(conn.id);  // frees the TLS state, then closes the socket
    const auto now = Clock::now();
    if (m_open.load() == 0 && (m_large_body_seen || now - m_last_trim > std::chrono::seconds(1))) {
        // A burst of requests leaves freed memory in the allocator's arenas;
        // hand it back to the system while nobody is served.
        m_large_body_seen = false;
        m_last_trim = now;
        ::malloc_trim(0);
    }
}

// Ends the connections whose head, body, handshake, wait for a next
// request or discarding has run out of time.
void CGuardedHttpServer::CLoop::ExpireDeadlines() {
    const auto now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const uint64_t id = m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        if (auto it = m_connections.find(id); it != m_connections.end()) {
            it->second->timed = false;
            Close(*it->second);
        }
    }
}

// Closes every connection: those with a worker once it gives them back,
// their sockets shut down first so that the worker stops writing at once.
void CGuardedHttpServer::CLoop::Shutdown() {
    m_http->MarkStopping();
    m_listen.Close();
    std::vector<uint64_t> idle;
    for (auto& [id, conn] : m_connections) {
        if (conn->state == EState::Busy) {
            ::shutdown(conn->fd.Get(), SHUT_RDWR);
        } else {
            idle.push_back(id);
        }
    }
    for (uint64_t id : idle) {
        Close(*m_connections.at(id));
    }
    m_workers->shutdown();
    m_workers.reset();
    while (!m_connections.empty()) {
        Close(*m_connections.begin()->second);
    }
    {
        std::lock_guard lock(m_mutex);
        m_returned.clear();
    }
    m_epoll.Close();
}

void CGuardedHttpServer::CLoop::Watch(CConnection& conn, uint32_t events) {
    if (conn.events == events) {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = conn.id;
    const int op = conn.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(m_epoll.Get(), op, conn.fd.Get(), &event) == 0) {
        conn.events = events;
    }
}

void CGuardedHttpServer::CLoop::Unwatch(CConnection& conn) {
    if (conn.events != 0) {
        ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, conn.fd.Get(), nullptr);
        conn.events = 0;
    }
}

void CGuardedHttpServer::CLoop::SetDeadline(CConnection& conn, Clock::duration from_now) {
    ClearDeadline(conn);
    conn.timer = m_deadlines.emplace(Clock::now() + from_now, conn.id);
    conn.timed = true;
}

void CGuardedHttpServer::CLoop::ClearDeadline(CConnection& conn) {
    if (conn.timed) {
        m_deadlines.erase(conn.timer);
        conn.timed = false;
    }
}

CGuardedHttpServer::CGuardedHttpServer(CGuardedHttpOptions options)
    : m_http(std::make_unique<CServer>(std::move(options))), m_loop(std::make_unique<CLoop>()) {}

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
    // Writes may go out in parts and be retried from elsewhere in the
    // buffer; an idle connection gives its TLS buffers back.
    ::SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE |
                                          SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                          SSL_MODE_RELEASE_BUFFERS);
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
    const size_t descriptors = RaiseDescriptorLimit();
    int bound = -1;
    if (port == 0) {
        bound = m_http->bind_to_any_port(host);
    } else {
        bound = m_http->bind_to_port(host, port) ? port : -1;
    }
    if (bound <= 0) {
        return -1;
    }
    CFd listener(m_http->Listener());
    // httplib listens with a backlog of a few connections; a burst of
    // clients would see their connections dropped and retried seconds later.
    if (!listener.Valid() || ::listen(listener.Get(), SOMAXCONN) != 0 ||
        ::fcntl(listener.Get(), F_SETFL, ::fcntl(listener.Get(), F_GETFL) | O_NONBLOCK) != 0) {
        return -1;
    }
    const size_t limit = m_http->Options().max_connections;
    m_loop->SetListener(std::move(listener), limit != 0 ? limit : descriptors / 4 * 3);
    return bound;
}

bool CGuardedHttpServer::Run() {
    return m_loop->Run(*m_http);
}

void CGuardedHttpServer::Stop() {
    m_loop->Stop();
}

size_t CGuardedHttpServer::GetConnectionCount() const {
    return m_loop->Count();
}

#include "wirely/QelServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <random>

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

// Owns an open file descriptor.
struct CFd {
    int fd = -1;
    explicit CFd(int f) : fd(f) {}
    ~CFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
};

}  // namespace

struct CQelServer::CFileOffer {
    DWORD value = 0;
    std::string path;
    std::string name;
};

struct CQelServer::CSession {
    std::string token;
    std::string host_name;
    std::chrono::steady_clock::time_point last_used;
    std::mutex mutex;
    std::deque<CFileOffer> files;
};

struct CQelServer::CImpl {
    httplib::Server http;
};

CQelServer::CQelServer(CQelServerOptions options)
    : m_options(options),
      m_last_sweep(std::chrono::steady_clock::now()),
      m_impl(std::make_unique<CImpl>()) {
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
                  send(res, HandleLogin(req.body));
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
                 auto session = FindSession(token_of(req));
                 if (!session) {
                     return send(res, TextAnswer(401, "not logged in\n"));
                 }
                 unsigned long long value = std::stoull(req.matches[1].str());
                 std::string name = req.get_param_value("name");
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
                     return send(res, TextAnswer(404, "no such file was handed out\n"));
                 }
                 auto fd = std::make_shared<CFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                 struct stat st {};
                 if (fd->fd < 0 || ::fstat(fd->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                     return send(res, TextAnswer(404, "file gone\n"));
                 }
                 const size_t size = static_cast<size_t>(st.st_size);
                 res.set_header("ETag", "\"" + std::to_string(st.st_size) + "-" +
                                            std::to_string(st.st_mtim.tv_sec) + "." +
                                            std::to_string(st.st_mtim.tv_nsec) + "-" +
                                            std::to_string(st.st_ino) + "\"");
                 res.set_content_provider(
                     size, "application/octet-stream",
                     [fd, buffer = std::make_shared<std::vector<char>>(1 << 20)](
                         size_t offset, size_t length, httplib::DataSink& sink) {
                         size_t want = std::min(length, buffer->size());
                         ssize_t got =
                             ::pread(fd->fd, buffer->data(), want, static_cast<off_t>(offset));
                         if (got <= 0) {
                             return false;  // the file shrank: break the transfer
                         }
                         return sink.write(buffer->data(), static_cast<size_t>(got));
                     });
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

void CQelServer::ForgetIdleSessions() {
    // Called with m_mutex held.
    auto now = std::chrono::steady_clock::now();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        std::lock_guard lock(it->second->mutex);
        if (now - it->second->last_used > m_options.session_idle) {
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    m_last_sweep = now;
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
    std::lock_guard session_lock(it->second->mutex);
    if (now - it->second->last_used > m_options.session_idle) {
        m_sessions.erase(it);
        return nullptr;
    }
    it->second->last_used = now;
    return it->second;
}

CQelHttpAnswer CQelServer::HandleLogin(std::string_view body) {
    wirely::CLoginRequest request;
    try {
        request = wirely::ParseLoginRequest(body);
    } catch (const CQelNetException& e) {
        return TextAnswer(400, "malformed log-in request: " + e.What() + "\n");
    }
    auto session = std::make_shared<CSession>();
    session->token = NewToken();
    session->host_name = request.host_name;
    session->last_used = std::chrono::steady_clock::now();
    wirely::CLoginReply reply;
    {
        std::lock_guard lock(m_mutex);
        if (m_sessions.size() >= m_options.max_sessions) {
            ForgetIdleSessions();
        }
        if (m_sessions.size() >= m_options.max_sessions) {
            reply.ok = false;
            reply.token_or_error = "服务器繁忙,请稍后再试!";
        } else {
            m_sessions.emplace(session->token, session);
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
        m_sessions.erase(it);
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

#include "wirely/QelServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <random>

#include "plinth/core/Fd.h"
#include "wirely/GuardedHttpServer.h"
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

// The guards of the remote calls' port: a command may be larger than the
// other requests.
CGuardedHttpOptions GuardsOf(const CQelServerOptions& options) {
    CGuardedHttpOptions guards;
    guards.max_connections_per_peer = options.max_connections_per_peer;
    guards.head_timeout = options.head_timeout;
    guards.body_timeout = options.body_timeout;
    guards.max_body = [call = options.max_call_body,
                       other = options.max_login_body](std::string_view path) {
        return path == wirely::kCallPath ? call : other;
    };
    return guards;
}

}  // namespace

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
    explicit CImpl(const CQelServerOptions& options) : guarded(GuardsOf(options)) {}
    CGuardedHttpServer guarded;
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
    if (size == 0) {
        // A provider of no length would go out without a length, which
        // clients rightly refuse: an empty file says "Content-Length: 0".
        res.set_content(std::string(), "application/octet-stream");
        return true;
    }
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
    auto& http = m_impl->guarded.Http();
    const size_t threads = std::max<size_t>(m_options.threads, 2);
    // httplib takes ownership of the queue it is given.
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http.set_payload_max_length(wirely::kMaxBodyBytes);
    http.set_keep_alive_max_count(1000);
    http.set_keep_alive_timeout(2);
    http.set_read_timeout(10, 0);
    http.set_write_timeout(30, 0);
    http.set_tcp_nodelay(true);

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
    return m_impl->guarded.EnableTls(cert_file, key_file, error);
}

int CQelServer::Bind(const std::string& host, int port) {
    m_port = m_impl->guarded.Bind(host, port);
    return m_port;
}

bool CQelServer::Run() {
    return m_impl->guarded.Run();
}

void CQelServer::Start() {
    m_thread = std::thread([this] { Run(); });
}

void CQelServer::Stop() {
    m_impl->guarded.Stop();
}

size_t CQelServer::GetSessionCount() const {
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

size_t CQelServer::GetConnectionCount() const {
    return m_impl->guarded.GetConnectionCount();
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

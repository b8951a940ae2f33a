#pragma once
// The server side of the remote-command library: sessions (log-in, log-out,
// expiry), dispatch of commands to registered methods, and the files that
// methods hand out to a session. Carried over the guarded HTTP server
// (GuardedHttpServer.h); the request handling itself (HandleLogin,
// HandleCall) needs no network.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "wirely/QelCommand.h"

struct CQelServerOptions {
    // A session nobody used for this long is forgotten.
    std::chrono::seconds session_idle{1800};
    // A session that has not made a call yet is forgotten after this.
    std::chrono::seconds unused_session_idle{10};
    // When the server is full, a session unused for this long gives way to
    // a new log-in (the one unused longest first).
    std::chrono::seconds session_give_way{10};
    size_t max_sessions = 4096;
    // Live sessions of one peer address; beyond, its oldest session that
    // never made a call gives way, or the log-in is refused.
    size_t max_sessions_per_peer = 64;
    // Files one session may hold at a time; the oldest is dropped beyond.
    size_t max_files_per_session = 256;
    // Worker threads; each answers one wholly received request at a time.
    size_t threads = 128;
    // Connections one peer address may hold at a time; more are refused
    // at once (503), so that one peer cannot occupy every worker.
    size_t max_connections_per_peer = 64;
    // A request's line and headers must have arrived this long after its
    // first byte was awaited, and its body this long after the headers;
    // a slower sender is dropped.
    std::chrono::milliseconds head_timeout{10000};
    std::chrono::milliseconds body_timeout{30000};
    // Largest request bodies: a log-in or log-out, and a command. A larger
    // one is refused from its Content-Length (413) before it is read.
    size_t max_login_body = 4096;
    size_t max_call_body = 1024 * 1024;
};

// One command being served.
struct CQelCall {
    const CQelCommand& command;
    CQelArchive& args;        // the arguments, read in order
    CQelArchive out_args{1};  // output arguments, in parameter order
    CQelArchive result{1};    // the function's result, if it has one
    const std::string& host_name;
    // Hands the file at path out to the calling session under name; the
    // value returned is what the client passes to DownloadFile.
    std::function<DWORD(const std::string& path, const std::string& name)> offer_file;
    // Hands out another file under the value of one already handed out to
    // the session (a companion, such as the file's signature), under its own
    // name.
    std::function<void(DWORD value, const std::string& path, const std::string& name)> offer_beside;
};

using CQelMethod = std::function<void(CQelCall&)>;

// An HTTP answer.
struct CQelHttpAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/x-qel-archive";
};

class CQelServer {
public:
    explicit CQelServer(CQelServerOptions options = {});
    ~CQelServer();
    CQelServer(const CQelServer&) = delete;
    CQelServer& operator=(const CQelServer&) = delete;

    // Methods throw CQelNetException for bad arguments and any std::exception
    // for a failure; both become an error reply.
    void AddMethod(const std::string& service, const std::string& method, CQelMethod handler);

    // Serves every connection over TLS with the certificate (chain) and its
    // private key, PEM files. False, with the reason, when they cannot be
    // used. Called before Run.
    bool EnableTls(const std::string& cert_file, const std::string& key_file, std::string& error);

    // Binds the listening socket; port 0 picks a free one. Returns the port,
    // or -1 when the address cannot be bound.
    int Bind(const std::string& host, int port);
    // Serves until Stop. Returns false when the server could not run.
    bool Run();
    // Serves on a thread of its own (tests, benchmarks).
    void Start();
    // Stops serving; idempotent, callable from any thread.
    void Stop();

    // The request handling, without the transport.
    // peer: the client's address, for the per-peer limit (empty: none).
    CQelHttpAnswer HandleLogin(std::string_view body, std::string_view peer = {});
    CQelHttpAnswer HandleLogout(std::string_view token);
    CQelHttpAnswer HandleCall(std::string_view token, std::string_view body);

    size_t GetSessionCount() const;
    // Connections being served right now.
    size_t GetConnectionCount() const;
    int GetPort() const { return m_port; }

private:
    struct CFileOffer;
    struct CSession;
    struct CImpl;

    std::shared_ptr<CSession> FindSession(std::string_view token);
    // The path of the file the session of the token was handed under (value,
    // name); empty, with the refusal to answer, when there is none.
    std::string OfferedFile(std::string_view token, unsigned long long value, std::string_view name,
                            CQelHttpAnswer* refusal);
    void ForgetIdleSessions();
    // Makes room for a log-in from peer; false when the server is busy.
    // Called with m_mutex held.
    bool MakeRoomForLogin(std::string_view peer);
    // Forgets a session and its count for its peer; m_mutex held.
    void EraseSession(std::map<std::string, std::shared_ptr<CSession>, std::less<>>::iterator it);

    CQelServerOptions m_options;
    std::map<std::pair<std::string, std::string>, CQelMethod> m_methods;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<CSession>, std::less<>> m_sessions;
    std::map<std::string, size_t, std::less<>> m_peer_sessions;
    std::chrono::steady_clock::time_point m_last_sweep;
    uint32_t m_next_file = 0;
    int m_port = -1;
    std::unique_ptr<CImpl> m_impl;
    std::thread m_thread;
};

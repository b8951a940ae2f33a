#pragma once
// The server side of the remote-command library: sessions (log-in, log-out,
// expiry), dispatch of commands to registered methods, and the files that
// methods hand out to a session. Carried over HTTP by cpp-httplib; the
// request handling itself (HandleLogin, HandleCall) needs no network.

#include <atomic>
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
    size_t max_sessions = 4096;
    // Files one session may hold at a time; the oldest is dropped beyond.
    size_t max_files_per_session = 256;
    // Worker threads; each serves one connection at a time.
    size_t threads = 64;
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
    CQelHttpAnswer HandleLogin(std::string_view body);
    CQelHttpAnswer HandleLogout(std::string_view token);
    CQelHttpAnswer HandleCall(std::string_view token, std::string_view body);

    size_t GetSessionCount() const;
    int GetPort() const { return m_port; }

private:
    struct CFileOffer;
    struct CSession;
    struct CImpl;

    std::shared_ptr<CSession> FindSession(std::string_view token);
    void ForgetIdleSessions();

    CQelServerOptions m_options;
    std::map<std::pair<std::string, std::string>, CQelMethod> m_methods;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<CSession>, std::less<>> m_sessions;
    std::chrono::steady_clock::time_point m_last_sweep;
    uint32_t m_next_file = 0;
    int m_port = -1;
    int m_listen_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_run_called{false};
    std::atomic<bool> m_run_done{false};
    std::unique_ptr<CImpl> m_impl;
    std::thread m_thread;
};

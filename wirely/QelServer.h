#pragma once
// The server side of the remote-command library: log-in, dispatch of
// commands to registered methods, and the files that methods hand out to a
// session. Sessions are stateless: a session token carries its own proof (a
// MAC keyed by the server's secret over the session id, the client's address
// class and an expiry), so any server that holds the same secret accepts it
// and no server keeps a table of sessions (wirely/PROTOCOL.md). Carried over
// the guarded HTTP server (GuardedHttpServer.h); the request handling itself
// (HandleLogin, HandleCall, ResolveFile) needs no network.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wirely/QelCommand.h"

struct CQelServerOptions {
    // How long a session token is accepted after its log-in. A session ends
    // only by this expiry: a log-out cannot take back a token.
    std::chrono::seconds session_life{6 * 3600};
    // The secret that signs session tokens (at least kMinTokenSecretBytes);
    // servers that share it accept each other's tokens. Empty: a random
    // secret of this server's own.
    std::string token_secret;
    // The clock the expiry is read from; empty: the system's.
    std::function<std::chrono::system_clock::time_point()> clock;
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

// Token secrets shorter than this are refused.
inline constexpr size_t kMinTokenSecretBytes = 32;
inline constexpr size_t kMaxTokenSecretBytes = 4096;

// Reads a token secret shared by several servers from a file: a regular file
// of kMinTokenSecretBytes to kMaxTokenSecretBytes bytes that neither its
// group nor others may read or write. False, with the reason, otherwise.
bool ReadTokenSecretFile(const std::filesystem::path& file, std::string& secret,
                         std::string& error);

// One command being served.
struct CQelCall {
    const CQelCommand& command;
    CQelArchive& args;        // the arguments, read in order
    CQelArchive out_args{1};  // output arguments, in parameter order
    CQelArchive result{1};    // the function's result, if it has one
    // Hands the file of that name out to the calling session; the value
    // returned is what the client passes to DownloadFile with the name. The
    // server's file resolver finds the file when it is fetched.
    std::function<DWORD(const std::string& name)> offer_file;
};

using CQelMethod = std::function<void(CQelCall&)>;
// The file served under a name handed out; empty when there is none.
using CQelFileResolver = std::function<std::filesystem::path(const std::string& name)>;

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
    // Where the files handed out are found, by name. Without a resolver no
    // file is served.
    void SetFileResolver(CQelFileResolver resolver);
    // A file handed out as NAME also hands out NAME + suffix under the same
    // value (a companion, such as the file's signature NAME.minisig).
    void AddCompanionSuffix(std::string suffix);
    // Told the host name a client gives at each log-in (the name is not kept
    // with the session).
    void SetLoginObserver(std::function<void(const std::string& host_name)> observer);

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

    // The request handling, without the transport. peer: the client's
    // address, whose address class a token is bound to.
    CQelHttpAnswer HandleLogin(std::string_view body, std::string_view peer = {});
    CQelHttpAnswer HandleLogout(std::string_view token);
    CQelHttpAnswer HandleCall(std::string_view token, std::string_view body,
                              std::string_view peer = {});
    // The file the token's session was handed under (value, name); empty,
    // with the refusal to answer, when there is none.
    std::filesystem::path ResolveFile(std::string_view token, unsigned long long value,
                                      std::string_view name, std::string_view peer,
                                      CQelHttpAnswer* refusal) const;

    // Connections being served right now.
    size_t GetConnectionCount() const;
    int GetPort() const { return m_port; }

private:
    struct CImpl;

    // The session id of a token the server made for the peer's address
    // class and that has not expired; empty otherwise.
    std::string SessionOf(std::string_view token, std::string_view peer) const;
    std::string NewToken(std::string_view peer) const;
    DWORD FileValue(std::string_view session, std::string_view name) const;
    std::chrono::system_clock::time_point Now() const;

    CQelServerOptions m_options;
    std::string m_secret;
    std::map<std::pair<std::string, std::string>, CQelMethod> m_methods;
    CQelFileResolver m_resolver;
    std::vector<std::string> m_companion_suffixes;
    std::function<void(const std::string&)> m_login_observer;
    int m_port = -1;
    std::unique_ptr<CImpl> m_impl;
    std::thread m_thread;
};

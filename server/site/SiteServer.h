#pragma once
// The local web site on its own port beside the update service: serves the
// pages of CSitePages over HTTP (GET only), with the guards of a public port.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

class CSitePages;
class CGuardedHttpServer;

struct CSiteServerOptions {
    // Connections one peer address may hold at a time.
    size_t max_connections_per_peer = 16;
    // A request's line and headers must have arrived this long after its
    // first byte was awaited; a slower sender is dropped.
    std::chrono::milliseconds head_timeout{10000};
};

class CSiteServer {
public:
    // The material comes from the content database of the server root.
    explicit CSiteServer(const std::filesystem::path& content_db, CSiteServerOptions options = {});
    ~CSiteServer();
    CSiteServer(const CSiteServer&) = delete;
    CSiteServer& operator=(const CSiteServer&) = delete;

    // Binds the listening socket; port 0 picks a free one. Returns the port,
    // or -1 when the address cannot be bound.
    int Bind(const std::string& host, int port);
    // Serves until Stop. False when the server could not run.
    bool Run();
    // Stops serving; idempotent, callable from any thread.
    void Stop();

private:
    std::unique_ptr<CSitePages> m_pages;
    std::unique_ptr<CGuardedHttpServer> m_http;
};

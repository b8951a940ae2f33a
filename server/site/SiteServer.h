#pragma once
// The local web site on its own port beside the update service: serves the
// pages of CSitePages over HTTP (GET only).

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

class CSitePages;

class CSiteServer {
public:
    // The material comes from the content database of the server root.
    explicit CSiteServer(const std::filesystem::path& content_db);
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
    struct CImpl;
    std::unique_ptr<CSitePages> m_pages;
    std::unique_ptr<CImpl> m_impl;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_run_called{false};
    std::atomic<bool> m_run_done{false};
};

#include "server/site/SiteServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "server/site/SitePages.h"

struct CSiteServer::CImpl {
    httplib::Server http;
};

CSiteServer::CSiteServer(const std::filesystem::path& content_db)
    : m_pages(std::make_unique<CSitePages>(CSiteContent(content_db))),
      m_impl(std::make_unique<CImpl>()) {
    auto& http = m_impl->http;
    http.new_task_queue = [] { return new httplib::ThreadPool(8); };
    http.set_read_timeout(10, 0);
    http.set_write_timeout(10, 0);
    http.set_keep_alive_timeout(5);
    http.set_payload_max_length(64 * 1024);
    http.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    const CSitePages* pages = m_pages.get();
    http.Get(".*", [pages](const httplib::Request& req, httplib::Response& res) {
        // The raw query, so that the pages decode its bytes themselves (the
        // service's pages read GBK).
        const std::string& target = req.target;
        const size_t mark = target.find('?');
        const std::string_view query = mark == std::string::npos
                                           ? std::string_view()
                                           : std::string_view(target).substr(mark + 1);
        CSitePage page = pages->Handle(req.path, query);
        res.status = page.status;
        if (!page.location.empty()) {
            res.set_header("Location", page.location);
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_content(std::move(page.body), page.content_type.c_str());
    });
}

CSiteServer::~CSiteServer() {
    Stop();
}

int CSiteServer::Bind(const std::string& host, int port) {
    if (port == 0) {
        return m_impl->http.bind_to_any_port(host);
    }
    return m_impl->http.bind_to_port(host, port) ? port : -1;
}

bool CSiteServer::Run() {
    m_run_called.store(true);
    bool ok = true;
    if (!m_stop.load()) {
        ok = m_impl->http.listen_after_bind();
    }
    m_run_done.store(true);
    return ok;
}

void CSiteServer::Stop() {
    m_stop.store(true);
    if (!m_run_called.load()) {
        return;
    }
    while (!m_impl->http.is_running() && !m_run_done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_impl->http.stop();
}

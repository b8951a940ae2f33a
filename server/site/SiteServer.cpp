#include "server/site/SiteServer.h"

#include <httplib.h>

#include "server/site/SitePages.h"
#include "wirely/GuardedHttpServer.h"

namespace {

// The pages take no request body: a GET carries none, and anything else is
// refused before its body is read.
constexpr size_t kMaxRequestBody = 0;

CGuardedHttpOptions GuardsOf(const CSiteServerOptions& options) {
    CGuardedHttpOptions guards;
    guards.max_connections_per_peer = options.max_connections_per_peer;
    guards.head_timeout = options.head_timeout;
    guards.max_body = [](std::string_view) { return kMaxRequestBody; };
    return guards;
}

}  // namespace

CSiteServer::CSiteServer(const std::filesystem::path& content_db, CSiteServerOptions options)
    : m_pages(std::make_unique<CSitePages>(CSiteContent(content_db))),
      m_http(std::make_unique<CGuardedHttpServer>(GuardsOf(options))) {
    auto& http = m_http->Http();
    // A page view holds a worker only while its request is served; a
    // browser opens a few connections per site.
    http.new_task_queue = [] { return new httplib::ThreadPool(32); };
    http.set_read_timeout(10, 0);
    http.set_write_timeout(10, 0);
    http.set_keep_alive_timeout(5);
    http.set_payload_max_length(64 * 1024);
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
    return m_http->Bind(host, port);
}

bool CSiteServer::Run() {
    return m_http->Run();
}

void CSiteServer::Stop() {
    m_http->Stop();
}

/*
 * Runs HTTP POST requests on one background thread through libcurl's multi interface. Submit
 * queues a job under m_mutex and wakes that thread; Run moves the queue into transfers, drives
 * curl, and completes jobs that finish or are cancelled, calling each job's done callback at most
 * once. Stop sets the stopping flag and joins the thread, and jobs still queued or in flight then
 * complete with an error. Perform wraps Submit with an event so that the caller blocks until the
 * result arrives.
 */
#include "wirely/Transport.h"

#include <curl/curl.h>

#include <map>

#include "plinth/core/Event.h"
#include "wirely/QelProtocol.h"

namespace wirely::detail {

namespace {

// Returning fewer bytes than offered makes curl fail the transfer, and CompleteFinished then
// clears the partial body.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    size_t bytes = size * count;
    if (body->size() + bytes > kMaxBodyBytes) {
        return 0;  // aborts the transfer: a reply beyond the limit is refused
    }
    body->append(data, bytes);
    return bytes;
}

// How often a request that may be cancelled is looked at.
constexpr int kCancelLookMs = 100;

// Owns the header list of one job and frees it together with the job.
struct CCurlSlist {
    curl_slist* list = nullptr;
    ~CCurlSlist() { curl_slist_free_all(list); }
};

}  // namespace

void EnsureCurlInitialised() {
    // A function-local static, so curl_global_init runs once, under C++'s thread-safe static
    // initialisation, whichever CTransport comes first.
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

void ApplyCommonOptions(CURL* easy, const CQelNetOptions& options) {
    // No signals are used for timeouts, which matters because transfers run on a thread other than
    // the main one.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    // Only the web protocols; a redirect is not followed.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    if (!options.ca_file.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    }
    // Proxies come from the environment (http_proxy, https_proxy, no_proxy),
    // which libcurl reads by itself.
}

// Owns a request from Submit until Complete; CURLOPT_PRIVATE points at it, and its destructor
// cleans up the easy handle, which is removed from the multi handle first.
struct CTransport::CJob {
    CHttpRequest request;
    CHttpResult result;
    CURL* easy = nullptr;
    CCurlSlist headers;
    char error[CURL_ERROR_SIZE] = {};

    ~CJob() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
    void Complete() {
        // done is moved out and cleared before it is called, so a second Complete does nothing.
        if (request.done) {
            auto done = std::move(request.done);
            request.done = nullptr;
            done(std::move(result));
        }
    }
};

CTransport::CTransport() {
    EnsureCurlInitialised();
    // The multi handle exists before the thread starts, because Run uses it at once.
    m_multi = curl_multi_init();
    m_thread = std::thread([this] { Run(); });
}

CTransport::~CTransport() {
    // The thread is joined before the multi handle it polls is cleaned up.
    Stop();
    curl_multi_cleanup(m_multi);
}

void CTransport::Submit(CHttpRequest request) {
    auto job = std::make_unique<CJob>();
    job->request = std::move(request);
    {
        std::lock_guard lock(m_mutex);
        // After Stop, the job completes at once on the caller's thread; this happens after the
        // lock is released, so done never runs while m_mutex is held.
        if (!m_stopping) {
            m_incoming.push_back(std::move(job));
            curl_multi_wakeup(m_multi);
            return;
        }
    }
    job->result.error = "network client closed";
    job->Complete();
}

void CTransport::Stop() {
    {
        std::lock_guard lock(m_mutex);
        // m_stopped makes a second call return without joining again.
        if (m_stopped) {
            return;
        }
        m_stopping = true;
        m_stopped = true;
        curl_multi_wakeup(m_multi);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

CHttpResult CTransport::Perform(CHttpRequest request) {
    CEvent done;
    CHttpResult out;
    // The lambda captures out and done by reference, which holds because Perform does not return
    // before done.Set.
    request.done = [&](CHttpResult&& result) {
        out = std::move(result);
        done.Set();
    };
    Submit(std::move(request));
    done.Wait();
    return out;
}

void CTransport::Run() {
    CActive active;
    for (;;) {
        std::vector<std::unique_ptr<CJob>> fresh;
        // Returns false once stopping, which ends the loop.
        if (!TakeIncoming(fresh)) {
            break;
        }
        for (auto& job : fresh) {
            StartTransfer(std::move(job), active);
        }
        int running = 0;
        curl_multi_perform(m_multi, &running);
        CompleteFinished(active);
        // While a request could be cancelled, the loop looks again a few
        // times a second.
        const bool cancellable = CompleteCancelled(active);
        curl_multi_poll(m_multi, nullptr, 0, cancellable ? kCancelLookMs : 1000, nullptr);
    }
    // Transfers still running at Stop are detached from the multi handle and fail with the closed
    // error.
    for (auto& [easy, job] : active) {
        curl_multi_remove_handle(m_multi, easy);
        job->result.error = "network client closed";
        job->Complete();
    }
}

bool CTransport::TakeIncoming(std::vector<std::unique_ptr<CJob>>& fresh) {
    std::lock_guard lock(m_mutex);
    // The queue is swapped out under the lock; when stopping, the jobs taken are completed with an
    // error instead of being started.
    fresh.swap(m_incoming);
    if (!m_stopping) {
        return true;
    }
    for (auto& job : fresh) {
        job->result.error = "network client closed";
        job->Complete();
    }
    return false;
}

void CTransport::StartTransfer(std::unique_ptr<CJob> job, CActive& active) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        job->result.error = "out of transfer handles";
        job->Complete();
        return;
    }
    job->easy = easy;
    ApplyCommonOptions(easy, job->request.options);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(job->request.options.command_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_URL, job->request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl does not copy the POSTFIELDS data, so the body must stay in the job until the transfer
    // ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, job->request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(job->request.body.size()));
    for (const auto& h : job->request.headers) {
        job->headers.list = curl_slist_append(job->headers.list, h.c_str());
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    job->headers.list = curl_slist_append(job->headers.list, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job->headers.list);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job->result.body);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->error);
    // CURLOPT_PRIVATE links the handle back to its job.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, job.get());
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
        job->result.error = "cannot start transfer";
        job->Complete();
        return;
    }
    // The active map, keyed by easy handle, owns the job while its transfer runs.
    active.emplace(easy, std::move(job));
}

void CTransport::CompleteFinished(CActive& active) {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;
        auto it = active.find(easy);
        // The handle is removed from the multi handle even when it has no job in active.
        curl_multi_remove_handle(m_multi, easy);
        if (it == active.end()) {
            continue;
        }
        auto job = std::move(it->second);
        active.erase(it);
        // Any completed HTTP exchange counts as transferred, whatever its status code; only curl
        // errors clear the body and set error.
        if (code == CURLE_OK) {
            job->result.transferred = true;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &job->result.status);
        } else {
            job->result.body.clear();
            // curl's detailed error buffer is preferred over its generic text for the code.
            job->result.error = job->error[0] != '\0' ? job->error : curl_easy_strerror(code);
        }
        job->Complete();
    }
}

bool CTransport::CompleteCancelled(CActive& active) {
    bool cancellable = false;
    for (auto it = active.begin(); it != active.end();) {
        const auto& cancel = it->second->request.cancel;
        if (cancel && cancel->IsCancelled()) {
            curl_multi_remove_handle(m_multi, it->first);
            auto job = std::move(it->second);
            it = active.erase(it);
            job->result.body.clear();
            job->result.cancelled = true;
            job->result.error = "cancelled";
            job->Complete();
            continue;
        }
        // Reports whether any running job could still be cancelled, which makes Run poll every 100
        // ms instead of every second.
        cancellable = cancellable || cancel != nullptr;
        ++it;
    }
    return cancellable;
}

}  // namespace wirely::detail

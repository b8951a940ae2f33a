#pragma once
// The library's thread: one libcurl multi handle that carries every command
// of a network client. Each submitted request is completed exactly once.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wirely/QelNetClient.h"

// libcurl's handle types as its headers declare them, so that users of this
// header do not see libcurl.
typedef void CURL;
typedef void CURLM;

namespace wirely::detail {

struct CHttpResult {
    bool transferred = false;  // the transfer ran to its end
    long status = 0;           // HTTP status, 0 when none arrived
    std::string body;
    std::string error;
    bool cancelled = false;  // ended because the cancel check said so
};

struct CHttpRequest {
    std::string url;
    std::string body;  // POSTed
    std::vector<std::string> headers;
    CQelNetOptions options;
    // Asked while the request is in flight; when it answers true the
    // request ends at once as cancelled. May be null.
    std::shared_ptr<const CQelCancelCheck> cancel;
    // Called once, on the library's thread (or at once when the transport
    // has stopped). Must not throw.
    std::function<void(CHttpResult&&)> done;
};

// Applies the time limits, proxy and protocol settings every handle shares.
void ApplyCommonOptions(CURL* easy, const CQelNetOptions& options);
// Makes sure libcurl is initialised once per process.
void EnsureCurlInitialised();

class CTransport {
public:
    CTransport();
    ~CTransport();
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;

    void Submit(CHttpRequest request);
    // Completes everything pending or in flight as a failure and ends the thread.
    void Stop();

    // Submits and waits for the completion (bounded by the request's limits).
    CHttpResult Perform(CHttpRequest request);

private:
    struct CJob;
    // The transfers under way, by their handles.
    using CActive = std::map<CURL*, std::unique_ptr<CJob>>;

    // The library's thread: starts what is submitted, completes what ends,
    // until Stop.
    void Run();
    // Takes the requests submitted since the last look; false once the
    // transport stops, when they are completed as failures instead.
    bool TakeIncoming(std::vector<std::unique_ptr<CJob>>& fresh);
    // Starts the transfer of one request (or completes it as a failure).
    void StartTransfer(std::unique_ptr<CJob> job, CActive& active);
    // Completes the transfers that have ended.
    void CompleteFinished(CActive& active);
    // Completes the transfers whose user cancelled them. True while a
    // transfer left could still be cancelled.
    bool CompleteCancelled(CActive& active);

    CURLM* m_multi = nullptr;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CJob>> m_incoming;
    bool m_stopping = false;
    bool m_stopped = false;
    std::thread m_thread;
};

}  // namespace wirely::detail

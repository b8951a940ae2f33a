#pragma once
// The client side of the remote-command library: a network client that logs
// in to a server, the session it holds while logged in, and file downloads.
// Commands complete on the library's own thread; every command added to a
// session is completed exactly once (reply, failure, time limit or shutdown).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "plinth/core/Event.h"
#include "plinth/core/UseCountObjHandle.h"
#include "wirely/QelCommand.h"
#include "wirely/QelNetException.h"

// Who logs in.
struct CUserInfo {
    std::string m_strHostName;
};

// Time limits of the transport. A silent server turns into a failure after
// these, never into a wait without end.
struct CQelNetOptions {
    std::chrono::milliseconds connect_timeout{10000};
    // Whole command, request to reply.
    std::chrono::milliseconds command_timeout{60000};
    // A file download fails, like a broken one, when it averages fewer than
    // low_speed_bytes a second over low_speed_time: a server that drips its
    // bytes cannot hold the client for as long as it likes. (A command is
    // bounded by command_timeout.)
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{60};
    // For "https://" servers: a file of trusted certificates instead of the
    // system's.
    std::string ca_file;
    // A download is abandoned when the file would grow past this size, or
    // would leave less than free_space_reserve bytes free on its disk.
    uint64_t max_download_bytes = 4ull << 30;
    uint64_t free_space_reserve = 256ull << 20;
};

namespace wirely::detail {
class CTransport;
}

// The question "has the user asked to stop?", shared by a network client,
// its session and their transfers in flight. Asked on the library's threads.
class CQelCancelCheck {
public:
    void Set(std::function<bool()> check) {
        std::lock_guard lock(m_mutex);
        m_check = std::move(check);
    }
    bool IsCancelled() const {
        std::lock_guard lock(m_mutex);
        return m_check && m_check();
    }

private:
    mutable std::mutex m_mutex;
    std::function<bool()> m_check;
};

class CQelNetSession {
public:
    CQelNetSession(std::shared_ptr<wirely::detail::CTransport> transport, std::string base_url,
                   std::string token, CQelNetOptions options,
                   std::shared_ptr<const CQelCancelCheck> cancel = nullptr);
    ~CQelNetSession();
    CQelNetSession(const CQelNetSession&) = delete;
    CQelNetSession& operator=(const CQelNetSession&) = delete;

    // The id of a new command, distinct within the session.
    int GetNextCmdId();
    // Sends the command and returns at once. Later, on the library's thread,
    // *result is set (non-zero: the reply arrived and *reply holds it; zero
    // with the server's reason in reply->GetServerError() when the function
    // failed on the server) and the event is signalled, exactly once. The event, result and reply
    // must outlive the completion. Always returns 1.
    int AddQelCommand(const CQelCommand& command, CEvent* event, int* result, CQelCommand* reply);

    bool IsOpen() const { return !m_closed.load(); }
    const std::string& GetBaseUrl() const { return m_base_url; }
    const std::string& GetToken() const { return m_token; }
    const CQelNetOptions& GetOptions() const { return m_options; }
    // Whether the user has asked the client to stop (never null).
    const std::shared_ptr<const CQelCancelCheck>& GetCancelCheck() const { return m_cancel; }

    // Marks the session ended; later commands fail at once.
    void Close() { m_closed.store(true); }

private:
    std::shared_ptr<wirely::detail::CTransport> m_transport;
    std::string m_base_url;
    std::string m_token;
    CQelNetOptions m_options;
    std::shared_ptr<const CQelCancelCheck> m_cancel;
    std::atomic<int> m_next_id{0};
    std::atomic<bool> m_closed{false};
};

class CQelNetClient {
public:
    using Callback = void (*)(void*);

    CQelNetClient(Callback callback, void* context, CQelNetOptions options = {});
    // Ends the library's thread; commands still in flight complete as failures.
    virtual ~CQelNetClient();
    CQelNetClient(const CQelNetClient&) = delete;
    CQelNetClient& operator=(const CQelNetClient&) = delete;

    // Logs in. The host is a name or address ("update.example"), or a whole
    // "http://" or "https://" address. Non-zero once logged in; on zero the
    // error text holds the server's refusal for the user. Throws
    // CQelNetException when the server cannot be reached.
    int Login(const std::string& host, unsigned short port, const CUserInfo& user,
              std::string& error);
    bool IsLoggedIn() const;
    // Ends the session at the server (best effort, waiting for its answer at
    // most `limit`) and here.
    void Logout(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // The current session, kept alive while the handle is held; empty when
    // not logged in.
    CUseCountObjHandle<CQelNetSession> GetSessionHandle() const;

    // While the check answers true, a log-in, a command or a download in
    // flight ends at once as a failure (a log-in throws CQelNetException
    // with QEL_ERR_CANCELLED, a command completes with result 0, a download
    // returns 0 and keeps its part for a resumed try). The check is asked on
    // the library's threads, several times a second while something waits.
    // A log-out is never cancelled. An empty check clears it.
    void SetCancelCheck(std::function<bool()> check) { m_cancel->Set(std::move(check)); }

private:
    Callback m_callback;
    void* m_context;
    CQelNetOptions m_options;
    std::shared_ptr<wirely::detail::CTransport> m_transport;
    std::shared_ptr<CQelCancelCheck> m_cancel = std::make_shared<CQelCancelCheck>();
    mutable std::mutex m_mutex;
    std::shared_ptr<CQelNetSession> m_session;
};

/*
 * Turns log-in, commands and log-out into HTTP requests on a transport that the client owns and
 * shares with its session. Log-in and log-out block on Perform, while commands are handed to
 * Submit and complete later in a callback on the transport's thread. The client keeps the current
 * session under a mutex; the session shares the transport, the options and the cancel check.
 * Logout takes the session out, closes it and only then tells the server; the destructor likewise
 * closes the session before stopping the transport.
 */
#include "wirely/QelNetClient.h"

#include <curl/curl.h>

#include <algorithm>

#include "wirely/QelProtocol.h"
#include "wirely/Transport.h"

using wirely::detail::CHttpRequest;
using wirely::detail::CHttpResult;
using wirely::detail::CTransport;

namespace {

std::string MakeBaseUrl(const std::string& host, unsigned short port) {
    std::string base;
    if (host.starts_with("http://") || host.starts_with("https://")) {
        base = host;
    } else {
        bool ipv6 = host.find(':') != std::string::npos;
        base = "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }
    while (base.ends_with('/')) {
        base.pop_back();
    }
    return base;
}

// The session header is added only for a non-empty token, which is why Login passes an empty one.
std::vector<std::string> FrameHeaders(const std::string& token) {
    std::vector<std::string> headers{"Content-Type: " + std::string(wirely::kContentType)};
    if (!token.empty()) {
        headers.push_back(std::string(wirely::kSessionHeader) + ": " + token);
    }
    return headers;
}

}  // namespace

// ---------------------------------------------------------------------------

CQelNetSession::CQelNetSession(std::shared_ptr<CTransport> transport, std::string base_url,
                               std::string token, CQelNetOptions options,
                               std::shared_ptr<const CQelCancelCheck> cancel)
    : m_transport(std::move(transport)),
      m_base_url(std::move(base_url)),
      m_token(std::move(token)),
      m_options(options),
      m_cancel(cancel ? std::move(cancel) : std::make_shared<const CQelCancelCheck>()) {}

CQelNetSession::~CQelNetSession() = default;

// The pre-increment on the atomic makes the first id 1 and gives concurrent callers distinct
// values.
int CQelNetSession::GetNextCmdId() {
    return ++m_next_id;
}

int CQelNetSession::AddQelCommand(const CQelCommand& command, CEvent* event, int* result,
                                  CQelCommand* reply) {
    // The result is written before the event is set, so a thread woken by the event sees it; every
    // path below calls finish exactly once.
    auto finish = [event, result](int value) {
        *result = value;
        event->Set();
    };
    // A closed session completes at once on the calling thread, not on the library's thread, and
    // still returns 1.
    if (m_closed.load()) {
        finish(0);
        return 1;
    }
    CHttpRequest request;
    try {
        request.body = wirely::EncodeCallRequest(command);
    } catch (const CQelNetException&) {
        finish(0);
        return 1;
    }
    request.url = m_base_url + std::string(wirely::kCallPath);
    request.headers = FrameHeaders(m_token);
    request.options = m_options;
    request.cancel = m_cancel;
    // The id is copied into the callback, so the command need not outlive this call.
    const int id = command.GetId();
    request.done = [finish, reply, id](CHttpResult&& http) {
        int value = 0;
        // Only a transferred body with status 200 is parsed; anything else completes with 0 and
        // leaves the reply untouched.
        if (http.transferred && http.status == 200) {
            try {
                wirely::CCallReply parsed = wirely::ParseCallReply(http.body);
                // A reply for another id, or with another status such as unknown method or not
                // logged in, gives 0 with no server error set.
                if (parsed.id == id && parsed.status == wirely::kReplyOk) {
                    reply->SetId(parsed.id);
                    reply->SetArgArchive(std::move(parsed.args));
                    reply->SetResultArchive(std::move(parsed.result));
                    value = 1;
                } else if (parsed.id == id && parsed.status == wirely::kReplyFailed) {
                    reply->SetServerError(std::move(parsed.error));
                }
            } catch (const CQelNetException&) {
                value = 0;  // a malformed reply is a failed call
            }
        }
        finish(value);
    };
    // Submit returns at once; the callback runs later on the transport's thread.
    m_transport->Submit(std::move(request));
    return 1;
}

// ---------------------------------------------------------------------------

CQelNetClient::CQelNetClient(Callback callback, void* context, CQelNetOptions options)
    : m_callback(callback),
      m_context(context),
      m_options(options),
      m_transport(std::make_shared<CTransport>()) {}

CQelNetClient::~CQelNetClient() {
    {
        // The session is closed under the lock first, so commands sent through handles still held
        // fail at once rather than reach the stopping transport.
        std::lock_guard lock(m_mutex);
        if (m_session) {
            m_session->Close();
        }
    }
    m_transport->Stop();
}

int CQelNetClient::Login(const std::string& host, unsigned short port, const CUserInfo& user,
                         std::string& error) {
    // An existing session returns 1 without contacting any server, even for a different host.
    if (IsLoggedIn()) {
        return 1;
    }
    const std::string base = MakeBaseUrl(host, port);
    CHttpRequest request;
    request.url = base + std::string(wirely::kLoginPath);
    wirely::CLoginRequest login;
    // Truncated so that it stays within the name limit that the server's parser enforces.
    login.host_name = user.m_strHostName.substr(0, wirely::kMaxNameBytes);
    request.body = wirely::EncodeLoginRequest(login);
    request.headers = FrameHeaders({});
    request.options = m_options;
    request.cancel = m_cancel;
    CHttpResult http = m_transport->Perform(std::move(request));
    // Cancellation is tested before the transfer flag, so a stopped log-in throws
    // QEL_ERR_CANCELLED and not a transport error.
    if (http.cancelled) {
        throw CQelNetException(QEL_ERR_CANCELLED, "log-in cancelled");
    }
    if (!http.transferred) {
        throw CQelNetException(QEL_ERR_TRANSPORT, http.error);
    }
    if (http.status != 200) {
        throw CQelNetException(QEL_ERR_TRANSPORT,
                               "server answered HTTP " + std::to_string(http.status));
    }
    wirely::CLoginReply reply = wirely::ParseLoginReply(http.body);
    if (!reply.ok) {
        error = reply.token_or_error;
        return 0;
    }
    // An empty token would make FrameHeaders leave out the session header on every later command.
    if (reply.token_or_error.empty() || reply.token_or_error.size() > wirely::kMaxNameBytes) {
        throw CQelNetException(QEL_ERR_MALFORMED, "server sent no usable session token");
    }
    {
        std::lock_guard lock(m_mutex);
        m_session = std::make_shared<CQelNetSession>(m_transport, base, reply.token_or_error,
                                                     m_options, m_cancel);
    }
    // The callback runs outside the lock, after the new session is visible to IsLoggedIn.
    if (m_callback != nullptr) {
        m_callback(m_context);
    }
    return 1;
}

bool CQelNetClient::IsLoggedIn() const {
    std::lock_guard lock(m_mutex);
    return m_session != nullptr && m_session->IsOpen();
}

void CQelNetClient::Logout(std::chrono::milliseconds limit) {
    std::shared_ptr<CQelNetSession> session;
    {
        std::lock_guard lock(m_mutex);
        // The session is taken out under the lock, and the network wait happens outside it; a
        // second Logout finds nothing and returns.
        session.swap(m_session);
    }
    if (!session) {
        return;
    }
    // Closed before the request, so commands through held handles fail at once while the server is
    // still being told.
    session->Close();
    CHttpRequest request;
    request.url = session->GetBaseUrl() + std::string(wirely::kLogoutPath);
    request.headers = FrameHeaders(session->GetToken());
    request.options = m_options;
    // Best effort, and brief: the server forgets an idle session by itself,
    // and a procedure that failed on a silent server should not wait for
    // it a second time.
    request.options.command_timeout = std::min(request.options.command_timeout, limit);
    // With the defaults and a limit of 5000 ms, both caps become 5000 ms. No cancel check is
    // attached, and the answer is ignored.
    request.options.connect_timeout = std::min(request.options.connect_timeout, limit);
    m_transport->Perform(std::move(request));
    if (m_callback != nullptr) {
        m_callback(m_context);
    }
}

CUseCountObjHandle<CQelNetSession> CQelNetClient::GetSessionHandle() const {
    std::lock_guard lock(m_mutex);
    return CUseCountObjHandle<CQelNetSession>(m_session);
}

#pragma once
// The frames exchanged between client and server over HTTP (see
// wirely/PROTOCOL.md). Parsing never trusts its input: anything that is not
// a well-formed frame within the limits throws CQelNetException.

#include <string>
#include <string_view>

#include "wirely/QelCommand.h"

namespace wirely {

inline constexpr int kProtocolVersion = 1;
inline constexpr std::string_view kLoginPath = "/qel/v1/login";
inline constexpr std::string_view kLogoutPath = "/qel/v1/logout";
inline constexpr std::string_view kCallPath = "/qel/v1/call";
inline constexpr std::string_view kFilePathPrefix = "/qel/v1/file/";
inline constexpr std::string_view kSessionHeader = "X-Qel-Session";
inline constexpr std::string_view kContentType = "application/x-qel-archive";
// Request and reply bodies larger than this are refused.
inline constexpr size_t kMaxBodyBytes = kMaxArchiveBytes;
// Texts inside a frame (service and method names, host names, tokens).
inline constexpr size_t kMaxNameBytes = 256;

// Status of a reply frame.
enum ReplyStatus : int {
    kReplyOk = 0,
    kReplyUnknownMethod = 1,
    kReplyBadArguments = 2,
    kReplyFailed = 3,
    kReplyNotLoggedIn = 4,
};

std::string EncodeCallRequest(const CQelCommand& command);
CQelCommand ParseCallRequest(std::string_view body);

struct CCallReply {
    int id = 0;
    int status = kReplyOk;
    std::string error;
    CQelArchive args{1};
    CQelArchive result{1};
};
std::string EncodeCallReply(const CCallReply& reply);
CCallReply ParseCallReply(std::string_view body);

struct CLoginRequest {
    std::string host_name;
};
std::string EncodeLoginRequest(const CLoginRequest& request);
CLoginRequest ParseLoginRequest(std::string_view body);

struct CLoginReply {
    bool ok = false;
    std::string token_or_error;  // the session token, or the refusal text
};
std::string EncodeLoginReply(const CLoginReply& reply);
CLoginReply ParseLoginReply(std::string_view body);

}  // namespace wirely

/*
 * Encodes and parses the log-in and call frames as CQelArchive values in a fixed order, each
 * beginning with the protocol version. Every parser opens the body with a size check, checks the
 * version, reads the fields in the exact order its encoder writes them, and requires that nothing
 * is left over. An encoder and its parser therefore have to change together.
 */
#include "wirely/QelProtocol.h"

namespace wirely {
namespace {

// A frame that declares version 2, for example, throws QEL_ERR_PROTOCOL with "protocol version 2
// not spoken".
void CheckVersion(CQelArchive& frame) {
    int version = 0;
    frame >> version;
    if (version != kProtocolVersion) {
        throw CQelNetException(QEL_ERR_PROTOCOL,
                               "protocol version " + std::to_string(version) + " not spoken");
    }
}

// The length is checked after the read, so any name up to kMaxNameBytes passes and a longer one
// throws QEL_ERR_TOO_LARGE.
std::string ReadName(CQelArchive& frame) {
    std::string name;
    frame >> &name;
    if (name.size() > kMaxNameBytes) {
        throw CQelNetException(QEL_ERR_TOO_LARGE, "name longer than the limit");
    }
    return name;
}

void CheckEnd(const CQelArchive& frame) {
    if (!frame.AtEnd()) {
        throw CQelNetException(QEL_ERR_MALFORMED, "trailing values in frame");
    }
}

// The size is checked before FromBytes, so an oversized body is refused without being parsed.
CQelArchive OpenFrame(std::string_view body) {
    if (body.size() > kMaxBodyBytes) {
        throw CQelNetException(QEL_ERR_TOO_LARGE, "frame larger than the limit");
    }
    return CQelArchive::FromBytes(body);
}

}  // namespace

// The order is version, id, service, method, caller, the two params, and then the argument archive
// nested as a string.
std::string EncodeCallRequest(const CQelCommand& command) {
    CQelArchive frame(1);
    frame << kProtocolVersion << command.GetId();
    frame.WriteString(command.GetServiceName());
    frame.WriteString(command.GetMethodName());
    frame << command.GetCaller() << command.GetParam1() << command.GetParam2();
    frame.WriteString(command.GetArgArchive().GetBytes());
    return frame.GetBytes();
}

CQelCommand ParseCallRequest(std::string_view body) {
    CQelArchive frame = OpenFrame(body);
    CheckVersion(frame);
    int id = 0;
    int caller = 0;
    int p1 = 0;
    int p2 = 0;
    frame >> id;
    std::string service = ReadName(frame);
    std::string method = ReadName(frame);
    frame >> caller >> p1 >> p2;
    std::string args;
    // The argument bytes are read as one string and then parsed again as their own archive.
    frame >> &args;
    CheckEnd(frame);
    return CQelCommand(id, std::move(service), std::move(method), CQelArchive::FromBytes(args),
                       caller, p1, p2);
}

std::string EncodeCallReply(const CCallReply& reply) {
    CQelArchive frame(1);
    frame << kProtocolVersion << reply.id << reply.status;
    frame.WriteString(reply.error);
    frame.WriteString(reply.args.GetBytes());
    frame.WriteString(reply.result.GetBytes());
    return frame.GetBytes();
}

CCallReply ParseCallReply(std::string_view body) {
    CQelArchive frame = OpenFrame(body);
    CheckVersion(frame);
    CCallReply reply;
    frame >> reply.id >> reply.status;
    // The error text is read without ReadName, so only the frame size bounds it.
    frame >> &reply.error;
    std::string args;
    std::string result;
    frame >> &args >> &result;
    CheckEnd(frame);
    reply.args = CQelArchive::FromBytes(args);
    reply.result = CQelArchive::FromBytes(result);
    return reply;
}

std::string EncodeLoginRequest(const CLoginRequest& request) {
    CQelArchive frame(1);
    frame << kProtocolVersion;
    frame.WriteString(request.host_name);
    return frame.GetBytes();
}

CLoginRequest ParseLoginRequest(std::string_view body) {
    CQelArchive frame = OpenFrame(body);
    CheckVersion(frame);
    CLoginRequest request;
    request.host_name = ReadName(frame);
    CheckEnd(frame);
    return request;
}

std::string EncodeLoginReply(const CLoginReply& reply) {
    CQelArchive frame(1);
    // Written as 1 or 0; the parser accepts any non-zero value as success.
    frame << kProtocolVersion << (reply.ok ? 1 : 0);
    frame.WriteString(reply.token_or_error);
    return frame.GetBytes();
}

CLoginReply ParseLoginReply(std::string_view body) {
    CQelArchive frame = OpenFrame(body);
    CheckVersion(frame);
    CLoginReply reply;
    int ok = 0;
    frame >> ok;
    reply.ok = ok != 0;
    // This read does not apply the name limit; Login checks the token's length itself.
    frame >> &reply.token_or_error;
    CheckEnd(frame);
    return reply;
}

}  // namespace wirely

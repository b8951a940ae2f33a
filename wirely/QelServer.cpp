/*
 * Issues and checks HMAC-SHA256 session tokens and per-file values, wires the log-in, log-out,
 * call and file routes into the guarded HTTP server, and dispatches each call to a handler looked
 * up by service and method name. A token is the hex of a version byte, 16 random id bytes, an
 * 8-byte big-endian expiry and a MAC over those bytes plus the peer's address class. SessionOf
 * recomputes that MAC with m_secret, so no per-session state is stored. A method offers a file
 * through CQelCall::offer_file, which returns four MAC bytes over the session id and name. The GET
 * route recomputes that value in ResolveFile, asks m_resolver for a path and streams it with
 * SendFile.
 */
#include "wirely/QelServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "plinth/core/Fd.h"
#include "wirely/GuardedHttpServer.h"
#include "wirely/QelProtocol.h"

namespace {

// A session token, before it is written as hex: version, session id,
// expiry (seconds since 1970, big-endian) and the MAC over these and the
// client's address class.
constexpr uint8_t kTokenVersion = 1;
constexpr size_t kSessionIdBytes = 16;
constexpr size_t kExpiryBytes = 8;
constexpr size_t kMacBytes = 32;
// 1 + 16 + 8 + 32 = 57 bytes, so a token on the wire is 114 hex characters; SessionOf refuses any
// other length before decoding.
constexpr size_t kTokenBytes = 1 + kSessionIdBytes + kExpiryBytes + kMacBytes;
// What each MAC is for, so that one kind can never stand for another.
constexpr std::string_view kSessionPurpose{"qel-session\0", 12};
// 8 characters plus the NUL give 9, ending in the same separator as the session purpose.
constexpr std::string_view kFilePurpose{"qel-file\0", 9};

// Throws when OpenSSL reports failure or returns a length other than 32, so a caller never uses a
// partial MAC.
std::array<unsigned char, kMacBytes> Mac(std::string_view secret, std::string_view data) {
    std::array<unsigned char, kMacBytes> mac{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
              &length) ||
        length != kMacBytes) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return mac;
}

// Supplies the 16-byte session ids and, when no token_secret is configured, the server's own
// random secret; it throws instead of returning unfilled bytes.
std::string RandomBytes(size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no random bytes from the system");
    }
    return bytes;
}

// Two lower-case digits per byte, high nibble first: the byte 0x3C gives "3c", which is the only
// form FromHex accepts back.
std::string ToHex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0xF]);
    }
    return hex;
}

// Lower-case hex only, as the server writes it; empty otherwise.
std::string FromHex(std::string_view hex) {
    // An odd length cannot be whole bytes, so it is refused at once.
    if (hex.size() % 2 != 0) {
        return {};
    }
    // -1 marks any character outside 0-9 and a-f, so upper-case hex is refused too.
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return {};
        }
        // "3c" gives 3 << 4 | 12 = 60.
        bytes.push_back(static_cast<char>(hi << 4 | lo));
    }
    return bytes;
}

// The address class a session is bound to: the /24 of an IPv4 address, the
// /64 of an IPv6 address (an IPv4 address written as IPv6, ::ffff:a.b.c.d,
// counts as IPv4). A client may change its address within its class (a
// carrier's pool, privacy addresses) without losing its session. Anything
// else (no address: the request handling without a network) is its own
// class.
std::string AddressClass(std::string_view peer) {
    // inet_pton needs a NUL-terminated string, which a string_view does not guarantee, hence the
    // copy.
    const std::string text(peer);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        const auto* b = reinterpret_cast<const unsigned char*>(&v4.s_addr);
        // s_addr is in network order, so its first three bytes are the first three octets: a.b.c.7
        // and a.b.c.200 both give "4" followed by the bytes a, b and c.
        return std::string("4") + std::string(reinterpret_cast<const char*>(b), 3);
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        const unsigned char* b = v6.s6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            // A mapped address holds its IPv4 octets in bytes 12 to 15, so it gets the same class
            // as the plain IPv4 form of the address.
            return std::string("4") + std::string(reinterpret_cast<const char*>(b + 12), 3);
        }
        // The prefix "6" and the 8 bytes of the /64 keep IPv6 classes apart from the 4-byte IPv4
        // ones.
        return std::string("6") + std::string(reinterpret_cast<const char*>(b), 8);
    }
    // Text that parses as neither family is a class of its own, so a token made for such a peer
    // checks only against exactly the same text.
    return "?" + text;
}

CQelHttpAnswer TextAnswer(int status, std::string text) {
    return CQelHttpAnswer{status, std::move(text), "text/plain; charset=utf-8"};
}

// The guards of the remote calls' port: a command may be larger than the
// other requests.
CGuardedHttpOptions GuardsOf(const CQelServerOptions& options) {
    CGuardedHttpOptions guards;
    guards.max_connections_per_peer = options.max_connections_per_peer;
    guards.head_timeout = options.head_timeout;
    guards.body_timeout = options.body_timeout;
    // The limit is chosen per request path: kCallPath gets max_call_body, and every other path
    // gets max_login_body.
    guards.max_body = [call = options.max_call_body,
                       other = options.max_login_body](std::string_view path) {
        return path == wirely::kCallPath ? call : other;
    };
    return guards;
}

}  // namespace

// Holds the guarded HTTP server so that the header need not include it; it is built from
// m_options, which is declared, and so initialised, before m_impl.
struct CQelServer::CImpl {
    explicit CImpl(const CQelServerOptions& options) : guarded(GuardsOf(options)) {}
    CGuardedHttpServer guarded;
};

namespace {

// Answers with the content of the file at the path, read as the client takes
// it, with an ETag that changes when the file does; false when it is no
// longer a regular file.
bool SendFile(const std::string& path, httplib::Response& res) {
    // The descriptor is shared with the content provider, which httplib calls after SendFile has
    // returned, so the file stays open until the last chunk is sent.
    auto fd = std::make_shared<CFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // The checks use fstat on the opened descriptor rather than the path, so they concern the same
    // file that is later read.
    if (!fd->Valid() || ::fstat(fd->Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // Size, modification time to the nanosecond and inode number make up the tag, for example
    // "1024-17.5-42"; a change in any one of them gives a new tag.
    res.set_header(
        "ETag", "\"" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(st.st_ino) + "\"");
    if (size == 0) {
        // A provider of no length would go out without a length, which
        // clients rightly refuse: an empty file says "Content-Length: 0".
        res.set_content(std::string(), "application/octet-stream");
        return true;
    }
    // Each call serves the range httplib asks for with pread at that offset, so no file position
    // is shared between calls; at most 1 MiB, the buffer's size, is read per call, and what is not
    // yet sent is left for later calls.
    res.set_content_provider(size, "application/octet-stream",
                             [fd, buffer = std::make_shared<std::vector<char>>(1 << 20)](
                                 size_t offset, size_t length, httplib::DataSink& sink) {
                                 size_t want = std::min(length, buffer->size());
                                 ssize_t got = ::pread(fd->Get(), buffer->data(), want,
                                                       static_cast<off_t>(offset));
                                 if (got <= 0) {
                                     return false;  // the file shrank: break the transfer
                                 }
                                 return sink.write(buffer->data(), static_cast<size_t>(got));
                             });
    return true;
}

}  // namespace

// m_options is moved in first, and only then does CImpl read its guard settings from it.
CQelServer::CQelServer(CQelServerOptions options)
    : m_options(std::move(options)), m_impl(std::make_unique<CImpl>(m_options)) {
    // A configured secret is copied into m_secret and then cleared from m_options, leaving one
    // copy; without one, the secret is random, so tokens are accepted only by this server object.
    m_secret =
        m_options.token_secret.empty() ? RandomBytes(kMinTokenSecretBytes) : m_options.token_secret;
    m_options.token_secret.clear();
    auto& http = m_impl->guarded.Http();
    // At least two workers run, even when options.threads is 0 or 1.
    const size_t threads = std::max<size_t>(m_options.threads, 2);
    // httplib takes ownership of the queue it is given.
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http.set_payload_max_length(wirely::kMaxBodyBytes);
    http.set_keep_alive_max_count(1000);
    http.set_keep_alive_timeout(2);
    http.set_read_timeout(10, 0);
    http.set_write_timeout(30, 0);
    http.set_tcp_nodelay(true);

    // A missing header yields an empty string, which SessionOf refuses by its length.
    auto token_of = [](const httplib::Request& req) {
        return req.get_header_value(std::string(wirely::kSessionHeader));
    };
    auto send = [](httplib::Response& res, CQelHttpAnswer answer) {
        res.status = answer.status;
        res.set_content(std::move(answer.body), answer.content_type.c_str());
    };
    // Each route only adapts httplib's request to the handlers that need no network and copies
    // their answer into the response.
    http.Post(std::string(wirely::kLoginPath),
              [this, send](const httplib::Request& req, httplib::Response& res) {
                  send(res, HandleLogin(req.body, req.remote_addr));
              });
    http.Post(std::string(wirely::kLogoutPath),
              [this, send, token_of](const httplib::Request& req, httplib::Response& res) {
                  send(res, HandleLogout(token_of(req)));
              });
    http.Post(std::string(wirely::kCallPath),
              [this, send, token_of](const httplib::Request& req, httplib::Response& res) {
                  send(res, HandleCall(token_of(req), req.body, req.remote_addr));
              });
    // The pattern allows 1 to 10 digits, so stoull cannot overflow (at most 9999999999), though
    // the value may exceed 32 bits, which ResolveFile refuses; the file name comes from the "name"
    // query parameter.
    http.Get(std::string(wirely::kFilePathPrefix) + R"((\d{1,10}))",
             [this, send, token_of](const httplib::Request& req, httplib::Response& res) {
                 CQelHttpAnswer refusal;
                 const std::filesystem::path path =
                     ResolveFile(token_of(req), std::stoull(req.matches[1].str()),
                                 req.get_param_value("name"), req.remote_addr, &refusal);
                 // An empty path means ResolveFile has already filled refusal with a 401 or a 404.
                 if (path.empty()) {
                     return send(res, std::move(refusal));
                 }
                 // The file can vanish or stop being a regular file between resolving and opening
                 // it, and that case still answers 404.
                 if (!SendFile(path.string(), res)) {
                     return send(res, TextAnswer(404, "file gone\n"));
                 }
             });
}

// Stop ends Run on the thread from Start; joining here, before any member is destroyed, keeps
// m_impl alive until that thread has finished.
CQelServer::~CQelServer() {
    Stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CQelServer::AddMethod(const std::string& service, const std::string& method,
                           CQelMethod handler) {
    // Keyed by the pair (service, method); registering the same pair again replaces the earlier
    // handler.
    m_methods[{service, method}] = std::move(handler);
}

void CQelServer::SetFileResolver(CQelFileResolver resolver) {
    m_resolver = std::move(resolver);
}

void CQelServer::AddCompanionSuffix(std::string suffix) {
    // Suffixes are tried in the order they are added.
    m_companion_suffixes.push_back(std::move(suffix));
}

void CQelServer::SetLoginObserver(std::function<void(const std::string&)> observer) {
    m_login_observer = std::move(observer);
}

bool CQelServer::EnableTls(const std::string& cert_file, const std::string& key_file,
                           std::string& error) {
    return m_impl->guarded.EnableTls(cert_file, key_file, error);
}

int CQelServer::Bind(const std::string& host, int port) {
    // The port is kept for GetPort, with -1 when binding failed.
    m_port = m_impl->guarded.Bind(host, port);
    return m_port;
}

bool CQelServer::Run() {
    return m_impl->guarded.Run();
}

void CQelServer::Start() {
    // Run's result is dropped, so a server that cannot run simply ends the thread.
    m_thread = std::thread([this] { Run(); });
}

void CQelServer::Stop() {
    m_impl->guarded.Stop();
}

size_t CQelServer::GetConnectionCount() const {
    return m_impl->guarded.GetConnectionCount();
}

std::chrono::system_clock::time_point CQelServer::Now() const {
    // An injected clock lets tests move time past a token's expiry.
    return m_options.clock ? m_options.clock() : std::chrono::system_clock::now();
}

// The expiry is now plus session_life in whole seconds: with a life of 6 h at second T it is T +
// 21600, written most significant byte first (shifts 56 down to 0). The address class is covered
// by the MAC but not stored in the token, so SessionOf must derive it again from the request's
// peer.
std::string CQelServer::NewToken(std::string_view peer) const {
    const auto expiry =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                  (Now() + m_options.session_life).time_since_epoch())
                                  .count());
    std::string token(1, static_cast<char>(kTokenVersion));
    token += RandomBytes(kSessionIdBytes);
    for (int shift = 56; shift >= 0; shift -= 8) {
        token.push_back(static_cast<char>((expiry >> shift) & 0xFF));
    }
    const auto mac = Mac(m_secret, std::string(kSessionPurpose) + token + AddressClass(peer));
    token.append(reinterpret_cast<const char*>(mac.data()), mac.size());
    return ToHex(token);
}

std::string CQelServer::SessionOf(std::string_view token, std::string_view peer) const {
    // The hex length is checked first, so FromHex never decodes input of any other size.
    if (token.size() != kTokenBytes * 2) {
        return {};
    }
    const std::string bytes = FromHex(token);
    if (bytes.size() != kTokenBytes || static_cast<uint8_t>(bytes[0]) != kTokenVersion) {
        return {};
    }
    // The first 25 bytes (version, id and expiry) are the signed part; the last 32 are the MAC.
    const std::string_view signed_part = std::string_view(bytes).substr(0, kTokenBytes - kMacBytes);
    const auto mac =
        Mac(m_secret, std::string(kSessionPurpose) + std::string(signed_part) + AddressClass(peer));
    // CRYPTO_memcmp takes the same time whichever byte differs; a different secret, address class
    // or any changed byte fails here.
    if (CRYPTO_memcmp(mac.data(), bytes.data() + signed_part.size(), kMacBytes) != 0) {
        return {};
    }
    uint64_t expiry = 0;
    // Reads the eight expiry bytes big-endian, mirroring NewToken.
    for (size_t i = 0; i < kExpiryBytes; ++i) {
        expiry = expiry << 8 | static_cast<unsigned char>(bytes[1 + kSessionIdBytes + i]);
    }
    const auto now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count());
    // A token is refused from its expiry second on: with expiry T it is accepted only up to second
    // T - 1.
    if (now >= expiry) {
        return {};
    }
    // Returns the raw 16 id bytes, not hex; FileValue is keyed by these same bytes.
    return bytes.substr(1, kSessionIdBytes);
}

// Takes the first four MAC bytes, big-endian, over the purpose, session id and name, so a value is
// fixed for one session and name and differs between sessions.
DWORD CQelServer::FileValue(std::string_view session, std::string_view name) const {
    const auto mac =
        Mac(m_secret, std::string(kFilePurpose) + std::string(session) + std::string(name));
    return static_cast<DWORD>(mac[0]) << 24 | static_cast<DWORD>(mac[1]) << 16 |
           static_cast<DWORD>(mac[2]) << 8 | static_cast<DWORD>(mac[3]);
}

std::filesystem::path CQelServer::ResolveFile(std::string_view token, unsigned long long value,
                                              std::string_view name, std::string_view peer,
                                              CQelHttpAnswer* refusal) const {
    const std::string session = SessionOf(token, peer);
    if (session.empty()) {
        *refusal = TextAnswer(401, "not logged in\n");
        return {};
    }
    // The value was made for this session and the name, or for the file
    // whose companion the name is.
    bool offered = value <= 0xFFFFFFFFull && FileValue(session, name) == value;
    // With the suffix ".minisig", a request for "x.minisig" under x's value is accepted; a name
    // equal to the suffix alone is not, since its base would be empty.
    for (const std::string& suffix : m_companion_suffixes) {
        if (!offered && name.size() > suffix.size() && name.ends_with(suffix) &&
            value <= 0xFFFFFFFFull) {
            offered = FileValue(session, name.substr(0, name.size() - suffix.size())) == value;
        }
    }
    std::filesystem::path path;
    // Without a resolver, or when the resolver returns an empty path, the answer is 404 even for a
    // correct value.
    if (offered && m_resolver) {
        path = m_resolver(std::string(name));
    }
    if (path.empty()) {
        *refusal = TextAnswer(404, "no such file was handed out\n");
    }
    return path;
}

// Every body that parses gets a new token bound to the peer's address class; the observer is told
// the host name before the token is made.
CQelHttpAnswer CQelServer::HandleLogin(std::string_view body, std::string_view peer) {
    wirely::CLoginRequest request;
    try {
        request = wirely::ParseLoginRequest(body);
    } catch (const CQelNetException& e) {
        return TextAnswer(400, "malformed log-in request: " + e.What() + "\n");
    }
    if (m_login_observer) {
        m_login_observer(request.host_name);
    }
    wirely::CLoginReply reply;
    reply.ok = true;
    reply.token_or_error = NewToken(peer);
    return CQelHttpAnswer{200, wirely::EncodeLoginReply(reply)};
}

CQelHttpAnswer CQelServer::HandleLogout(std::string_view) {
    // Nothing is kept of a session: its token ends at its expiry.
    return TextAnswer(200, "bye\n");
}

CQelHttpAnswer CQelServer::HandleCall(std::string_view token, std::string_view body,
                                      std::string_view peer) {
    // The token is checked before the body is parsed, so the body of a request without a valid
    // session is never parsed.
    const std::string session = SessionOf(token, peer);
    if (session.empty()) {
        return TextAnswer(401, "not logged in\n");
    }
    CQelCommand command;
    try {
        command = wirely::ParseCallRequest(body);
    } catch (const CQelNetException& e) {
        return TextAnswer(400, "malformed command: " + e.What() + "\n");
    }
    wirely::CCallReply reply;
    reply.id = command.GetId();
    auto method = m_methods.find({command.GetServiceName(), command.GetMethodName()});
    if (method == m_methods.end()) {
        // An unknown method still answers HTTP 200: the failure travels in the reply's status,
        // with the command id so that the client can match it.
        reply.status = wirely::kReplyUnknownMethod;
        reply.error = "no method " + command.GetServiceName() + "." + command.GetMethodName();
        return CQelHttpAnswer{200, wirely::EncodeCallReply(reply)};
    }
    CQelArchive& args = command.GetArgArchive();
    // offer_file captures session by reference, so it is usable only while HandleCall runs; a
    // method must not keep it for later.
    CQelCall call{command, args, CQelArchive(1), CQelArchive(1),
                  [this, &session](const std::string& name) { return FileValue(session, name); }};
    try {
        method->second(call);
        // A method that leaves arguments unread counts as bad arguments, because this throw lands
        // in the CQelNetException handler below.
        if (!args.AtEnd()) {
            throw CQelNetException(QEL_ERR_MALFORMED, "more arguments than the method takes");
        }
        // Outputs reach the reply only on success; after an exception the reply carries just the
        // status and the error.
        reply.args = std::move(call.out_args);
        reply.result = std::move(call.result);
    } catch (const CQelNetException& e) {
        reply.status = wirely::kReplyBadArguments;
        reply.error = e.What();
    } catch (const std::exception& e) {
        reply.status = wirely::kReplyFailed;
        reply.error = e.what();
    }
    return CQelHttpAnswer{200, wirely::EncodeCallReply(reply)};
}

bool ReadTokenSecretFile(const std::filesystem::path& file, std::string& secret,
                         std::string& error) {
    // O_NOFOLLOW refuses a symbolic link as the last path component, and every later check uses
    // fstat on this descriptor.
    CFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        error = file.string() + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = file.string() + ": not a regular file";
        return false;
    }
    // 077 covers every group and other permission bit: mode 0600 passes, while 0640 or 0604 fails.
    if ((st.st_mode & 077) != 0) {
        error = file.string() +
                ": its group or others may read or write it (chmod 600 it, or make a new one)";
        return false;
    }
    if (st.st_size < static_cast<off_t>(kMinTokenSecretBytes) ||
        st.st_size > static_cast<off_t>(kMaxTokenSecretBytes)) {
        error = file.string() + ": holds " + std::to_string(st.st_size) +
                " bytes; a token secret has " + std::to_string(kMinTokenSecretBytes) + " to " +
                std::to_string(kMaxTokenSecretBytes);
        return false;
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // read may return fewer bytes than asked for, so the loop runs until the size fstat reported;
    // a zero return, from a file that shrank, or an error fails.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got);
        if (n <= 0) {
            error = file.string() + ": cannot be read whole";
            return false;
        }
        got += static_cast<size_t>(n);
    }
    // secret is written only when every check has passed.
    secret = std::move(bytes);
    return true;
}

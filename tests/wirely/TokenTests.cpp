// Stateless session tokens: what a server accepts (its own tokens and those
// of servers with the same secret, within the token's life and address
// class) and what it refuses; file values checked without a table; the
// token secret file; and floods that no longer lock anybody out.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/RawConnection.h"
#include "tests/support/TempFolder.h"
#include "tests/wirely/WirelyTestSupport.h"
#include "wirely/QelFileTransmitter.h"

namespace fs = std::filesystem;

namespace {

using namespace wirely_test;
using namespace std::chrono_literals;
using zel_test::CRawConnection;
using zel_test::CTempFolder;
using zel_test::ReadFile;
using zel_test::WriteFile;

// Two secrets of the same length that differ in every byte, so a token made under one must fail
// under the other.
const std::string kSecret(40, 's');
const std::string kOtherSecret(40, 'o');
// A fixed instant for the injected clock, so expiry is measured from a known start and not from
// the wall clock.
const auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// The clock lambda captures now by value and returns it on every call, so time never moves for a
// server built from these options.
CQelServerOptions WithSecret(const std::string& secret,
                             std::chrono::system_clock::time_point now = kStart) {
    CQelServerOptions options;
    options.token_secret = secret;
    options.clock = [now] { return now; };
    return options;
}

// Logs in through the server's handler directly, without a socket. The peer string is the address
// the token is bound to, and the token is returned even when the reply is not ok, after a failed
// expectation.
std::string Login(CQelServer& server, std::string_view peer) {
    const CQelHttpAnswer answer =
        server.HandleLogin(wirely::EncodeLoginRequest(wirely::CLoginRequest{"desk"}), peer);
    const wirely::CLoginReply reply = wirely::ParseLoginReply(answer.body);
    EXPECT_TRUE(reply.ok);
    return reply.token_or_error;
}

// Built once and reused: the body names S.Offer, and the token is passed to HandleCall separately.
const std::string& CallBody() {
    static const std::string body =
        wirely::EncodeCallRequest(CQelCommand(1, "S", "Offer", CQelArchive(1), 1, 0, 0));
    return body;
}

// A method that hands out the file "served.bin", and a resolver that finds
// it (and its signature) in the folder.
void ServeFolder(CQelServer& server, const fs::path& folder) {
    // result 1 marks success, and the value from offer_file is what later file requests must
    // present.
    server.AddMethod("S", "Offer", [](CQelCall& call) {
        DWORD value = call.offer_file("served.bin");
        call.out_args << &value;
        call.result << 1;
    });
    // A name holding a slash, or one that is not a regular file in the folder, resolves to an
    // empty path, which means not found.
    server.SetFileResolver([folder](const std::string& name) {
        const fs::path path = folder / name;
        return name.find('/') == std::string::npos && fs::is_regular_file(path) ? path : fs::path();
    });
    // With this suffix, a name plus .minisig is served under the same value as the name itself;
    // the cases below show that the suffix is not applied twice.
    server.AddCompanionSuffix(".minisig");
}

// Reads the first out-argument of a call reply as the offered file value.
DWORD OfferedValue(const CQelHttpAnswer& answer) {
    wirely::CCallReply reply = wirely::ParseCallReply(answer.body);
    DWORD value = 0;
    reply.args >> &value;
    return value;
}

TEST(SessionTokens, OnlyTokensOfTheSecretWithinTheirLifeAndAddressClassAreAccepted) {
    CQelServer issuer(WithSecret(kSecret));
    const std::string token = Login(issuer, "10.1.2.3");
    // The length is fixed, so any change to the token's layout shows here first.
    ASSERT_EQ(token.size(), 114u);

    // The expiring server and the one in its last second both use the default life, the same one
    // the issuer used.
    const auto life = CQelServerOptions{}.session_life;
    CQelServer same_secret(WithSecret(kSecret));
    CQelServer other_secret(WithSecret(kOtherSecret));
    // Issue time plus life minus one second is still inside the life; issue time plus life itself
    // is already expired.
    CQelServer last_second(WithSecret(kSecret, kStart + life - 1s));
    CQelServer expired(WithSecret(kSecret, kStart + life));
    struct CCase {
        const char* what;
        CQelServer& server;
        std::string peer;
        int status;
    };
    // Each case presents the same token, and only the server and the peer change; 200 means
    // accepted and 401 refused.
    const std::vector<CCase> cases = {
        {"the issuer", issuer, "10.1.2.3", 200},
        {"another server with the same secret", same_secret, "10.1.2.3", 200},
        {"another address of the same /24", same_secret, "10.1.2.250", 200},
        {"the same address written as IPv6", same_secret, "::ffff:10.1.2.3", 200},
        {"in the last second of its life", last_second, "10.1.2.3", 200},
        {"another secret", other_secret, "10.1.2.3", 401},
        {"expired", expired, "10.1.2.3", 401},
        {"another /24", issuer, "10.1.3.3", 401},
        {"another /16", issuer, "10.2.2.3", 401},
        {"no address", issuer, "", 401},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(c.server.HandleCall(token, CallBody(), c.peer).status, c.status) << c.what;
    }

    // IPv6: bound to the /64.
    const std::string v6 = Login(issuer, "2001:db8:1:2::5");
    EXPECT_EQ(issuer.HandleCall(v6, CallBody(), "2001:db8:1:2:ffff::1").status, 200);
    EXPECT_EQ(issuer.HandleCall(v6, CallBody(), "2001:db8:1:3::5").status, 401);
}

TEST(SessionTokens, ForgedTokensAreRefused) {
    CQelServer server(WithSecret(kSecret));
    const std::string token = Login(server, "10.1.2.3");
    ASSERT_EQ(server.HandleCall(token, CallBody(), "10.1.2.3").status, 200);

    // The token is lowercase hex with two digits per byte, so dropping two digits removes one byte
    // and dropping one leaves an odd length.
    std::vector<std::pair<std::string, std::string>> forged = {
        {"truncated by one byte", token.substr(0, token.size() - 2)},
        {"truncated by one digit", token.substr(0, token.size() - 1)},
        {"one byte longer", token + "00"},
        {"upper case",
         [&] {
             std::string t = token;
             for (auto& c : t) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             return t;
         }()},
        {"garbage of the right length", std::string(token.size(), 'z')},
        {"zeros", std::string(token.size(), '0')},
        {"empty", ""},
    };
    // One bit flipped in the version, the session id, the expiry and the MAC.
    for (const size_t digit : {0ul, 1ul, 2ul, 33ul, 34ul, 48ul, 49ul, 50ul, 113ul}) {
        std::string t = token;
        // Parses the hex digit, flips its lowest bit and writes it back in lowercase, so 'a' (10)
        // becomes 'b' (11) and '1' becomes '0'.
        const int value = std::stoi(t.substr(digit, 1), nullptr, 16) ^ 1;
        t[digit] = "0123456789abcdef"[value];
        forged.emplace_back("bit flipped in digit " + std::to_string(digit), t);
    }
    for (const auto& [what, t] : forged) {
        EXPECT_EQ(server.HandleCall(t, CallBody(), "10.1.2.3").status, 401) << what;
        CQelHttpAnswer refusal;
        // Resolving a file goes through the same token check, so each forgery also gets an empty
        // path and a 401 in refusal.
        EXPECT_TRUE(server.ResolveFile(t, 1, "served.bin", "10.1.2.3", &refusal).empty()) << what;
        EXPECT_EQ(refusal.status, 401) << what;
    }
    // A log-out is always answered, forged or not, and takes nothing back.
    EXPECT_EQ(server.HandleLogout("nonsense").status, 200);
    EXPECT_EQ(server.HandleLogout(token).status, 200);
    // The token still works after its log-out, because a stateless server keeps nothing to revoke.
    EXPECT_EQ(server.HandleCall(token, CallBody(), "10.1.2.3").status, 200);
}

TEST(SessionTokens, FileValuesBelongToTheSessionAndTheName) {
    CTempFolder dir("wirely-token");
    WriteFile(dir.Root() / "served.bin", "content");
    WriteFile(dir.Root() / "served.bin.minisig", "signature");
    WriteFile(dir.Root() / "other.bin", "other");
    CQelServer server(WithSecret(kSecret));
    ServeFolder(server, dir.Root());
    const std::string mine = Login(server, "10.1.2.3");
    // Two log-ins from one address still give two sessions, so the same offer yields different
    // values.
    const std::string theirs = Login(server, "10.1.2.3");
    const DWORD value = OfferedValue(server.HandleCall(mine, CallBody(), "10.1.2.3"));
    const DWORD their_value = OfferedValue(server.HandleCall(theirs, CallBody(), "10.1.2.3"));
    EXPECT_NE(value, their_value);

    struct CCase {
        const char* what;
        std::string token;
        unsigned long long value;
        std::string name;
        int status;  // 200: the file is found
    };
    // 404 means a valid session asked for a file it was not given; 401 means there was no session
    // at all.
    const std::vector<CCase> cases = {
        {"the file", mine, value, "served.bin", 200},
        {"its companion", mine, value, "served.bin.minisig", 200},
        {"another session's value", mine, their_value, "served.bin", 404},
        {"another name under the value", mine, value, "other.bin", 404},
        {"the value one off", mine, value ^ 1u, "served.bin", 404},
        {"a value past 32 bits", mine, value + (1ull << 32), "served.bin", 404},
        {"the companion of a companion", mine, value, "served.bin.minisig.minisig", 404},
        {"no session", "", value, "served.bin", 401},
    };
    for (const CCase& c : cases) {
        CQelHttpAnswer refusal;
        const fs::path found = server.ResolveFile(c.token, c.value, c.name, "10.1.2.3", &refusal);
        if (c.status == 200) {
            EXPECT_EQ(found, dir.Root() / c.name) << c.what;
        } else {
            EXPECT_TRUE(found.empty()) << c.what;
            EXPECT_EQ(refusal.status, c.status) << c.what;
        }
    }
}

TEST(SessionTokens, TheSecretFileMustBeLongEnoughAndPrivate) {
    CTempFolder dir("wirely-secret");
    // Writes the given number of 'k' bytes, sets the mode with chmod so the umask does not
    // interfere, and returns the path.
    const auto make = [&](const std::string& name, size_t bytes, mode_t mode) {
        const fs::path path = dir.Root() / name;
        WriteFile(path, std::string(bytes, 'k'));
        ::chmod(path.c_str(), mode);
        return path;
    };
    // A private folder, and below it a symlink to a valid 0600 file: both fail, so the reader
    // wants a regular file and not just something readable.
    fs::create_directory(dir.Root() / "folder");
    ::chmod((dir.Root() / "folder").c_str(), 0700);
    fs::create_symlink(make("target", 32, 0600), dir.Root() / "link");
    struct CCase {
        fs::path file;
        bool ok;
    };
    // The bounds are inclusive: exactly kMinTokenSecretBytes and kMaxTokenSecretBytes pass, and
    // one byte fewer or more fails. Any group or others bit fails, while 0400 is accepted.
    const std::vector<CCase> cases = {
        {make("min", kMinTokenSecretBytes, 0600), true},
        {make("short", kMinTokenSecretBytes - 1, 0600), false},
        {make("max", kMaxTokenSecretBytes, 0400), true},
        {make("long", kMaxTokenSecretBytes + 1, 0600), false},
        {make("group-readable", 32, 0640), false},
        {make("others-readable", 32, 0604), false},
        {make("group-writable", 32, 0620), false},
        {dir.Root() / "missing", false},
        {dir.Root() / "folder", false},
        {dir.Root() / "link", false},
    };
    for (const CCase& c : cases) {
        std::string secret;
        std::string error;
        // On success the secret is the file's bytes unchanged; on failure it stays empty and the
        // error names the file.
        EXPECT_EQ(ReadTokenSecretFile(c.file, secret, error), c.ok) << c.file;
        if (c.ok) {
            EXPECT_EQ(secret, ReadFile(c.file));
        } else {
            EXPECT_NE(error.find(c.file.string()), std::string::npos) << error;
            EXPECT_TRUE(secret.empty());
        }
    }
}

// ------------------------------------------------------------ over the wire

// Sends one request with "Connection: close" from a loopback address and
// returns the status and the body of the reply.
std::pair<int, std::string> Exchange(const char* from, int port, const std::string& method,
                                     const std::string& target, const std::string& token,
                                     const std::string& body = {}) {
    CRawConnection connection(from, port);
    // Host is required by HTTP/1.1, and Connection: close makes the server end the connection
    // after replying, so the reply ends with it.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (!token.empty()) {
        request += std::string(wirely::kSessionHeader) + ": " + token + "\r\n";
    }
    if (method == "POST") {
        request += "Content-Type: application/x-qel-archive\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n";
    }
    connection.Send(request + "\r\n" + body);
    const std::string reply = connection.Receive(5000ms);
    const size_t end_of_head = reply.find("\r\n\r\n");
    const std::string status = zel_test::StatusOf(reply);
    // A reply without a status yields 0, and one without a blank line after its head yields an
    // empty body.
    return {status.empty() ? 0 : std::stoi(status),
            end_of_head == std::string::npos ? std::string() : reply.substr(end_of_head + 4)};
}

// An empty string stands for any failed log-in, whether a non-200 status or a reply that is not
// ok, so callers only check for empty.
std::string RawLogin(const char* from, int port) {
    auto [status, body] = Exchange(from, port, "POST", std::string(wirely::kLoginPath), {},
                                   wirely::EncodeLoginRequest(wirely::CLoginRequest{"flood"}));
    if (status != 200) {
        return {};
    }
    const wirely::CLoginReply reply = wirely::ParseLoginReply(body);
    return reply.ok ? reply.token_or_error : std::string();
}

std::string FileTarget(DWORD value, const std::string& name) {
    // For example, a value of 7 and the name served.bin give kFilePathPrefix followed by
    // 7?name=served.bin.
    return std::string(wirely::kFilePathPrefix) + std::to_string(value) + "?name=" + name;
}

class TwoInstances : public ::testing::Test {
protected:
    void SetUp() override {
        // 204805 bytes of i*7 + i/1000, truncated to a char. The pattern shifts every thousand
        // bytes, so a chunk sent twice or out of place breaks the comparison.
        content = std::string(200 * 1024 + 5, 'x');
        for (size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>(i * 7 + i / 1000);
        }
        WriteFile(dir.Root() / "served.bin", content);
        // Both instances serve the same folder and share kSecret, so a token or a value from one
        // is valid on the other.
        for (CTestServer* s : {&first, &second}) {
            ServeFolder(s->Server(), dir.Root());
            s->Start();
        }
    }
    static CQelServerOptions Shared() {
        CQelServerOptions options;
        options.token_secret = kSecret;
        options.threads = 8;
        return options;
    }
    CTempFolder dir{"wirely-two"};
    std::string content;
    CTestServer first{Shared()};
    CTestServer second{Shared()};
};

TEST_F(TwoInstances, ASessionOfOneIsServedByTheOtherCallsAndFiles) {
    CQelNetClient client(nullptr, nullptr, QuickOptions());
    std::string error;
    ASSERT_EQ(client.Login(first.Url(), 0, CUserInfo{"desk"}, error), 1) << error;
    // The raw requests below present this token, taken from the client's session, to a server that
    // did not issue it.
    const std::string token = client.GetSessionHandle()->GetToken();

    // The second instance answers the session's call and serves the file it
    // handed out, byte for byte.
    auto [status, reply] =
        Exchange("127.0.0.1", second.Port(), "POST", std::string(wirely::kCallPath), token,
                 wirely::EncodeCallRequest(CQelCommand(1, "S", "Offer", CQelArchive(1), 1, 0, 0)));
    ASSERT_EQ(status, 200);
    const DWORD value = OfferedValue(CQelHttpAnswer{status, reply});
    auto [file_status, file] =
        Exchange("127.0.0.1", second.Port(), "GET", FileTarget(value, "served.bin"), token);
    EXPECT_EQ(file_status, 200);
    // Comparing with == keeps a failure from printing both 200 KiB strings; only the size is
    // shown.
    EXPECT_TRUE(file == content) << file.size();

    // And the client's own download from the first of a value the second made.
    const fs::path target = dir.Root() / "got.bin";
    CQelFileTransmitter transmitter(*client.GetSessionHandle());
    // The client's session talks to the first instance, which must accept a value that the second
    // one made.
    ASSERT_EQ(transmitter.DownloadFile(value, "served.bin", target.string()), 1);
    EXPECT_TRUE(ReadFile(target) == content);

    // An instance with another secret knows neither.
    CQelServerOptions foreign_options;
    foreign_options.token_secret = kOtherSecret;
    CTestServer foreign(foreign_options);
    ServeFolder(foreign.Server(), dir.Root());
    foreign.Start();
    // 401 rather than 404: the foreign instance rejects the token itself before it looks at the
    // value.
    EXPECT_EQ(
        Exchange("127.0.0.1", foreign.Port(), "GET", FileTarget(value, "served.bin"), token).first,
        401);
}

TEST_F(TwoInstances, FloodsOfLogInsAndSessionsThatNeverEndLockNobodyOut) {
    // Log-ins from 100 addresses, ten each, none of them ever logged out.
    for (int i = 0; i < 1000; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % 100);
        ASSERT_FALSE(RawLogin(from.c_str(), first.Port()).empty()) << from;
    }
    // 64 sessions of one address that each make one call and never log out.
    const char* flooder = "127.0.2.7";
    const std::string call =
        wirely::EncodeCallRequest(CQelCommand(1, "S", "Offer", CQelArchive(1), 1, 0, 0));
    // Every session here is left open with a call behind it, which is the flood the honest clients
    // below must get through.
    for (int i = 0; i < 64; ++i) {
        const std::string token = RawLogin(flooder, first.Port());
        ASSERT_FALSE(token.empty()) << i;
        ASSERT_EQ(
            Exchange(flooder, first.Port(), "POST", std::string(wirely::kCallPath), token, call)
                .first,
            200);
    }

    // An honest client of a fresh address: log-in, call and download.
    CQelNetClient client(nullptr, nullptr, QuickOptions());
    std::string error;
    ASSERT_EQ(client.Login(first.Url(), 0, CUserInfo{"desk"}, error), 1) << error;
    auto session = client.GetSessionHandle();
    CCallOutcome offered = Send(*session, "Offer");
    ASSERT_EQ(offered.result, 1);
    DWORD value = 0;
    offered.reply.GetArgArchive() >> &value;
    const fs::path target = dir.Root() / "honest.bin";
    CQelFileTransmitter transmitter(*session);
    ASSERT_EQ(transmitter.DownloadFile(value, "served.bin", target.string()), 1);
    EXPECT_TRUE(ReadFile(target) == content);

    // And an honest client of the flooding address, on either instance.
    for (CTestServer* s : {&first, &second}) {
        // The flooding address still gets a fresh session, a call and the whole file from each
        // instance, including the second, which saw none of the flood.
        const std::string token = RawLogin(flooder, s->Port());
        ASSERT_FALSE(token.empty());
        auto [status, body] =
            Exchange(flooder, s->Port(), "POST", std::string(wirely::kCallPath), token, call);
        ASSERT_EQ(status, 200);
        const DWORD offered = OfferedValue(CQelHttpAnswer{status, body});
        auto [file_status, file] =
            Exchange(flooder, s->Port(), "GET", FileTarget(offered, "served.bin"), token);
        EXPECT_EQ(file_status, 200);
        EXPECT_TRUE(file == content);
    }
}

}  // namespace

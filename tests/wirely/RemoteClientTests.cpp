// The remote-call client built for Windows against the library's server,
// which runs natively on the Linux side (tests/wirely/remote_server.sh starts
// it before this program and says where in ZEL_REMOTE_FOLDER: the file "port"
// there holds its port). Under Wine the client reaches it on 127.0.0.1.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "plinth/core/Event.h"
#include "plinth/core/FileSystem.h"
#include "tests/wirely/CallSupport.h"
#include "wirely/QelFileTransmitter.h"
#include "wirely/QelNetClient.h"
#include "wirely/QelNetException.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wirely_test::CallDouble;
using wirely_test::CCallOutcome;
using wirely_test::ExpectLoginToClosedPortFails;
using wirely_test::ExpectServerSideErrorsFail;
using wirely_test::Send;

namespace {

fs::path RemoteFolder() {
    const char* folder = std::getenv("ZEL_REMOTE_FOLDER");
    return fs::absolute(folder ? folder : "remote");
}

// The port in a file of the server's folder; 0 when there is none.
int ServerPort(const char* file = "port") {
    std::ifstream in(RemoteFolder() / file);
    int port = 0;
    in >> port;
    return port;
}

// What the server offers as served.bin.
std::string ServedBytes() {
    std::mt19937 gen(12345);
    std::string s(3 * 1024 * 1024 + 17, '\0');
    for (auto& c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A port on 127.0.0.1 where nothing listens (bound once, then released).
int UnusedPort() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::closesocket(s);
    ::WSACleanup();
    return ntohs(addr.sin_port);
}

CQelNetOptions QuickOptions() {
    CQelNetOptions options;
    options.connect_timeout = std::chrono::milliseconds(5000);
    options.command_timeout = std::chrono::milliseconds(10000);
    options.low_speed_time = std::chrono::seconds(5);
    return options;
}

class RemoteClient : public testing::Test {
protected:
    void SetUp() override {
        port = ServerPort();
        ASSERT_GT(port, 0) << "no test server: see tests/wirely/remote_server.sh";
        std::string error;
        ASSERT_EQ(client.Login("127.0.0.1", static_cast<unsigned short>(port), CUserInfo{"桌面-1"},
                               error),
                  1)
            << error;
        const fs::path base = fs::temp_directory_path();
        for (int i = 0; !fs::create_directory(
                 folder =
                     base / PathFromUtf8("知行匣 下载-" + std::to_string(::GetCurrentProcessId()) +
                                         "-" + std::to_string(i)));
             ++i) {
        }
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    DWORD Offer(const std::string& name) {
        CQelArchive args(1);
        args.WriteString(name);
        CCallOutcome out = Send(*client.GetSessionHandle(), "Offer_Callee", args);
        EXPECT_EQ(out.result, 1);
        DWORD value = 0;
        out.reply.GetArgArchive() >> &value;
        return value;
    }
    int port = 0;
    CQelNetClient client{nullptr, nullptr, QuickOptions()};
    fs::path folder;
};

TEST_F(RemoteClient, CommandsRoundTripAndLogoutEndsTheSession) {
    auto session = client.GetSessionHandle();
    ASSERT_TRUE(session);
    EXPECT_NE(session->GetNextCmdId(), session->GetNextCmdId());
    EXPECT_EQ(CallDouble(*session, 21), 42);

    client.Logout();
    EXPECT_FALSE(client.IsLoggedIn());
    CQelArchive args(1);
    args << 21;
    EXPECT_EQ(Send(*session, "Double_Callee", args).result, 0);
}

TEST_F(RemoteClient, ServerSideErrorsCompleteAsFailures) {
    ExpectServerSideErrorsFail(*client.GetSessionHandle());
}

// Downloads into a folder with Chinese characters and a blank in its path:
// the target is replaced whole and no part is left beside it.
TEST_F(RemoteClient, DownloadsReplaceTheTargetInAChineseFolder) {
    struct Case {
        const char* remote;
        const char* local;
        std::string content;
    } cases[] = {
        {"served.bin", "资料 更新.bin", ServedBytes()},
        {"资料包.bin", "包.bin", "中文名字的资料包"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        const fs::path target = folder / PathFromUtf8(c.local);
        std::ofstream(target, std::ios::binary) << "old contents";
        const DWORD value = Offer(c.remote);
        CQelFileTransmitter transmitter(*client.GetSessionHandle());
        ASSERT_EQ(transmitter.DownloadFile(value, c.remote, Utf8FromPath(target), 1, 1, nullptr,
                                           0xFFFFFFFF),
                  1);
        EXPECT_EQ(ReadFile(target), c.content);
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(Utf8FromPath(entry.path()).find("qelpart"), std::string::npos)
            << Utf8FromPath(entry.path());
    }
}

TEST_F(RemoteClient, OnlyFilesHandedOutAreServedAndARefusalLeavesNoFile) {
    const DWORD value = Offer("served.bin");
    const fs::path target = folder / PathFromUtf8("未给.bin");
    CQelFileTransmitter transmitter(*client.GetSessionHandle());
    EXPECT_EQ(transmitter.DownloadFile(value + 1, "served.bin", Utf8FromPath(target)), 0);
    EXPECT_EQ(transmitter.DownloadFile(value, "资料包.bin", Utf8FromPath(target)), 0);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(folder));
}

// Wine's Schannel leaves the check of a server's certificate to the caller.
bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// TLS through Schannel: the server's certificate is trusted when the
// options name it, and refused when they name another one (or, on Windows
// itself, when only the system's store is asked); a call and a file come
// whole over TLS. The certificate names localhost (libcurl 7.88 matches
// Schannel's names, not addresses).
TEST(RemoteClientTls, SchannelChecksTheCertificateAndCarriesCallsAndFiles) {
    const int port = ServerPort("tls-port");
    ASSERT_GT(port, 0) << "no TLS test server: remote_server.sh makes its certificate with the "
                          "openssl tool";
    const std::string url = "https://localhost:" + std::to_string(port);
    std::string error;
    struct Refusal {
        const char* what;
        std::string ca_file;
    } refusals[] = {{"another certificate trusted", Utf8FromPath(RemoteFolder() / "other.pem")},
                    {"only the system's store", ""}};
    for (const Refusal& r : refusals) {
        if (r.ca_file.empty() && UnderWine()) {
            continue;
        }
        CQelNetOptions options = QuickOptions();
        options.ca_file = r.ca_file;
        CQelNetClient untrusting(nullptr, nullptr, options);
        try {
            untrusting.Login(url, 0, CUserInfo{}, error);
            ADD_FAILURE() << r.what << ": logged in";
        } catch (const CQelNetException& e) {
            EXPECT_EQ(e.GetCode(), QEL_ERR_TRANSPORT) << r.what;
        }
        EXPECT_FALSE(untrusting.IsLoggedIn()) << r.what;
    }

    CQelNetOptions options = QuickOptions();
    options.ca_file = Utf8FromPath(RemoteFolder() / "cert.pem");
    CQelNetClient client(nullptr, nullptr, options);
    try {
        ASSERT_EQ(client.Login(url, 0, CUserInfo{}, error), 1) << error;
    } catch (const CQelNetException& e) {
        FAIL() << e.What();
    }
    auto session = client.GetSessionHandle();
    EXPECT_EQ(CallDouble(*session, 21), 42);

    CQelArchive name(1);
    name.WriteString("served.bin");
    CCallOutcome offered = Send(*session, "Offer_Callee", name);
    ASSERT_EQ(offered.result, 1);
    DWORD handle = 0;
    offered.reply.GetArgArchive() >> &handle;
    const fs::path target =
        fs::temp_directory_path() /
        PathFromUtf8("知行匣 tls-" + std::to_string(::GetCurrentProcessId()) + ".bin");
    CQelFileTransmitter transmitter(*session);
    ASSERT_EQ(transmitter.DownloadFile(handle, "served.bin", Utf8FromPath(target)), 1);
    EXPECT_EQ(ReadFile(target), ServedBytes());
    std::error_code ec;
    fs::remove(target, ec);
}

TEST(RemoteClientFaults, ServerNotRunningThrowsFromLogin) {
    ExpectLoginToClosedPortFails(QuickOptions(), UnusedPort());
}

}  // namespace

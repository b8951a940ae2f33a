// An "https://" address makes the client speak TLS and check the server's
// certificate; a certificate made with the openssl tool at test time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/TempFolder.h"
#include "tests/wirely/WirelyTestSupport.h"
#include "wirely/QelFileTransmitter.h"

namespace fs = std::filesystem;

namespace {

using namespace wirely_test;

// A certificate for 127.0.0.1 and its key, made with the openssl tool.
struct CCertificate {
    // The members are set up in declaration order before this body runs, so temp, cert and key
    // already hold their paths here; both paths are single-quoted for the shell and the tool's
    // output is thrown away.
    CCertificate() {
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key + "' -out '" + cert + "' >/dev/null 2>&1";
        // made is true only when the tool exits with status 0, and the tests assert it before
        // using the pair.
        made = std::system(make.c_str()) == 0;
    }
    // Declared first so that its root exists when cert and key are built from it.
    const zel_test::CTempFolder temp{"wirely-tls"};
    const std::string cert = (temp.Root() / "cert.pem").string();
    const std::string key = (temp.Root() / "key.pem").string();
    bool made = false;
};

TEST(Tls, HttpsAddressIsCheckedAgainstTheTrustedCertificates) {
    // command -v fails when openssl is not on the PATH, which skips the test instead of failing
    // it.
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the openssl tool is not installed";
    }
    const CCertificate certificate;
    ASSERT_TRUE(certificate.made);
    const std::string& cert = certificate.cert;
    const std::string& key = certificate.key;

    httplib::SSLServer https(cert.c_str(), key.c_str());
    // is_valid tells whether httplib could load the certificate and key that were just written.
    ASSERT_TRUE(https.is_valid());
    // Every login is answered as a success with a fixed token, whatever the request holds.
    https.Post(std::string(wirely::kLoginPath),
               [](const httplib::Request&, httplib::Response& res) {
                   res.set_content(wirely::EncodeLoginReply({true, "tls-token"}),
                                   std::string(wirely::kContentType).c_str());
               });
    https.Post(std::string(wirely::kCallPath), [](const httplib::Request& req,
                                                  httplib::Response& res) {
        // The reply echoes the request's id and reports result 1.
        wirely::CCallReply reply;
        reply.id = wirely::ParseCallRequest(req.body).GetId();
        reply.result << 1;
        res.set_content(wirely::EncodeCallReply(reply), std::string(wirely::kContentType).c_str());
    });
    // Binding to any port lets the system pick a free one; listening runs on its own thread, and
    // the loop waits for it so that no login races the server's start.
    const int port = https.bind_to_any_port("127.0.0.1");
    std::thread serve([&] { https.listen_after_bind(); });
    while (!https.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(port);
    std::string error;

    {
        // The system's trusted certificates do not include this one.
        CQelNetClient untrusting(nullptr, nullptr, QuickOptions());
        EXPECT_THROW(untrusting.Login(url, 0, CUserInfo{}, error), CQelNetException);

        CQelNetOptions options = QuickOptions();
        options.ca_file = cert;
        CQelNetClient client(nullptr, nullptr, options);
        // Naming the generated certificate as ca_file is what makes the same server acceptable.
        ASSERT_EQ(client.Login(url, 0, CUserInfo{}, error), 1);
        auto session = client.GetSessionHandle();
        CEvent event;
        int result = 0;
        CQelCommand reply;
        // The command is queued on the session, and event is signalled when it completes with
        // result and reply filled in, so Wait blocks until the server has answered.
        session->AddQelCommand(
            CQelCommand(session->GetNextCmdId(), "S", "M", CQelArchive(1), 1, 0, 0), &event,
            &result, &reply);
        event.Wait();
        EXPECT_EQ(result, 1);
        // Plain HTTP to the TLS port is no answer.
        CQelNetOptions quick = QuickOptions();
        // A short command timeout keeps the plain login from waiting long on a port that answers
        // only TLS.
        quick.command_timeout = std::chrono::milliseconds(500);
        CQelNetClient plain(nullptr, nullptr, quick);
        EXPECT_THROW(
            plain.Login("127.0.0.1", static_cast<unsigned short>(port), CUserInfo{}, error),
            CQelNetException);
    }
    // The clients above live in the inner block, so they are gone before the server stops and its
    // thread is joined.
    https.stop();
    serve.join();
}

TEST(Tls, TheGuardedServerSpeaksTlsWhileHandshakesStall) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the openssl tool is not installed";
    }
    const CCertificate certificate;
    ASSERT_TRUE(certificate.made);
    CQelServerOptions options;
    // Two workers against eight stalled connections: if a stalled connection held a worker, the
    // login below could not be served.
    options.threads = 2;
    CTestServer server(options);
    std::string error;
    ASSERT_TRUE(server.Server().EnableTls(certificate.cert, certificate.key, error)) << error;
    server.Server().AddMethod("S", "Echo_Callee", [](CQelCall& call) {
        std::string text;
        call.args >> &text;
        call.out_args << &text;
    });
    const fs::path offered = certificate.temp.Root() / "offered.bin";
    const std::string content(300 * 1024, 't');  // more than one TLS record
    std::ofstream(offered, std::ios::binary) << content;
    server.Server().AddMethod("S", "Offer_Callee", [&offered](CQelCall& call) {
        DWORD value = call.offer_file("offered.bin");
        call.out_args << &value;
    });
    // Any other name resolves to an empty path.
    server.Server().SetFileResolver([&offered](const std::string& name) {
        return name == "offered.bin" ? offered : fs::path();
    });
    server.Start();
    // Connections that never begin their handshake, and one that stops in
    // its middle, hold no worker.
    std::vector<std::unique_ptr<zel_test::CRawConnection>> stalled;
    for (int i = 0; i < 8; ++i) {
        // They come from a loopback address other than the client's and send nothing.
        stalled.push_back(std::make_unique<zel_test::CRawConnection>("127.0.5.1", server.Port()));
    }
    // The last one sends a few bytes and then falls silent, leaving its handshake unfinished.
    stalled.back()->Send(std::string("\x16\x03\x01\x00\xff\x01", 6));

    CQelNetOptions client_options = QuickOptions();
    client_options.ca_file = certificate.cert;
    CQelNetClient client(nullptr, nullptr, client_options);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port());
    ASSERT_EQ(client.Login(url, 0, CUserInfo{}, error), 1) << error;
    auto session = client.GetSessionHandle();
    // Several calls on the kept-alive connection, then the file.
    for (int i = 0; i < 3; ++i) {
        CQelArchive args(1);
        // Non-ASCII text checks that the echo carries its bytes over TLS unchanged.
        const std::string text = "第" + std::to_string(i) + "次";
        args.WriteString(text);
        CCallOutcome echo = Send(*session, "Echo_Callee", args);
        ASSERT_EQ(echo.result, 1);
        std::string echoed;
        echo.reply.GetArgArchive() >> &echoed;
        EXPECT_EQ(echoed, text);
    }
    CCallOutcome handed = Send(*session, "Offer_Callee");
    ASSERT_EQ(handed.result, 1);
    DWORD value = 0;
    handed.reply.GetArgArchive() >> &value;
    const fs::path target = certificate.temp.Root() / "got.bin";
    CQelFileTransmitter transmitter(*session);
    ASSERT_EQ(transmitter.DownloadFile(value, "offered.bin", target.string()), 1);
    std::ifstream got(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), content);
    // At least eight connections still counted shows that the stalled ones stayed open while the
    // calls and the download were served.
    EXPECT_GE(server.Server().GetConnectionCount(), 8u);
}

}  // namespace

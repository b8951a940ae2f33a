// An "https://" address makes the client speak TLS and check the server's
// certificate; a certificate made with the openssl tool at test time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/TempFolder.h"
#include "tests/wirely/WirelyTestSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace wirely_test;

TEST(Tls, HttpsAddressIsCheckedAgainstTheTrustedCertificates) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the openssl tool is not installed";
    }
    const zel_test::CTempFolder temp("wirely-tls");
    const fs::path dir = temp.Root();
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);

    httplib::SSLServer https(cert.c_str(), key.c_str());
    ASSERT_TRUE(https.is_valid());
    https.Post(std::string(wirely::kLoginPath),
               [](const httplib::Request&, httplib::Response& res) {
                   res.set_content(wirely::EncodeLoginReply({true, "tls-token"}),
                                   std::string(wirely::kContentType).c_str());
               });
    https.Post(std::string(wirely::kCallPath), [](const httplib::Request& req,
                                                  httplib::Response& res) {
        wirely::CCallReply reply;
        reply.id = wirely::ParseCallRequest(req.body).GetId();
        reply.result << 1;
        res.set_content(wirely::EncodeCallReply(reply), std::string(wirely::kContentType).c_str());
    });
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
        ASSERT_EQ(client.Login(url, 0, CUserInfo{}, error), 1);
        auto session = client.GetSessionHandle();
        CEvent event;
        int result = 0;
        CQelCommand reply;
        session->AddQelCommand(
            CQelCommand(session->GetNextCmdId(), "S", "M", CQelArchive(1), 1, 0, 0), &event,
            &result, &reply);
        event.Wait();
        EXPECT_EQ(result, 1);
        // Plain HTTP to the TLS port is no answer.
        CQelNetOptions quick = QuickOptions();
        quick.command_timeout = std::chrono::milliseconds(500);
        CQelNetClient plain(nullptr, nullptr, quick);
        EXPECT_THROW(
            plain.Login("127.0.0.1", static_cast<unsigned short>(port), CUserInfo{}, error),
            CQelNetException);
    }
    https.stop();
    serve.join();
}

}  // namespace

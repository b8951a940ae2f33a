// File downloads: whole files, refusals, a transfer broken off by the server
// (nothing at the target), and resuming from what arrived.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/wirely/WirelyTestSupport.h"
#include "wirely/QelFileTransmitter.h"

namespace fs = std::filesystem;

namespace {

using zel_test::ReadFile;
using zel_test::WriteFile;

using namespace wirely_test;
using namespace std::chrono_literals;

using zel_test::CTempFolder;

// The library's server with one method that hands out a given file.
class Download : public ::testing::Test {
protected:
    // The extra 17 bytes keep the served file's size, 3145745 bytes, off any power of two, so a
    // transfer that stops at a round boundary would fail the comparison.
    void SetUp() override {
        content = RandomBytes(3 * 1024 * 1024 + 17);
        WriteFile(dir.Root() / "served.bin", content);
        // The server method reads a file name from its arguments, offers that file to the calling
        // session, and returns the DWORD that `DownloadFile` later takes as the file's id.
        server.Server().AddMethod("S", "Offer_Callee", [this](CQelCall& call) {
            std::string name;
            call.args >> &name;
            DWORD value = call.offer_file(name);
            call.out_args << &value;
        });
        // Names resolve only to regular files under the temp folder; a missing name or a folder
        // yields an empty path.
        server.Server().SetFileResolver([this](const std::string& name) {
            const fs::path path = dir.Root() / name;
            return fs::is_regular_file(path) ? path : fs::path();
        });
        server.Start();
        std::string error;
        // If the login fails, the assertion ends `SetUp`, and gtest then skips the test body.
        ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{}, error), 1);
    }
    // Queues an `Offer_Callee` call on the client's session and blocks on the event; `result` 1
    // means the call went through, and the reply archive carries the offered id.
    DWORD Offer(const std::string& name) {
        CQelArchive args(1);
        args.WriteString(name);
        CEvent event;
        int result = 0;
        CQelCommand reply;
        auto session = client.GetSessionHandle();
        session->AddQelCommand(
            CQelCommand(session->GetNextCmdId(), "S", "Offer_Callee", args, 1, 0, 0), &event,
            &result, &reply);
        // `result` and `reply` are read only after the wait, once the session has answered.
        event.Wait();
        EXPECT_EQ(result, 1);
        DWORD value = 0;
        reply.GetArgArchive() >> &value;
        return value;
    }
    // `dir` is declared before `server` and `client`, so it is destroyed after them; the resolver
    // keeps using `dir` until the server is gone.
    CTempFolder dir{"wirely-dl"};
    std::string content;
    CTestServer server;
    CQelNetClient client{nullptr, nullptr, QuickOptions()};
};

TEST_F(Download, WholeFileArrivesAndReplacesTheTarget) {
    DWORD value = Offer("served.bin");
    const fs::path target = dir.Root() / "got.bin";
    // The target already exists, so equal contents afterwards prove the old file was replaced
    // rather than appended to.
    WriteFile(target, "old contents");
    CQelFileTransmitter transmitter(*client.GetSessionHandle());
    ASSERT_EQ(
        transmitter.DownloadFile(value, "served.bin", target.string(), 1, 1, nullptr, 0xFFFFFFFF),
        1);
    EXPECT_EQ(ReadFile(target), content);
    // No temporary file is left beside the target.
    for (const auto& entry : fs::directory_iterator(dir.Root())) {
        // Any entry whose name contains "qelpart" left in the folder fails the test.
        EXPECT_EQ(entry.path().string().find("qelpart"), std::string::npos) << entry.path();
    }
}

TEST_F(Download, OnlyFilesHandedOutToThisSessionAreServed) {
    DWORD value = Offer("served.bin");
    const fs::path target = dir.Root() / "got.bin";
    CQelFileTransmitter transmitter(*client.GetSessionHandle());
    // An id that was never offered, and the offered id under a different name, are each refused
    // with 0.
    EXPECT_EQ(transmitter.DownloadFile(value + 1, "served.bin", target.string()), 0);
    EXPECT_EQ(transmitter.DownloadFile(value, "other.bin", target.string()), 0);
    EXPECT_FALSE(fs::exists(target));

    // Another session cannot fetch it either.
    CQelNetClient other(nullptr, nullptr, QuickOptions());
    std::string error;
    ASSERT_EQ(other.Login(server.Url(), 0, CUserInfo{}, error), 1);
    CQelFileTransmitter foreign(*other.GetSessionHandle());
    // The same id and name are refused from a second session, so an offer belongs to the session
    // that received it.
    EXPECT_EQ(foreign.DownloadFile(value, "served.bin", target.string()), 0);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Download, EmptyFileAndMissingFolder) {
    WriteFile(dir.Root() / "empty.bin", "");
    DWORD value = Offer("empty.bin");
    CQelFileTransmitter transmitter(*client.GetSessionHandle());
    const fs::path target = dir.Root() / "empty-got.bin";
    ASSERT_EQ(transmitter.DownloadFile(value, "empty.bin", target.string()), 1);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    // A target inside a folder that does not exist fails with 0 rather than creating the folder.
    EXPECT_EQ(transmitter.DownloadFile(value, "empty.bin", (dir.Root() / "no/such/x").string()), 0);
}

// A server that sends the first half of a file and then breaks the
// connection, or, switched over, serves the whole file with ranges.
class CBreakingFileServer {
public:
    // `m_raw` accepts logins, and its file route matches the prefix followed by any decimal id, so
    // every id gets this same content.
    CBreakingFileServer(std::string content, std::string etag)
        : m_content(std::move(content)), m_etag(std::move(etag)) {
        m_raw.AcceptLogins();
        m_raw.Http().Get(std::string(wirely::kFilePathPrefix) + R"((\d+))",
                         [this](const httplib::Request& req, httplib::Response& res) {
                             // Each request's Range header is recorded, as an empty string when
                             // absent, so tests can see whether a download resumed.
                             m_last_range = req.get_header_value("Range");
                             res.set_header("ETag", m_etag);
                             if (m_break.load()) {
                                 res.set_content_provider(
                                     m_content.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         // For 2 MiB of content, `half` is 1048576; the first call
                                         // writes bytes 0 to 1048575, and the next call, at offset
                                         // 1048576, signals and then blocks.
                                         const size_t half = m_content.size() / 2;
                                         if (offset < half) {
                                             return sink.write(m_content.data() + offset,
                                                               half - offset);
                                         }
                                         m_half_sent.Set();
                                         m_release.Wait();
                                         // Returning false only after `m_release` is set holds the
                                         // connection open while the test checks that nothing sits
                                         // at the target.
                                         return false;  // break off the transfer
                                     });
                             } else {
                                 res.set_content_provider(
                                     m_content.size(), "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // Each call writes at most 64 KiB from the requested
                                         // offset.
                                         return sink.write(m_content.data() + offset,
                                                           std::min<size_t>(length, 65536));
                                     });
                             }
                         });
        m_raw.Start();
    }
    // Setting the release event lets a provider blocked in `m_release.Wait` return before `m_raw`
    // is torn down.
    ~CBreakingFileServer() { m_release.Set(); }
    std::string Url() const { return m_raw.Url(); }
    void WaitHalfSent() { m_half_sent.Wait(); }
    void BreakOff() { m_release.Set(); }
    void ServeWhole(std::string etag) {
        m_etag = std::move(etag);
        m_break.store(false);
    }
    std::string LastRange() const { return m_last_range; }

private:
    std::string m_content;
    std::string m_etag;
    std::atomic<bool> m_break{true};
    CEvent m_half_sent{true};
    CEvent m_release{true};
    // Written on a server thread; tests read it only after the download that caused the request
    // has returned.
    std::string m_last_range;
    // Declared last, `m_raw` is destroyed first, while the content, ETag and events its handlers
    // use still exist.
    CRawServer m_raw;
};

TEST(DownloadFaults, BrokenTransferLeavesNoFileAndResumesFromWhatArrived) {
    CTempFolder dir{"wirely-dl"};
    const std::string content = RandomBytes(2 * 1024 * 1024);
    CBreakingFileServer server(content, "\"v1\"");
    CQelNetClient client(nullptr, nullptr, QuickOptions());
    std::string error;
    ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{}, error), 1);
    CQelFileTransmitter transmitter(*client.GetSessionHandle());
    const fs::path target = dir.Root() / "package.db";

    int result = -1;
    // The download runs on its own thread because it blocks until `BreakOff` releases the stalled
    // provider.
    std::thread download(
        [&] { result = transmitter.DownloadFile(1, "package.db", target.string()); });
    server.WaitHalfSent();
    // At this point half the file has arrived, yet the target must still be absent.
    EXPECT_FALSE(fs::exists(target)) << "a partial file appeared at the target";
    server.BreakOff();
    download.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(target));

    // The server serves the same file again: only the rest is fetched.
    server.ServeWhole("\"v1\"");
    ASSERT_EQ(transmitter.DownloadFile(1, "package.db", target.string()), 1);
    EXPECT_EQ(ReadFile(target), content);
    // With 2097152 bytes of content, the resumed request must ask for "bytes=1048576-", exactly
    // the half that had arrived.
    EXPECT_EQ(server.LastRange(), "bytes=" + std::to_string(content.size() / 2) + "-");
}

TEST(DownloadFaults, PartOfAnotherFileIsNotResumed) {
    CTempFolder dir{"wirely-dl"};
    const std::string content = RandomBytes(1024 * 1024);
    CBreakingFileServer server(content, "\"v1\"");
    CQelNetClient client(nullptr, nullptr, QuickOptions());
    std::string error;
    ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{}, error), 1);
    CQelFileTransmitter transmitter(*client.GetSessionHandle());
    const fs::path target = dir.Root() / "package.db";
    // The result of the broken download is not checked here; the test only needs a part left
    // behind.
    std::thread download([&] { transmitter.DownloadFile(1, "package.db", target.string()); });
    server.WaitHalfSent();
    server.BreakOff();
    download.join();

    // The file changed on the server meanwhile: the whole new file is fetched.
    server.ServeWhole("\"v2\"");
    ASSERT_EQ(transmitter.DownloadFile(1, "package.db", target.string()), 1);
    EXPECT_EQ(ReadFile(target), content);
    // An empty Range shows the second download started over from the first byte.
    EXPECT_EQ(server.LastRange(), "");
}

}  // namespace

#pragma once
// What the procedure tests share: a private folder with the store, the
// download cache and an installation; a real update server process over a
// server root; a message recorder; and a progress recorder whose hooks let a
// test act at a given step or byte.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/store/MaterialStore.h"
#include "client/sync/ServerProcedures.h"
#include "material/TableRecords.h"
#include "plinth/core/MessageBox.h"
#include "plinth/sign/Hash.h"
#include "tests/support/ContentDatabase.h"
#include "tests/support/Files.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace sync_test {

namespace fs = std::filesystem;
using zel_test::BuildBin;
using zel_test::CServerProcess;
using zel_test::RunCommand;

using zel_test::CMessageRecorder;
using zel_test::QueryInt;
using zel_test::ReadFile;
using zel_test::WriteFile;

// Records the steps and transfer figures; the hooks run on the procedure's thread.
class CProgressRecorder : public ISyncProgress {
public:
    void SetStatusText(const std::string& text) override {
        steps.push_back(text);
        if (on_step) {
            on_step(text);
        }
    }
    void SetTransferProgress(std::uint64_t received, std::uint64_t total) override {
        transfers.emplace_back(received, total);
        if (on_transfer) {
            on_transfer(received, total);
        }
    }
    void SetCancelEnabled(bool enabled) override { cancel_enabled = enabled; }
    bool IsCancelled() const override { return cancelled.load(); }
    // Back to a new recorder's state, for the next case of a table.
    void Reset() {
        steps.clear();
        transfers.clear();
        on_step = nullptr;
        on_transfer = nullptr;
        cancel_enabled = false;
        cancelled = false;
    }

    std::vector<std::string> steps;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> transfers;
    std::function<void(const std::string&)> on_step;
    std::function<void(std::uint64_t, std::uint64_t)> on_transfer;
    bool cancel_enabled = false;
    // Set by a hook or by another thread, as the window's button does.
    std::atomic<bool> cancelled{false};
};

// Records, with each message, whether the client was still logged in when
// the user was told: a failure is told only after the log-out.
class CSessionMessageRecorder : public CMessageRecorder {
public:
    explicit CSessionMessageRecorder(const CQelNetClient& client) : m_client(client) {}
    int Show(std::string_view text, std::string_view caption, MsgIcon icon,
             MsgButtons buttons) override {
        if (m_client.IsLoggedIn()) {
            shown_logged_in.emplace_back(text);
        }
        return CMessageRecorder::Show(text, caption, icon, buttons);
    }
    // The messages shown while the session was still open.
    std::vector<std::string> shown_logged_in;

private:
    const CQelNetClient& m_client;
};

// A private folder: the XDG folders (the store, the download cache, the
// runtime folder) point into it for the test.
class CSyncFolder : public zel_test::CTempFolder {
public:
    CSyncFolder() : CTempFolder("zel-sync") {
        PointXdgInside();
        ::unsetenv("ZEL_UPDATE_SERVER");
    }
};

// A server root from the sample material, optionally with a release built by
// zel-release from the files in release_files.
inline void MakeServerRoot(const fs::path& root, const fs::path& release_files = {},
                           const std::string& version = {}) {
    std::vector<std::string> args = {ZEL_SOURCE_DIR "/server/sample/make-server-root.sh",
                                     root.string(), "--bin", BuildBin()};
    if (!release_files.empty()) {
        args.insert(args.end(), {"--release", release_files.string(), version});
    }
    std::string out;
    ASSERT_EQ(RunCommand(args, &out), 0) << out;
}

// Replaces the server root's material by `count` articles of incompressible
// content (about `bytes` each), all in one package.
inline void MakeLargeContent(const fs::path& root, int count, int bytes) {
    const std::string sql =
        "INSERT INTO FS_NewsClass VALUES('01', '资料', '0', 0);" +
        zel_test::AddArticlesSql(
            count, "BIG%06d", "'01'", "2027-01-01", "文章 %d",
            "'<p>' || hex(randomblob(" + std::to_string(bytes / 2) + ")) || '</p>'");
    EXPECT_EQ(zel_test::MakeContentDatabase(root / "content.db", sql), "");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "published/pkg", ec)) {
        fs::remove(e.path());
    }
}

// The SHA-256 of a file, as the server names what it publishes.
inline std::string Sha256Hex(const fs::path& file) {
    const auto hash = zel::sign::Sha256OfFile(file.string());
    return hash ? zel::sign::ToHex(*hash) : std::string();
}

inline CServerEndpoint Endpoint(const CServerProcess& server) {
    return CServerEndpoint{"127.0.0.1", static_cast<uint16_t>(server.Port())};
}

inline CQelNetOptions QuickOptions() {
    CQelNetOptions o;
    o.connect_timeout = std::chrono::milliseconds(3000);
    o.command_timeout = std::chrono::milliseconds(60000);
    return o;
}

}  // namespace sync_test

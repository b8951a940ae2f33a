#pragma once
// What the procedure tests share: a private folder with the store, the
// download cache and an installation; a real update server process over a
// server root; a message recorder; and a progress recorder whose hooks let a
// test act at a given step or byte.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/store/MaterialStore.h"
#include "material/TableRecords.h"
#include "client/sync/ServerProcedures.h"
#include "plinth/core/MessageBox.h"
#include "tests/server/ServerProcess.h"

namespace sync_test {

namespace fs = std::filesystem;
using server_test::BuildBin;
using server_test::CServerProcess;
using server_test::RunCommand;

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& p, const std::string& bytes,
                     fs::perms mode = fs::perms::none) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    if (mode != fs::perms::none) {
        fs::permissions(p, mode);
    }
}

inline int QueryInt(const fs::path& db_path, const char* sql) {
    sqlite3* db = nullptr;
    int value = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            value = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

class CMessageRecorder : public IMessagePresenter {
public:
    int Show(std::string_view text, std::string_view, MsgIcon icon, MsgButtons) override {
        texts.emplace_back(text);
        icons.push_back(icon);
        return IDOK;
    }
    std::vector<std::string> texts;
    std::vector<MsgIcon> icons;
};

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
    bool IsCancelled() const override { return cancelled; }

    std::vector<std::string> steps;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> transfers;
    std::function<void(const std::string&)> on_step;
    std::function<void(std::uint64_t, std::uint64_t)> on_transfer;
    bool cancel_enabled = false;
    bool cancelled = false;
};

// A private folder: XDG_DATA_HOME (the store), XDG_CACHE_HOME (downloads)
// and XDG_RUNTIME_DIR point into it for the test.
class CSyncFolder {
public:
    CSyncFolder() {
        std::string tmpl = (fs::temp_directory_path() / "zel-sync-XXXXXX").string();
        m_root = ::mkdtemp(tmpl.data());
        for (const char* sub : {"data", "cache", "runtime", "config"}) {
            fs::create_directories(m_root / sub);
        }
        fs::permissions(m_root / "runtime", fs::perms::owner_all);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        ::unsetenv("ZEL_UPDATE_SERVER");
    }
    ~CSyncFolder() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    CSyncFolder(const CSyncFolder&) = delete;
    CSyncFolder& operator=(const CSyncFolder&) = delete;
    const fs::path& Root() const { return m_root; }

private:
    fs::path m_root;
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
    const fs::path db_path = root / "content.db";
    fs::remove(db_path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE FS_NewsClass(ClassID TEXT, ClassCName TEXT, ParentID TEXT, ChildNum "
        "INTEGER);"
        "CREATE TABLE FS_News(ID INTEGER PRIMARY KEY AUTOINCREMENT, NewsID TEXT, ClassID TEXT, "
        "AddDate TEXT, Title TEXT, Content TEXT);"
        "INSERT INTO FS_NewsClass VALUES('01', '资料', '0', 0);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(count) +
        ") INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) "
        "SELECT printf('BIG%06d', i), '01', "
        "strftime('%Y-%m-%d %H:%M:%S', '2027-01-01', printf('+%d minutes', i)), "
        "printf('文章 %d', i), '<p>' || hex(randomblob(" +
        std::to_string(bytes / 2) + ")) || '</p>' FROM n;";
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    for (const auto& e : fs::directory_iterator(root / "cache")) {
        fs::remove(e.path());
    }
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

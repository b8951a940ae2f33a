// Where the store lives, and what happens to a missing, damaged, locked or
// unwritable database when the client starts.

#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "StoreFixture.h"
#include "plinth/core/FileSystem.h"
#include "tests/support/Files.h"

namespace {

using zel_test::ReadFile;

// The file is opened read-only, so a missing file is never created here. If the open or the
// prepare fails, stmt stays null, the loop is skipped and the set comes back empty.
std::set<std::string> TablesOf(const std::string& path) {
    std::set<std::string> names;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // The full-text index lives in tables of its own.
        if (!name.starts_with("FS_NewsText")) {
            names.insert(std::move(name));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // SQLite creates sqlite_sequence itself for tables with AUTOINCREMENT, so it is removed to
    // compare only the store's own tables.
    names.erase("sqlite_sequence");
    return names;
}

// UpdateDataLog is known to CreateTableStruct but is not among the tables a store is expected to
// contain.
const std::set<std::string> kFourTables = {"FS_News", "FS_NewsClass", "NewsHistory", "NewsHouse"};

class StoreConnectTest : public StoreFixture {};

TEST_F(StoreConnectTest, PathsFollowTheDataHome) {
    std::string companion, database;
    CMaterialStore::GetStorePaths(companion, database);
    EXPECT_EQ(database, StoreFolder() + "/zozud.dll");
    EXPECT_EQ(companion, StoreFolder() + "/zelexam.dll");
}

TEST_F(StoreConnectTest, FirstStartCreatesTheFourTables) {
    CMaterialStore store;
    ASSERT_EQ(store.Connect(), 1);
    EXPECT_TRUE(store.IsConnected());
    EXPECT_EQ(TablesOf(StorePath()), kFourTables);
    // A first start shows no message and does not create the companion file.
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "/zelexam.dll"));
}

TEST_F(StoreConnectTest, ReconnectKeepsTheData) {
    {
        CMaterialStore store;
        ASSERT_EQ(store.Connect(), 1);
        CTableRecordNewsHouse fav;
        fav.Init();
        fav.m_NewsID.SetValue("n1");
        fav.m_Title.SetValue("收藏");
        ASSERT_EQ(store.AddFavorite(fav), 1);
    }
    CMaterialStore store;
    ASSERT_EQ(store.Connect(), 1);
    CDbRecordSet set;
    ASSERT_EQ(store.QueryFavorites(set), 1);
    EXPECT_EQ(NewsIds(set), std::vector<std::string>{"n1"});
    // No set-aside file means reopening did not treat the existing store as damaged.
    EXPECT_TRUE(SetAsideFiles(StoreFolder()).empty());
}

TEST_F(StoreConnectTest, DamagedFileIsSetAsideAndReplacedSilently) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
    };
    const Case cases[] = {
        {"garbage",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary) << std::string(5000, 'x') << "not a database";
         }},
        {"truncated store",
         [this](const std::string& path) {
             {
                 CMaterialStore store;
                 ASSERT_EQ(store.Connect(), 1);
                 // Writing 200 rows with 90-character titles makes the file large enough that
                 // halving it cuts away written data.
                 for (int i = 0; i < 200; ++i) {
                     CTableRecordNewsHistory h;
                     h.Init();
                     h.m_NewsID.SetValue("id" + std::to_string(i));
                     h.m_Title.SetValue(std::string(90, 'a'));
                     ASSERT_EQ(store.AddHistory(h), 1);
                 }
             }
             std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
             (void)this;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so a file set aside by an earlier case cannot
        // count toward the one-file check below.
        std::filesystem::remove_all(StoreFolder());
        std::filesystem::create_directories(StoreFolder());
        c.damage(StorePath());
        // The damaged bytes are read before Connect, which then moves the file aside and creates a
        // fresh store in its place.
        const std::string damaged = ReadFile(StorePath());

        CMaterialStore store;
        ASSERT_EQ(store.Connect(), 1);
        EXPECT_EQ(TablesOf(StorePath()), kFourTables);
        CDbRecordSet set;
        ASSERT_EQ(store.QueryHistory(set), 1);
        // The replacement store starts empty; nothing is recovered from the damaged file.
        EXPECT_TRUE(set.IsEmpty());
        EXPECT_TRUE(recorder.texts.empty());
        // The unreadable file is kept beside, byte for byte.
        auto aside = SetAsideFiles(StoreFolder());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ReadFile(aside[0]), damaged);
    }
}

TEST_F(StoreConnectTest, UnwritableLocationShowsTheMessageAndFails) {
    // A data home that is a file: nothing can be created below it, whoever runs
    // the test.
    std::filesystem::remove_all(root);
    // With root turned into a regular file, the store folder below it cannot be created.
    std::ofstream(root) << "a file";
    {
        CMaterialStore store;
        EXPECT_EQ(store.Connect(), 0);
        EXPECT_FALSE(store.IsConnected());
    }  // destroying a store that never connected is harmless
    // Exactly one message is shown for the failed connect.
    ASSERT_EQ(recorder.texts.size(), 1u);
    EXPECT_EQ(recorder.texts[0], "加载数据出错,请检查安装目录是否还有磁盘剩余空间!");
    // Root is turned back into a folder so the fixture and later tests find the layout they
    // expect.
    std::filesystem::remove(root);
    std::filesystem::create_directories(root);
}

TEST_F(StoreConnectTest, TableCreationOnAnExistingStoreFailsHarmlessly) {
    CMaterialStore store;
    ASSERT_EQ(store.Connect(), 1);
    // The operator is given the store's own connection, so CreateTable runs against the already
    // populated database.
    CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
    CTableOperatorNewsHouse op;
    op.SetConnection(handle.GetConnection());
    // Creating a table that already exists returns 0, and a second full CreateTables leaves the
    // set of tables unchanged.
    EXPECT_EQ(op.CreateTable(), 0);
    store.CreateTables();
    EXPECT_EQ(TablesOf(StorePath()), kFourTables);
}

// A candidate's data folder with Chinese in its name (on Windows the common
// program files folder may carry any name): the store is made, filled, found
// again and a damaged one set aside there.
TEST_F(StoreConnectTest, AStoreInAChineseFolderWorksLikeAnyOther) {
    const std::string data = root + "/考生 资料";
    ASSERT_TRUE(MakeFolder(data));
    // While the scoped variable is set, the store paths resolve below data + "/Common Files", as
    // the next assertion checks.
    zel_test::CScopedEnv moved("XDG_DATA_HOME", data.c_str());
    std::string companion, database;
    CMaterialStore::GetStorePaths(companion, database);
    ASSERT_EQ(database, data + "/Common Files/zozud.dll");
    {
        CMaterialStore store;
        ASSERT_EQ(store.Connect(), 1);
        CTableRecordNewsHouse fav;
        fav.Init();
        fav.m_NewsID.SetValue("n1");
        fav.m_Title.SetValue("申论范文");
        ASSERT_EQ(store.AddFavorite(fav), 1);
    }
    // The UTF-8 path string is converted with PathFromUtf8 before any filesystem call, so the
    // non-ASCII folder name is found.
    EXPECT_TRUE(std::filesystem::is_regular_file(PathFromUtf8(database)));
    EXPECT_EQ(TablesOf(database), kFourTables);
    {
        CMaterialStore store;
        ASSERT_EQ(store.Connect(), 1);
        CDbRecordSet set;
        ASSERT_EQ(store.QueryFavorites(set), 1);
        EXPECT_EQ(NewsIds(set), std::vector<std::string>{"n1"});
    }
    // 5000 'x' bytes overwrite the store, so the third connect must set the file aside without
    // showing a message.
    std::ofstream(PathFromUtf8(database), std::ios::binary) << std::string(5000, 'x');
    CMaterialStore store;
    ASSERT_EQ(store.Connect(), 1);
    EXPECT_TRUE(recorder.texts.empty());
    int aside = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(PathFromUtf8(data + "/Common Files"))) {
        // Set-aside copies carry the database name followed by ".damaged-", and exactly one is
        // expected here.
        aside += Utf8FromPath(entry.path().filename()).starts_with("zozud.dll.damaged-") ? 1 : 0;
    }
    EXPECT_EQ(aside, 1);
}

}  // namespace

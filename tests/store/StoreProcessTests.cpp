// The store opened while another process holds it locked, and as a user
// the system denies the file or its folder: real second processes (fork;
// Linux).

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "OtherProcess.h"
#include "StoreFixture.h"
#include "tests/support/Files.h"

namespace {

using zel_test::ReadFile;

// An empty subclass gives these tests their own suite name while reusing the fixture.
class StoreProcessTest : public StoreFixture {};

// The message the user sees when the cause is named, over a line with the file.
std::string NamedCauseMessage(std::string_view cause, const std::string& path) {
    // For cause "C" and path "/d/zozud.dll" this gives "C", a newline, then kStoreFileLinePrefix
    // followed by "/d/zozud.dll".
    return std::string(cause) + "\n" + std::string(kStoreFileLinePrefix) + path;
}

TEST_F(StoreProcessTest, PermissionsAreNamedAndNothingIsReplaced) {
    struct Case {
        const char* what;
        const char* content;  // of the store file; null for none
        std::filesystem::perms file;
        std::filesystem::perms folder;
    };
    using std::filesystem::perms;
    // A folder with read and exec but no write can be listed and entered, yet no file in it can be
    // created, renamed or removed.
    const perms rx = perms::owner_read | perms::owner_exec;
    const Case cases[] = {
        {"no store in a read-only folder", nullptr, perms::none, rx},
        {"damaged store in a read-only folder", "garbage that cannot be set aside",
         perms::owner_read | perms::owner_write, rx},
        {"store that may not be read", "", perms::none, perms::owner_all},
        {"store that may only be read", "", perms::owner_read, perms::owner_all},
    };
    // The whole data home belongs to the user the cases run as.
    if (geteuid() == 0) {
        // As root, the data home is handed to storetest::kNobody so that the unprivileged cases
        // own the folders they change.
        ASSERT_EQ(::chown(root.c_str(), storetest::kNobody, storetest::kNobody), 0);
    }
    storetest::RunUnprivileged([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Each case clears the recorder and rebuilds the store folder, so no case sees
            // another's messages or files.
            recorder.texts.clear();
            std::filesystem::remove_all(StoreFolder());
            std::filesystem::create_directories(StoreFolder());
            std::string before;
            if (c.content != nullptr) {
                // An empty content string means a real store made by Connect; null means no file
                // at all.
                if (*c.content) {
                    std::ofstream(StorePath()) << c.content;
                } else {
                    CMaterialStore made;
                    ASSERT_EQ(made.Connect(), 1);
                }
                before = ReadFile(StorePath());
                // The bytes are read before the file's rights are cut, since afterwards they may
                // not be readable.
                std::filesystem::permissions(StorePath(), c.file);
            }
            // Folder rights are set last, after the file inside has been written and restricted.
            std::filesystem::permissions(StoreFolder(), c.folder);
            {
                CMaterialStore store;
                EXPECT_EQ(store.Connect(), 0);
                EXPECT_EQ(store.GetConnectError(), StoreError::Denied);
            }
            // Rights are given back before the checks, so SetAsideFiles can list the folder and
            // the next case's remove_all can clear it.
            std::filesystem::permissions(StoreFolder(), perms::owner_all);
            ASSERT_EQ(recorder.texts.size(), 1u);
            EXPECT_EQ(recorder.texts[0], NamedCauseMessage(kStoreDeniedText, StorePath()));
            EXPECT_TRUE(SetAsideFiles(StoreFolder()).empty());
            if (c.content != nullptr) {
                // The file is made readable again so its bytes can be compared with those taken
                // before the case.
                std::filesystem::permissions(StorePath(), perms::owner_all);
                EXPECT_EQ(ReadFile(StorePath()), before);
            } else {
                EXPECT_FALSE(std::filesystem::exists(StorePath()));
            }
        }
    });
}

TEST_F(StoreProcessTest, StoreLockedByAnotherProgramIsNamedAndNeverReplaced) {
    {
        CMaterialStore store;
        ASSERT_EQ(store.Connect(), 1);
        CTableRecordNewsHouse fav;
        fav.Init();
        fav.m_NewsID.SetValue("keep-me");
        ASSERT_EQ(store.AddFavorite(fav), 1);
    }
    const std::string before = ReadFile(StorePath());
    {
        // While this lock is held, Connect must report Busy, raise exactly one message and leave
        // the file untouched.
        storetest::CLockHolder other(StorePath());
        ASSERT_TRUE(other.IsLocked());
        CMaterialStore store;
        EXPECT_EQ(store.Connect(), 0);
        EXPECT_EQ(store.GetConnectError(), StoreError::Busy);
        ASSERT_EQ(recorder.texts.size(), 1u);
        EXPECT_EQ(recorder.texts[0], NamedCauseMessage(kStoreBusyText, StorePath()));
    }
    EXPECT_EQ(ReadFile(StorePath()), before);
    EXPECT_TRUE(SetAsideFiles(StoreFolder()).empty());
    // Once the lock is gone, a new store opens the same file and still finds the favourite added
    // before it.
    CMaterialStore store;
    ASSERT_EQ(store.Connect(), 1);
    CDbRecordSet set;
    ASSERT_EQ(store.QueryFavorites(set), 1);
    EXPECT_EQ(NewsIds(set), std::vector<std::string>{"keep-me"});
}

}  // namespace

// Where the Windows build finds its folders, and the system objects that
// stand for the single-instance marker and the update event.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plinth/core/ComputerId.h"
#include "plinth/core/FileSystem.h"
#include "plinth/core/InstanceMarker.h"
#include "plinth/core/NamedEvent.h"
#include "plinth/core/Paths.h"
#include "tests/support/TempFolder.h"

using zel_test::CScopedEnv;
using zel_test::CTempFolder;

namespace {

TEST(WindowsFolders, TheStoreLiesInTheCommonProgramFilesFolderUnlessATestMovesIt) {
    {
        // With XDG_DATA_HOME unset the store is the system's Common Files folder, written with
        // forward slashes and already existing.
        CScopedEnv no_data("XDG_DATA_HOME", nullptr);
        const std::string common = GetCommonFilesFolder();
        EXPECT_TRUE(common.ends_with("/Common Files")) << common;
        EXPECT_EQ(common.find('\\'), std::string::npos) << common;
        EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(common))) << common;
    }
    CTempFolder temp("zel-folders");
    const std::string data = Utf8FromPath(temp.Root()) + "/数据";
    // A moved data home is taken as given and loses a trailing slash; a relative one is ignored
    // and the default is used. The folder's name is non-ASCII, so its UTF-8 form must come back
    // unchanged.
    for (const auto& [value, expected] :
         {std::pair<std::string, std::string>{data, data}, {data + "/", data}, {"relative", ""}}) {
        CScopedEnv moved("XDG_DATA_HOME", value.c_str());
        if (expected.empty()) {
            EXPECT_TRUE(GetCommonFilesFolder().ends_with("/Common Files")) << "relative: ignored";
        } else {
            EXPECT_EQ(GetCommonFilesFolder(), expected + "/Common Files") << value;
        }
    }
}

TEST(WindowsFolders, TheProgramFolderIsTheExecutablesWithSlashes) {
    // The executable's folder ends in "/", so a file name is simply appended, as with the test
    // binary's own name below.
    const std::string exe = GetExePath();
    ASSERT_TRUE(exe.ends_with("/")) << exe;
    EXPECT_EQ(exe.find('\\'), std::string::npos) << exe;
    EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(exe + "plinth_core_tests.exe"))) << exe;
    // Unlike the program folder, the temporary folder has no trailing slash.
    const std::string temp = GetTempFolder();
    EXPECT_FALSE(temp.ends_with("/")) << temp;
    EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(temp))) << temp;
}

TEST(WindowsEvents, TheInstanceMarkerIsANamedEventHeldUntilReleased) {
    CInstanceMarker first;
    // Both markers use the same name; while the first holds it, the second gets HeldElsewhere and
    // holds nothing.
    ASSERT_EQ(first.Acquire("ZEL_CLIENT_EVENT_test"), CInstanceMarker::Result::Acquired);
    CInstanceMarker second;
    EXPECT_EQ(second.Acquire("ZEL_CLIENT_EVENT_test"), CInstanceMarker::Result::HeldElsewhere);
    EXPECT_FALSE(second.IsHeld());
    first.Release();
    // Once released, the name can be taken by another marker.
    EXPECT_EQ(second.Acquire("ZEL_CLIENT_EVENT_test"), CInstanceMarker::Result::Acquired);
}

TEST(WindowsEvents, TheUpdateEventIsManualResetAndLivesWhileHeld) {
    // Open finds an event only after some handle has created it.
    EXPECT_EQ(CNamedEvent::Open("ZELUpdateNotifyEvent_test"), nullptr) << "nobody holds it yet";
    auto event = CNamedEvent::Create("ZELUpdateNotifyEvent_test");
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->IsSet());
    auto other = CNamedEvent::Open("ZELUpdateNotifyEvent_test");
    ASSERT_NE(other, nullptr);
    // Set through one handle is seen through another, and a zero-length Wait on a set event
    // succeeds at once.
    other->Set();
    EXPECT_TRUE(event->Wait(std::chrono::milliseconds(0)));
    EXPECT_TRUE(event->IsSet()) << "manual reset: waiting leaves it set";
    // Creating under a name that already exists gives a handle to the same event, which stays set.
    auto again = CNamedEvent::Create("ZELUpdateNotifyEvent_test", false);
    EXPECT_TRUE(again->IsSet()) << "creating an existing event keeps its state";
    event->Reset();
    // Reset through one handle clears the event for every handle.
    EXPECT_FALSE(other->IsSet());
    event.reset();
    other.reset();
    again.reset();
    // Each of the three handles must be dropped before Open fails.
    EXPECT_EQ(CNamedEvent::Open("ZELUpdateNotifyEvent_test"), nullptr) << "gone with the last";
}

TEST(WindowsComputerId, TheIdIsStableAndNotTheRawGuid) {
    // The id has 32 characters and the same value on each call.
    const std::string id = GetComputerID();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id, GetComputerID());
    EXPECT_EQ(id.find('-'), std::string::npos) << "a hash, not the GUID";
    // The host name comes through Winsock, which must have been started.
    EXPECT_FALSE(GetHostName().empty());
}

}  // namespace

// The file-system seam with folder and file names in Chinese: every path is
// UTF-8 text in the cores and must reach the system intact (on Windows as
// UTF-16), so that a candidate's "资料" folder works like any other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "plinth/core/FileSystem.h"
#include "plinth/core/Files.h"
#include "plinth/core/Paths.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

using zel_test::CScopedEnv;
using zel_test::CTempFolder;

namespace {

namespace fs = std::filesystem;

// A folder with Chinese in its name inside a test folder, as UTF-8 text.
class ChineseFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is made through MakeFolder, so the UTF-8 path is already exercised while
        // setting up. The ASSERT ends the test if that fails.
        folder = Utf8FromPath(temp.Root()) + "/公务员考试资料";
        ASSERT_TRUE(MakeFolder(folder));
    }
    // The file's content, found through the path the system lists.
    std::string Listed(const std::string& name) const {
        // Files are looked up through std::filesystem's own listing rather than the path under
        // test. A file stored under a mangled name therefore shows as "<not listed>".
        for (const auto& entry : fs::directory_iterator(PathFromUtf8(folder))) {
            if (Utf8FromPath(entry.path().filename()) == name) {
                return zel_test::ReadFile(entry.path());
            }
        }
        return "<not listed>";
    }

    CTempFolder temp{"zel-fs"};
    std::string folder;
};

TEST_F(ChineseFolder, PathsKeepTheirTextBothWays) {
    const std::string text = folder + "/申论 范文.txt";
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(text)), text);
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(text).filename()), "申论 范文.txt");
}

TEST_F(ChineseFolder, AFileBesideTakesTheTargetsPlaceOnlyWhenCommitted) {
    const std::string target = folder + "/行测题库.db";
    zel_test::WriteFile(PathFromUtf8(target), "old");
    {
        // A CFileBeside that goes out of scope without Commit leaves the target untouched.
        CFileBeside dropped(target, ".zel-");
        ASSERT_TRUE(dropped.Made());
        ASSERT_EQ(::write(dropped.Fd(), "new", 3), 3);
    }
    EXPECT_EQ(Listed("行测题库.db"), "old") << "uncommitted: the target is untouched";
    // The folder must hold exactly one entry, the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(PathFromUtf8(folder)), {}), 1)
        << "and the temporary file is gone";

    CFileBeside kept(target, ".zel-");
    ASSERT_TRUE(kept.Made());
    // The temporary file is made in the same folder as its target.
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(kept.Path()).parent_path()), folder);
    ASSERT_EQ(::write(kept.Fd(), "new", 3), 3);
    ASSERT_TRUE(kept.Commit());
    EXPECT_EQ(Listed("行测题库.db"), "new");
}

TEST_F(ChineseFolder, ReplaceOpenRemoveAndReadWork) {
    const std::string a = folder + "/甲.ini";
    const std::string b = folder + "/乙.ini";
    zel_test::WriteFile(PathFromUtf8(a), "A");
    zel_test::WriteFile(PathFromUtf8(b), "B");
    // The content of a takes b's place, and a disappears.
    ASSERT_TRUE(ReplaceFileWith(a, b)) << "over an existing file";
    EXPECT_EQ(Listed("乙.ini"), "A");
    EXPECT_EQ(Listed("甲.ini"), "<not listed>");

    const int fd = OpenFd(b, O_RDONLY);
    ASSERT_GE(fd, 0);
    char byte = 0;
    EXPECT_EQ(ReadFdAt(fd, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'A');
    // A read at an offset past the end returns 0 bytes, not an error.
    EXPECT_EQ(ReadFdAt(fd, &byte, 1, 5), 0) << "past the end";
    ::close(fd);

    std::FILE* f = OpenStdioFile(folder + "/丙.txt", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("C", f);
    std::fclose(f);
    EXPECT_EQ(Listed("丙.txt"), "C");

    // FileAccessError returns 0 for an accessible file, and otherwise an errno value such as
    // ENOENT.
    EXPECT_EQ(FileAccessError(b, false), 0);
    EXPECT_EQ(FileAccessError(folder + "/无.ini", false), ENOENT);
    EXPECT_TRUE(FolderWritable(folder));
    EXPECT_NE(FreeBytesInFolder(folder), 0u);

    EXPECT_TRUE(RemoveFile(b));
    EXPECT_TRUE(RemoveFile(b)) << "a file that is gone counts as removed";
    EXPECT_EQ(Listed("乙.ini"), "<not listed>");
}

TEST_F(ChineseFolder, AReadOnlyFileIsForcedAway) {
    const std::string path = folder + "/只读.dll";
    zel_test::WriteFile(PathFromUtf8(path), "x");
    // The file is left readable by its owner only. DeleteFileForce still removes it and reports 1.
    fs::permissions(PathFromUtf8(path), fs::perms::owner_read);
    EXPECT_EQ(DeleteFileForce(path), 1);
    EXPECT_EQ(Listed("只读.dll"), "<not listed>");
}

TEST_F(ChineseFolder, AGzipFileIsInflatedInPlace) {
    const std::string path = folder + "/资料包.zip";
    // The gzip data is written under a plain name and then renamed, so only UncompressFile has to
    // handle the Chinese path. The ".zip" name does not change the gzip content.
    gzFile gz = gzopen(Utf8FromPath(temp.Root() / "plain.gz").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzputs(gz, "申论资料");
    gzclose(gz);
    fs::rename(temp.Root() / "plain.gz", PathFromUtf8(path));
    ASSERT_EQ(UncompressFile(path), 1);
    EXPECT_EQ(Listed("资料包.zip"), "申论资料");
}

TEST_F(ChineseFolder, TemporaryFilesLieInAPrivateFolderUnderAChineseTemporaryFolder) {
    // All three variables point at the folder, so the temporary folder resolves there whichever of
    // them the platform reads.
    CScopedEnv tmp("TMPDIR", folder.c_str());
    CScopedEnv tmp_windows("TMP", folder.c_str());
    CScopedEnv temp_windows("TEMP", folder.c_str());
    const std::string file = GeneralTempMDBFilePath();
    ASSERT_FALSE(file.empty());
    // An rfind starting at 0 that returns 0 is a prefix check: the path must begin with folder +
    // "/zel-".
    EXPECT_EQ(file.rfind(folder + "/zel-", 0), 0u) << file;
    EXPECT_TRUE(fs::is_regular_file(PathFromUtf8(file)));
    RemoveTempFile(file);
    EXPECT_FALSE(fs::exists(PathFromUtf8(file)));
    EXPECT_EQ(std::distance(fs::directory_iterator(PathFromUtf8(folder)), {}), 0)
        << "the emptied private folder goes too";
}

TEST(Processes, ThisProcessRunsAndAnUnusedIdDoesNot) {
    EXPECT_TRUE(ProcessIsRunning(CurrentProcessId()));
    // A process id this large is expected to belong to no running process.
    EXPECT_FALSE(ProcessIsRunning(0x7FFFFFF0));
}

}  // namespace

// Extraction of archives made by real zip writers at test time.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "updater/core/ZipArchive.h"

using namespace zel_test;

namespace {

// Each test gets a fresh temporary folder in m_dir. Every path helper ends folders with a slash so
// that names can be appended directly.
class ExtractTest : public testing::Test {
protected:
    // stage/ holds what Info-ZIP archives; target/ is the program folder;
    // outside/ must never be written.
    std::string Stage() const { return m_dir.Path() + "stage/"; }
    std::string Target() const { return m_dir.Path() + "target/"; }
    std::string Outside() const { return m_dir.Path() + "outside/"; }
    std::string Zip() const { return m_dir.Path() + "a.zip"; }

    // Only the folders are made here; each test writes a.zip itself.
    void SetUp() override {
        fs::create_directories(Stage());
        fs::create_directories(Target());
        fs::create_directories(Outside());
    }

    // A new CZipArchive is opened on every call, so a test that rewrites a.zip between calls
    // extracts the new content. The error text is copied even when extraction succeeds.
    bool Extract(std::string* error = nullptr) {
        CZipArchive zip(Zip());
        bool ok = zip.ExtractAll(Target());
        if (error) {
            *error = zip.GetLastError();
        }
        return ok;
    }

    CTempFolder m_dir;
};

TEST_F(ExtractTest, InfoZipFoldersFilesAndPermissions) {
    WriteFile(Stage() + "ZELClient", "#!/bin/sh\necho new\n", 0755);
    WriteFile(Stage() + "sub/x.dat", std::string(100000, 'x'), 0640);
    WriteFile(Stage() + "sub/deeper/y.txt", "y", 0600);
    fs::create_directories(Stage() + "empty");
    ASSERT_TRUE(MakeInfoZip(Zip(), Stage(), {"ZELClient", "sub", "empty"}));

    // The old client is read-only: it is replaced all the same.
    WriteFile(Target() + "ZELClient", "old", 0555);
    ASSERT_TRUE(Extract());

    // ListTree is expected in sorted order, with folders marked by a trailing slash; the empty
    // folder must be created as well.
    EXPECT_EQ(ListTree(Target()),
              (std::vector<std::string>{"ZELClient", "empty/", "sub/", "sub/deeper/",
                                        "sub/deeper/y.txt", "sub/x.dat"}));
    EXPECT_EQ(ReadFile(Target() + "ZELClient"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(ModeOf(Target() + "ZELClient"), 0755u);
    EXPECT_EQ(ReadFile(Target() + "sub/x.dat"), std::string(100000, 'x'));
    EXPECT_EQ(ModeOf(Target() + "sub/x.dat"), 0640u);
    EXPECT_EQ(ModeOf(Target() + "sub/deeper/y.txt"), 0600u);
}

// Each entry gives a kind, a name, a mode and the content or link target. A mode of "-" writes no
// Unix attributes, and "stored" writes the data uncompressed. The same name appears twice, and the
// backslash name must land in the win folder.
TEST_F(ExtractTest, PythonArchiveInOrder) {
    ASSERT_TRUE(MakePythonZip(Zip(), {
                                         {"dir", "sub/", "755", ""},
                                         {"file", "sub/x.dat", "644", "first"},
                                         {"file", "deep/er/z.txt", "644", "made folders"},
                                         {"stored", "sub/x.dat", "600", "second"},
                                         {"file", "win\\file.txt", "-", "backslash name"},
                                     }));
    WriteFile(Target() + "win/file.txt", "old", 0700);
    ASSERT_TRUE(Extract());
    EXPECT_EQ(ReadFile(Target() + "sub/x.dat"), "second") << "the later entry wins";
    EXPECT_EQ(ModeOf(Target() + "sub/x.dat"), 0600u);
    EXPECT_EQ(ReadFile(Target() + "deep/er/z.txt"), "made folders");
    EXPECT_EQ(ReadFile(Target() + "win/file.txt"), "backslash name");
    EXPECT_EQ(ModeOf(Target() + "win/file.txt"), 0700u)
        << "without Unix attributes the old file's mode stays";
    // Every name in the tree is checked, so an interrupted temporary file anywhere would fail the
    // test.
    for (const std::string& name : ListTree(Target())) {
        EXPECT_EQ(name.find(kExtractTempPrefix), std::string::npos) << name;
    }
}

struct UnsafeCase {
    const char* what;
    std::vector<ZipEntry> entries;
};

class UnsafeEntryTest : public ExtractTest, public testing::WithParamInterface<UnsafeCase> {};

// A harmless entry comes first, so the test shows that the archive is checked as a whole. Nothing
// is written even before the bad entry is reached.
TEST_P(UnsafeEntryTest, RefusedAndNothingWritten) {
    // A link in the program folder that leads outside it.
    fs::create_directory_symlink(Outside(), Target() + "escape");
    std::vector<ZipEntry> entries{{"file", "ok.txt", "644", "harmless"}};
    entries.insert(entries.end(), GetParam().entries.begin(), GetParam().entries.end());
    ASSERT_TRUE(MakePythonZip(Zip(), entries));
    std::string error;
    EXPECT_FALSE(Extract(&error)) << GetParam().what;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(Target() + "ok.txt")) << "no entry of a refused archive is written";
    EXPECT_TRUE(fs::is_empty(Outside()));
    EXPECT_FALSE(fs::exists(m_dir.Path() + "evil.txt"));
    // Only the pre-made link may remain; no folder or file from the archive stays.
    EXPECT_EQ(ListTree(Target()), std::vector<std::string>{"escape"});
}

INSTANTIATE_TEST_SUITE_P(
    ZipSlip, UnsafeEntryTest,
    testing::Values(UnsafeCase{"parent folder", {{"file", "../evil.txt", "644", "x"}}},
                    UnsafeCase{"hidden parent", {{"file", "a/../../evil.txt", "644", "x"}}},
                    UnsafeCase{"backslash parent", {{"file", "..\\evil.txt", "-", "x"}}},
                    UnsafeCase{"absolute", {{"file", "/tmp/zel-evil.txt", "644", "x"}}},
                    UnsafeCase{"drive letter", {{"file", "C:/evil.txt", "-", "x"}}},
                    UnsafeCase{"symbolic link", {{"link", "link", "777", "/etc/passwd"}}},
                    UnsafeCase{"through a link", {{"file", "escape/evil.txt", "644", "x"}}},
                    UnsafeCase{"folder through a link", {{"dir", "escape/evil/", "755", ""}}},
                    UnsafeCase{"no file name", {{"file", ".", "644", "x"}}},
                    UnsafeCase{"temporary file name",
                               {{"file", "sub/.zel-part-abcdef", "644", "x"}}}));

// A symbolic link recorded by Info-ZIP is refused as well as one written by Python.
TEST_F(ExtractTest, InfoZipSymbolicLinkRefused) {
    WriteFile(Stage() + "ok.txt", "x");
    fs::create_symlink("/etc/passwd", Stage() + "passwd");
    ASSERT_TRUE(MakeInfoZip(Zip(), Stage(), {"ok.txt", "passwd"}));
    EXPECT_FALSE(Extract());
    EXPECT_TRUE(fs::is_empty(Target()));
}

TEST_F(ExtractTest, TruncatedOrCorruptArchiveReplacesNothing) {
    // Incompressible-ish text so the damage lands in compressed data.
    std::string big;
    for (int i = 0; i < 20000; ++i) {
        big += std::to_string(i * 7919 % 10007) + ",";
    }
    WriteFile(Stage() + "a.txt", "new a");
    WriteFile(Stage() + "b.txt", big);
    ASSERT_TRUE(MakeInfoZip(Zip(), Stage(), {"a.txt", "b.txt"}));
    WriteFile(Target() + "a.txt", "old a");
    WriteFile(Target() + "b.txt", "old b");
    const std::string whole = ReadFile(Zip());

    // Cut in half: the central directory is gone.
    WriteFile(Zip(), whole.substr(0, whole.size() / 2));
    {
        CZipArchive zip(Zip());
        EXPECT_FALSE(zip.IsOpen());
        EXPECT_FALSE(zip.ExtractAll(Target()));
    }
    // Damaged data of the second entry: its checksum fails after the first
    // entry was already read, and neither file is replaced.
    std::string damaged = whole;
    // The first "b.txt" is the name in that entry's local header. 200 bytes past it lies inside
    // its compressed data, where 64 bytes are flipped with 0x5A.
    const std::size_t at = damaged.find("b.txt") + 200;
    for (std::size_t i = at; i < at + 64; ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    }
    WriteFile(Zip(), damaged);
    EXPECT_FALSE(Extract());
    EXPECT_EQ(ReadFile(Target() + "a.txt"), "old a");
    EXPECT_EQ(ReadFile(Target() + "b.txt"), "old b");
    // The file list also shows that no temporary file stays after the failed checksum.
    EXPECT_EQ(ListTree(Target()), (std::vector<std::string>{"a.txt", "b.txt"}));

    // Missing archive.
    fs::remove(Zip());
    CZipArchive missing(Zip());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.ExtractAll(Target()));
}

// A containment check must compare whole path components: comparing string prefixes would let
// "target-x" pass as inside "target".
TEST_F(ExtractTest, LinkToASiblingSharingTheFoldersNamePrefixIsRefused) {
    // "target-x" starts with the program folder's name but is not inside it.
    const std::string sibling = m_dir.Path() + "target-x/";
    fs::create_directories(sibling);
    fs::create_directory_symlink(sibling, Target() + "near");
    // Both a direct file and one in a folder to be made below the link are tried; the archive is
    // rewritten each time.
    for (const char* name : {"near/evil.txt", "near/sub/evil.txt"}) {
        ASSERT_TRUE(MakePythonZip(Zip(), {{"file", name, "644", "x"}}));
        EXPECT_FALSE(Extract()) << name;
        EXPECT_TRUE(fs::is_empty(sibling)) << name;
    }
}

// The bad entry comes last, after a 300-level folder chain, a folder entry and a new folder inside
// an existing one. After the refusal all the new folders are gone, while "kept" and the link stay.
TEST_F(ExtractTest, RefusedArchiveLeavesNoFoldersItMade) {
    fs::create_directory_symlink(Outside(), Target() + "escape");
    fs::create_directories(Target() + "kept");
    std::string deep;
    for (int i = 0; i < 300; ++i) {
        deep += "d/";
    }
    ASSERT_TRUE(MakePythonZip(Zip(), {{"file", deep + "x.txt", "644", "deep"},
                                      {"dir", "empty/made/", "755", ""},
                                      {"file", "kept/new/y.txt", "644", "y"},
                                      {"file", "escape/evil.txt", "644", "x"}}));
    std::string error;
    EXPECT_FALSE(Extract(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ListTree(Target()), (std::vector<std::string>{"escape", "kept/"}));
    EXPECT_TRUE(fs::is_empty(Outside()));
}

// A file entry whose name is an existing folder fails, and the folder and its content are not
// removed.
TEST_F(ExtractTest, FolderWhereAFileGoesFails) {
    fs::create_directories(Target() + "data/inner");
    ASSERT_TRUE(MakePythonZip(Zip(), {{"file", "data", "644", "x"}}));
    EXPECT_FALSE(Extract());
    EXPECT_TRUE(fs::is_directory(Target() + "data/inner"));
}

TEST(SafeRelativePath, Table) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Single dot segments are allowed, while ".." as a whole segment is refused; "..a" is an
    // ordinary name. Empty names, ".", leading slashes or backslashes and a drive-like colon are
    // refused.
    for (const Case& c :
         {Case{"ZELClient", true}, Case{"sub/x.dat", true}, Case{"./a", true}, Case{"a/./b", true},
          Case{"", false}, Case{".", false}, Case{"..", false}, Case{"a/..", false},
          Case{"/etc/x", false}, Case{"\\x", false}, Case{"c:x", false}, Case{"..a", true}}) {
        EXPECT_EQ(IsSafeRelativePath(c.name), c.safe) << c.name;
    }
}

}  // namespace

// Which files an upgrade installs, read from real manifest files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "manifest/UpdateManifest.h"
#include "tests/support/Manifests.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using zel_test::CTempFolder;
using File = zel_test::CManifestEntry;
using zel_test::ManifestText;

// Binary mode keeps "\r" and "\n" exactly as the test wrote them. The temporary stream replaces
// any earlier file, then flushes and closes at the end of the statement.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps the list's order, so comparing the result also checks the order in which files are listed.
std::vector<std::string> Names(const CUpdateFileList& list) {
    std::vector<std::string> names;
    for (const CUpdateFileInfo& f : list) {
        names.push_back(f.FileName);
    }
    return names;
}

// Empty optionals mean that manifest file is not written at all, which is different from a
// manifest with no files. The names in expected are checked in order.
struct UpdateCase {
    const char* what;
    std::optional<std::vector<File>> installed;   // nullopt: no installed manifest
    std::optional<std::vector<File>> downloaded;  // nullopt: no downloaded manifest
    std::vector<std::string> expected;
};

class FilesToUpdateTest : public testing::TestWithParam<UpdateCase> {};

// Both manifests get the same top-level version, "1.0", so only the per-file entries decide.
// GetFilesToUpdate must return 1 in every case, even when one manifest file is missing.
TEST_P(FilesToUpdateTest, ListsNewAndChangedFiles) {
    const UpdateCase& c = GetParam();
    CTempFolder dir;
    CUpdateManifest manifest(CUpdateManifest::kClientUpdate, dir.Path());
    if (c.installed) {
        Write(manifest.GetInstalledManifestPath(), ManifestText("1.0", *c.installed));
    }
    if (c.downloaded) {
        Write(manifest.GetDownloadedManifestPath(), ManifestText("1.0", *c.downloaded));
    }
    CUpdateFileList out;
    EXPECT_EQ(manifest.GetFilesToUpdate(out), 1);
    EXPECT_EQ(Names(out), c.expected) << c.what;
}

// First case traced: installed has p 1.0 and q 2.0; downloaded lists q 2.0 (equal, so skipped), r
// 1.0 (not installed, so listed) and p 1.1 (differs, so listed). The result is {"r", "p"}, in
// downloaded order. The second case shows a lower version is listed as well, so any difference
// counts, not only a higher version. Duplicates pair off with installed duplicates one for one.
// Versions are compared as leading decimals, so "2.0abc" equals "2", and "nan", "inf" and "0x10"
// all read as 0.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilesToUpdateTest,
    testing::Values(UpdateCase{"changed and new files, in downloaded order",
                               std::vector<File>{{"p", "1.0"}, {"q", "2.0"}},
                               std::vector<File>{{"q", "2.0"}, {"r", "1.0"}, {"p", "1.1"}},
                               {"r", "p"}},
                    UpdateCase{"a lower version is installed too",
                               std::vector<File>{{"p", "1.0"}},
                               std::vector<File>{{"p", "0.9"}},
                               {"p"}},
                    UpdateCase{"equal numbers written differently match",
                               std::vector<File>{{"p", "1.0"}, {"q", "2"}},
                               std::vector<File>{{"p", "1"}, {"q", "2.0abc"}},
                               {}},
                    UpdateCase{"duplicates match installed duplicates in turn",
                               std::vector<File>{{"p", "1.0"}, {"p", "2.0"}},
                               std::vector<File>{{"p", "1.0"}, {"p", "2.0"}},
                               {}},
                    UpdateCase{"a second duplicate without installed partner is installed",
                               std::vector<File>{{"p", "1.0"}},
                               std::vector<File>{{"p", "1.0"}, {"p", "1.0"}},
                               {"p"}},
                    UpdateCase{"names compare with case",
                               std::vector<File>{{"Help.html", "1.0"}},
                               std::vector<File>{{"help.html", "1.0"}},
                               {"help.html"}},
                    UpdateCase{"files only installed are left alone",
                               std::vector<File>{{"p", "1.0"}, {"old", "1.0"}},
                               std::vector<File>{{"p", "1.0"}},
                               {}},
                    UpdateCase{"no installed manifest: everything",
                               std::nullopt,
                               std::vector<File>{{"a", "1.0"}, {"b", "1.0"}},
                               {"a", "b"}},
                    UpdateCase{"no downloaded manifest: nothing",
                               std::vector<File>{{"a", "1.0"}},
                               std::nullopt,
                               {}},
                    UpdateCase{"a version without number is 0.0",
                               std::vector<File>{{"a", "x"}},
                               std::vector<File>{{"a", "0"}},
                               {}},
                    UpdateCase{"nan on both sides is no number, so the file stays",
                               std::vector<File>{{"a", "nan"}, {"b", "NaN"}},
                               std::vector<File>{{"a", "nan"}, {"b", "nan(1)"}},
                               {}},
                    UpdateCase{"inf and hexadecimal are no numbers either",
                               std::vector<File>{{"a", "inf"}, {"b", "0x10"}},
                               std::vector<File>{{"a", "0"}, {"b", "0"}},
                               {}},
                    UpdateCase{"1.10 is the decimal 1.1, below 1.9",
                               std::vector<File>{{"a", "1.1"}},
                               std::vector<File>{{"a", "1.10"}},
                               {}}));

// The update folder is the executable folder plus a name that depends on the update kind. The
// constructor creates that folder, and creating it again over an existing folder must work.
TEST(UpdateManifest, FoldersAndPaths) {
    CTempFolder dir;
    CUpdateManifest client(CUpdateManifest::kClientUpdate, dir.Path());
    EXPECT_EQ(client.GetExeDir(), dir.Path());
    EXPECT_EQ(client.GetUpdateDir(), dir.Path() + "ZELClientUpdate/");
    EXPECT_EQ(client.GetInstalledManifestPath(), dir.Path() + "ZELUpDate.ini");
    EXPECT_EQ(client.GetDownloadedManifestPath(), dir.Path() + "ZELClientUpdate/ZELUpDate.ini");
    EXPECT_TRUE(fs::is_directory(client.GetUpdateDir()));

    // Without the trailing slash, and with the server's folder.
    std::string bare = dir.Path();
    // dir.Path() ends in a slash, as the expected paths above show. Dropping it checks that the
    // constructor adds the slash back.
    bare.pop_back();
    CUpdateManifest server(CUpdateManifest::kServerUpdate, bare);
    EXPECT_EQ(server.GetUpdateDir(), dir.Path() + "ZELServerUpdate/");
    EXPECT_TRUE(fs::is_directory(server.GetUpdateDir()));
    // Making the object again over an existing folder is fine.
    CUpdateManifest again(CUpdateManifest::kClientUpdate, dir.Path());
    EXPECT_TRUE(fs::is_directory(again.GetUpdateDir()));
}

// The client reads its installed manifest and the server reads its downloaded one; each test write
// below goes to the path only one of them reads.
TEST(UpdateManifest, ReadVersionReadsTheManifestOfTheFlag) {
    CTempFolder dir;
    CUpdateManifest client(CUpdateManifest::kClientUpdate, dir.Path());
    CUpdateManifest server(CUpdateManifest::kServerUpdate, dir.Path());
    // Starting from -1 proves that ReadVersion writes 0.0 itself when no manifest is there.
    double version = -1;
    EXPECT_EQ(client.ReadVersion(version), 0) << "no manifest yet";
    EXPECT_EQ(version, 0.0);

    Write(client.GetInstalledManifestPath(), ManifestText("3.25", {}));
    Write(server.GetDownloadedManifestPath(), ManifestText("\"4.5\"", {}));
    EXPECT_EQ(client.ReadVersion(version), 1);
    EXPECT_EQ(version, 3.25);
    EXPECT_EQ(server.ReadVersion(version), 1);
    EXPECT_EQ(version, 4.5);

    Write(client.GetInstalledManifestPath(), "[System]\nVersion=beta\n");
    // The return value reports that a version text was found, not that it was a number. The number
    // falls back to 0.0.
    EXPECT_EQ(client.ReadVersion(version), 1) << "a text that is not a number is still a text";
    EXPECT_EQ(version, 0.0);
}

// The section and key names match whatever their case, and the surrounding quotes are removed from
// "a b.dll". Exactly FileCount entries are appended: indices 1 and 3 have no keys and become empty
// entries, and "2.0.1" reads as its leading decimal 2.0.
TEST(UpdateManifest, ReadFileListKeepsEveryIndexUpToFileCount) {
    CTempFolder dir;
    CUpdateManifest manifest(CUpdateManifest::kClientUpdate, dir.Path());
    const std::string path = dir.Path() + "m.ini";
    Write(path,
          "[system]\nfilecount = 4\n[FILEINFO]\nFileName0 = \"a b.dll\"\nFileVersion0=1.5\n"
          "FileIsRun0=1\nFileName2=c\nFileVersion2=2.0.1\n");
    CUpdateFileList list;
    list.push_back({"kept", 9.0, 0});  // entries are appended
    manifest.ReadFileList(path, list);
    const std::vector<CUpdateFileInfo> got(list.begin(), list.end());
    const std::vector<CUpdateFileInfo> want{
        {"kept", 9.0, 0}, {"a b.dll", 1.5, 1}, {"", 0.0, 0}, {"c", 2.0, 0}, {"", 0.0, 0}};
    EXPECT_EQ(got, want);
    // FreeFileList is expected to empty the list it is given.
    CUpdateManifest::FreeFileList(list);
    EXPECT_TRUE(list.empty());
}

// A negative FileCount yields no entries, and a huge one is capped at kMaxManifestEntries. A
// missing file yields none.
TEST(UpdateManifest, ReadFileListBoundsTheCount) {
    CTempFolder dir;
    CUpdateManifest manifest(CUpdateManifest::kClientUpdate, dir.Path());
    const std::string path = dir.Path() + "m.ini";
    CUpdateFileList list;
    Write(path, "[System]\nFileCount=-5\n");
    manifest.ReadFileList(path, list);
    EXPECT_TRUE(list.empty());
    Write(path, "[System]\nFileCount=2000000000\n");
    manifest.ReadFileList(path, list);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kMaxManifestEntries));
    // ReadFileList appends, so without this clear the missing-file check would still see the
    // capped entries.
    list.clear();
    manifest.ReadFileList(dir.Path() + "missing.ini", list);
    EXPECT_TRUE(list.empty());
}

}  // namespace

// The operators' signing: zel-release and zel-pack with --sign-key, and
// zel-release keygen, run as real processes, their output checked with the
// real minisign tool.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "manifest/UpdateManifest.h"
#include "plinth/sign/Hash.h"
#include "plinth/sign/Minisign.h"
#include "tests/support/ContentDatabase.h"
#include "tests/support/Files.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using namespace zel::sign;
using zel_test::BuildBin;
using zel_test::CScopedEnv;
using zel_test::CTempFolder;
using zel_test::ReadFile;
using zel_test::RunCommand;
using zel_test::RunShell;
using zel_test::WriteFile;

namespace {

// KDF limits given to WriteKeyPair for the q.key files these tests write themselves. Keys made by
// zel-release keygen do not use them.
constexpr CKdfLimits kQuickKdf{524288, 16777216};

// Runs the program on a new pseudo-terminal (its controlling terminal) and
// types `answer` once `prompt` has shown; everything the terminal showed goes
// to `shown`. The exit status, -1 when it did not exit.
int RunOnTerminal(const std::vector<std::string>& argv, const std::string& prompt,
                  const std::string& answer, std::string& shown) {
    // forkpty makes the new pseudo-terminal the child's controlling terminal and its standard
    // streams. The parent reads everything shown through master.
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        ::unsetenv("ZEL_SIGN_PASSWORD");
        std::vector<char*> raw;
        for (const std::string& a : argv) {
            raw.push_back(const_cast<char*>(a.c_str()));
        }
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    bool answered = false;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Reading master after the program has closed the terminal returns 0 or an error, which
        // ends the loop.
        if (got <= 0) {
            break;  // EIO: the program ended and the terminal closed
        }
        shown.append(buffer, static_cast<std::size_t>(got));
        // The prompt is searched in all output so far, so it is found even when split across
        // reads. The answer is typed only once. Any echo of it would land in shown.
        if (!answered && shown.find(prompt) != std::string::npos) {
            answered = true;
            (void)!::write(master, answer.data(), answer.size());
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SigningTools : public ::testing::Test {
protected:
    // The fixture needs the minisign tool. It writes a program file and a file under a non-ASCII
    // path, then makes an unencrypted key pair m.pub and m.key with -W. stdin from /dev/null keeps
    // minisign from waiting for input.
    void SetUp() override {
        ASSERT_EQ(RunShell("minisign -v >/dev/null 2>&1"), 0) << "minisign is missing";
        WriteFile(Path("files/ZELClient"), "program 1.1");
        WriteFile(Path("files/data/题库.db"), "题库内容");
        ASSERT_EQ(RunShell("minisign -G -W -p '" + Path("m.pub") + "' -s '" + Path("m.key") +
                           "' </dev/null >/dev/null 2>&1"),
                  0);
    }
    std::string Path(const std::string& name) const { return (dir.Root() / name).string(); }
    // minisign -V on FILE with FILE.minisig; its output (the trusted comment).
    int MinisignVerify(const std::string& file, const std::string& pub, std::string* out) {
        // minisign -H accepts only prehashed signatures. With 2>&1, out also gets minisign's error
        // text.
        return RunShell("minisign -V -H -m '" + file + "' -p '" + pub + "' 2>&1", out);
    }
    // The fixed options build release 1.1 of files into release; extra options are appended after
    // them.
    int Release(const std::vector<std::string>& extra, std::string* out = nullptr) {
        std::vector<std::string> argv = {BuildBin() + "/zel-release",
                                         "--files",
                                         Path("files"),
                                         "--version",
                                         "1.1",
                                         "--out",
                                         Path("release")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return RunCommand(argv, out);
    }

    CTempFolder dir{"zel-signing"};
    // No terminal is ever asked: the password, where one is needed, is here.
    CScopedEnv no_password{"ZEL_SIGN_PASSWORD", nullptr};
};

TEST_F(SigningTools, ReleaseListsArchiveHashesAndSignsTheManifest) {
    std::string out;
    // The tool names the signing key by the id of m.pub.
    ASSERT_EQ(Release({"--sign-key", Path("m.key")}, &out), 0) << out;
    CPublicKey pub;
    ASSERT_TRUE(ParsePublicKey(ReadFile(Path("m.pub")), pub));
    EXPECT_NE(out.find("signed by key " + KeyIdText(pub.id)), std::string::npos) << out;

    // Each FileHash is the archive's SHA-256 as sha256sum tells it.
    const std::string ini = ReadFile(Path("release/ZELUpDate.ini"));
    int index = 0;
    for (const char* name : {"ZELClient", "data/题库.db"}) {
        std::string sum;
        ASSERT_EQ(RunShell("sha256sum '" + Path("release/") + name + ".zip'", &sum), 0);
        // The manifest lists FileHash0 for ZELClient and FileHash1 for data/题库.db in that order:
        // the first 64 characters of sha256sum's line, ending with CRLF.
        const std::string line = "FileHash" + std::to_string(index++) + "=" + sum.substr(0, 64);
        EXPECT_NE(ini.find(line + "\r\n"), std::string::npos) << line << "\n" << ini;
    }
    // The manifest reader reads the entries as before.
    CUpdateManifest manifest(CUpdateManifest::kClientUpdate, Path("release/"));
    CUpdateFileList list;
    manifest.ReadFileList(Path("release/ZELUpDate.ini"), list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.back().FileName, "data/题库.db");

    std::string said;
    EXPECT_EQ(MinisignVerify(Path("release/ZELUpDate.ini"), Path("m.pub"), &said), 0) << said;
    // The trusted comment names the kind, the manifest file and the version.
    EXPECT_NE(said.find("zhixingxia kind=release file=ZELUpDate.ini version=1.1"),
              std::string::npos)
        << said;

    // Built again without a key, the old signature does not stay behind.
    ASSERT_EQ(Release({}), 0);
    EXPECT_FALSE(fs::exists(Path("release/ZELUpDate.ini.minisig")));
}

TEST_F(SigningTools, KeygenWithPasswordAndAWrongPasswordLeavesNothing) {
    // keygen and the signing release below both take the password from this variable.
    CScopedEnv password("ZEL_SIGN_PASSWORD", "口令 1");
    std::string out;
    ASSERT_EQ(RunCommand({BuildBin() + "/zel-release", "keygen", "--out-pub", Path("z.pub"),
                          "--out-sec", Path("z.key")},
                         &out),
              0)
        << out;
    // The secret key is written encrypted, and a release signed with it verifies against z.pub.
    EXPECT_TRUE(IsSecretKeyEncrypted(ReadFile(Path("z.key"))));
    ASSERT_EQ(Release({"--sign-key", Path("z.key")}, &out), 0) << out;
    EXPECT_EQ(MinisignVerify(Path("release/ZELUpDate.ini"), Path("z.pub"), &out), 0) << out;
    // Never over an existing key.
    EXPECT_EQ(RunCommand({BuildBin() + "/zel-release", "keygen", "--out-pub", Path("z.pub"),
                          "--out-sec", Path("z.key")},
                         &out),
              1);

    // A wrong password (on a quicker key) fails before anything is built.
    ASSERT_TRUE(WriteKeyPair(GenerateKeyPair(), Path("q.pub"), Path("q.key"), std::string("right"),
                             kQuickKdf));
    // Removing release first makes the check below show that the failing run created nothing.
    fs::remove_all(Path("release"));
    EXPECT_EQ(Release({"--sign-key", Path("q.key")}, &out), 1);
    EXPECT_NE(out.find("私钥密码错误"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(Path("release")));
}

TEST_F(SigningTools, PasswordTypedAtTheTerminalIsNotShown) {
    ASSERT_TRUE(WriteKeyPair(GenerateKeyPair(), Path("q.pub"), Path("q.key"),
                             std::string("geheim-42"), kQuickKdf));
    std::string shown;
    // The password is typed at the prompt. The test then expects the whole terminal output to hold
    // no part of it, and the release to verify against q.pub.
    EXPECT_EQ(RunOnTerminal({BuildBin() + "/zel-release", "--files", Path("files"), "--version",
                             "1.1", "--out", Path("release"), "--sign-key", Path("q.key")},
                            "私钥密码:", "geheim-42\n", shown),
              0)
        << shown;
    EXPECT_EQ(shown.find("geheim"), std::string::npos) << shown;
    std::string out;
    EXPECT_EQ(MinisignVerify(Path("release/ZELUpDate.ini"), Path("q.pub"), &out), 0) << out;
}

TEST_F(SigningTools, KeygenWithoutPasswordAndWrongCommandLines) {
    std::string out;
    ASSERT_EQ(RunCommand({BuildBin() + "/zel-release", "keygen", "--out-pub", Path("n.pub"),
                          "--out-sec", Path("n.key"), "--no-password"},
                         &out),
              0)
        << out;
    // --no-password writes an unencrypted key, which minisign can use with -W and no password.
    EXPECT_FALSE(IsSecretKeyEncrypted(ReadFile(Path("n.key"))));
    // minisign signs with it without a password.
    ASSERT_EQ(RunShell("minisign -S -W -s '" + Path("n.key") + "' -m '" + Path("files/ZELClient") +
                       "' </dev/null >/dev/null 2>&1"),
              0);
    EXPECT_EQ(MinisignVerify(Path("files/ZELClient"), Path("n.pub"), &out), 0) << out;

    // Wrong command lines exit with 2, and the output names the problem.
    struct Case {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"keygen"}, "keygen needs --out-pub and --out-sec"},
        {{"keygen", "--out-pub"}, "--out-pub needs a value"},
        {{"keygen", "--bogus", "x"}, "unknown option --bogus"},
        {{"--files", "f", "--version", "1", "--out", "o", "--sign-key"},
         "--sign-key needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {BuildBin() + "/zel-release"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string said;
        EXPECT_EQ(RunCommand(argv, &said), 2) << c.said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    // Without a password, a terminal or --no-password, no key is made.
    EXPECT_EQ(RunCommand({"setsid", "-w", BuildBin() + "/zel-release", "keygen", "--out-pub",
                          Path("t.pub"), "--out-sec", Path("t.key")},
                         &out),
              1);
    EXPECT_FALSE(fs::exists(Path("t.key")));
}

TEST_F(SigningTools, PackIsSignedBesideItsOutput) {
    // An empty string means the content database was made: one class and one news item dated
    // 2024-02-01, after the --since date.
    ASSERT_EQ(
        zel_test::MakeContentDatabase(Path("content.db"),
                                      "INSERT INTO FS_NewsClass VALUES('1','类','0',0);"
                                      "INSERT INTO FS_News(NewsID,ClassID,AddDate,Title,Content) "
                                      "VALUES('n1','1','2024-02-01 10:00:00','标题','<p>x</p>');"),
        "");
    const std::string pkg = Path("out/资料 1.pkg");
    fs::create_directories(Path("out"));
    // A stale signature beside the package must be replaced by the real one.
    WriteFile(pkg + ".minisig", "stale");
    std::string out;
    ASSERT_EQ(RunCommand({BuildBin() + "/zel-pack", "--content", Path("content.db"), "--since",
                          "2024-01-01 00:00:00", "--out", pkg, "--sign-key", Path("m.key")},
                         &out),
              0)
        << out;
    EXPECT_EQ(MinisignVerify(pkg, Path("m.pub"), &out), 0) << out;
    // The trusted comment percent-encodes the spaces in the file name and in since, and includes
    // an until field.
    EXPECT_NE(out.find("zhixingxia kind=package file=资料%201.pkg since=2024-01-01%2000:00:00 "
                       "until="),
              std::string::npos)
        << out;
    // Packed again without a key: no signature of the old package stays.
    ASSERT_EQ(RunCommand({BuildBin() + "/zel-pack", "--content", Path("content.db"), "--since",
                          "2024-01-01 00:00:00", "--out", pkg},
                         &out),
              0)
        << out;
    EXPECT_FALSE(fs::exists(pkg + ".minisig"));
    // A key that is no key: refused, no package written.
    WriteFile(Path("bad.key"), "untrusted comment: x\nnot a key\n");
    EXPECT_EQ(RunCommand({BuildBin() + "/zel-pack", "--content", Path("content.db"), "--since",
                          "2024-01-01 00:00:00", "--out", Path("out/other.pkg"), "--sign-key",
                          Path("bad.key")},
                         &out),
              1);
    EXPECT_NE(out.find("不是 minisign 格式的私钥"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(Path("out/other.pkg")));
}

}  // namespace

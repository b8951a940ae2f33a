// Keys and signatures exchanged with the real minisign tool, both ways.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plinth/sign/Minisign.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/TrustedKeys.h"
#include "plinth/sign/Verify.h"
#include "tests/support/Files.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using namespace zel::sign;
using zel_test::CTempFolder;
using zel_test::ReadFile;
using zel_test::RunShell;
using zel_test::WriteFile;

namespace {

// Passed to WriteKeyPair for the password-protected key below, so that minisign can open that key
// without paying its own full scrypt cost.
constexpr CKdfLimits kQuickKdf{524288, 16777216};

// Wraps a path in single quotes so that the shell passes the temporary folder's path to minisign
// as one argument.
std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

class MinisignInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here drives the real tool. A fatal failure in SetUp keeps the test body from
        // running, and `minisign -v` serves only as a probe that the tool is present.
        ASSERT_EQ(RunShell("minisign -v >/dev/null 2>&1"), 0)
            << "the minisign tool is missing (scripts/bootstrap.sh installs it)";
        // Each test gets a fresh copy of the file it signs, because the folder belongs to the
        // fixture instance.
        WriteFile(File(), "release manifest\n[System]\nVersion=1.1\n");
    }
    fs::path Path(const char* name) const { return dir.Root() / name; }
    std::string File() const { return Path("ZELUpDate.ini").string(); }
    // The formatter keeps only the file name, so this is the same text whatever the folder.
    // Because it holds no single quote, it can be inlined inside '...' in the -t arguments below.
    std::string Comment() const { return FormatTrustedComment(ReleaseComment(File(), "1.1")); }

    // minisign -V on our signature with the public key file.
    int MinisignVerify(const fs::path& pub, std::string* out = nullptr) const {
        // -H makes minisign accept only a prehashed signature. The signature is read from the
        // file's name plus .minisig. Standard error goes into out as well, so a failure shows
        // minisign's own message.
        return RunShell("minisign -V -H -m " + Quote(File()) + " -p " + Quote(pub) + " 2>&1", out);
    }
    CTrustedKeys KeysFrom(const fs::path& pub) const {
        CTrustedKeys keys;
        // This uses EXPECT because a fatal assertion cannot appear in a function that returns a
        // value. On failure the key set comes back empty and the verification that uses it fails
        // too.
        EXPECT_TRUE(keys.AddFile(pub.string(), false));
        return keys;
    }

    // Created per test, so the key and signature files of one test never reach another.
    CTempFolder dir{"zel-minisign"};
};

TEST_F(MinisignInterop, KeyWithoutPasswordWorksBothWays) {
    // -W writes the secret key without a password. Reading stdin from /dev/null keeps minisign
    // from ever waiting for input.
    ASSERT_EQ(RunShell("minisign -G -W -p " + Quote(Path("m.pub")) + " -s " + Quote(Path("m.key")) +
                       " </dev/null >/dev/null 2>&1"),
              0);
    // The id we show is the one minisign wrote into its comment.
    CPublicKey pub;
    ASSERT_TRUE(ParsePublicKey(ReadFile(Path("m.pub")), pub));
    EXPECT_EQ(pub.comment, "minisign public key " + KeyIdText(pub.id));

    // Our signature with minisign's key passes minisign.
    CSecretKey key;
    // No password callback is given, because a key without a password is opened without asking.
    ASSERT_TRUE(OpenSecretKey(ReadFile(Path("m.key")), {}, key));
    ASSERT_TRUE(SignFile(key, File(), File() + ".minisig", Comment()));
    std::string out;
    EXPECT_EQ(MinisignVerify(Path("m.pub"), &out), 0) << out;
    // minisign prints the trusted comment it verified. Finding it proves the comment went through
    // unchanged.
    EXPECT_NE(out.find(Comment()), std::string::npos) << out;

    // minisign's signature passes ours.
    fs::remove(File() + ".minisig");
    // Signed by minisign itself with the same key, in its default prehashed form.
    ASSERT_EQ(RunShell("minisign -S -W -s " + Quote(Path("m.key")) + " -m " + Quote(File()) +
                       " -t '" + Comment() + "' </dev/null >/dev/null 2>&1"),
              0);
    CVerified verified;
    const CSignStatus status =
        VerifySignedFile(File(), File() + ".minisig", KeysFrom(Path("m.pub")), kKindRelease,
                         "ZELUpDate.ini", &verified);
    EXPECT_TRUE(status) << status.message;
    // The key id reported by our check is the same id read from minisign's public key file.
    EXPECT_EQ(verified.key_id, KeyIdText(pub.id));

    // minisign's legacy (not prehashed) signature is refused.
    ASSERT_EQ(RunShell("minisign -S -l -W -s " + Quote(Path("m.key")) + " -m " + Quote(File()) +
                       " -t '" + Comment() + "' </dev/null >/dev/null 2>&1"),
              0);
    // A legacy signature counts as malformed, not as a bad signature, so it is refused before any
    // key is tried.
    EXPECT_EQ(VerifySignedFile(File(), File() + ".minisig", KeysFrom(Path("m.pub")), kKindRelease,
                               "ZELUpDate.ini")
                  .code,
              SignError::kMalformedSignature);

    // A file changed after signing fails minisign too: the check above is
    // not vacuous.
    ASSERT_TRUE(SignFile(key, File(), File() + ".minisig", Comment()));
    WriteFile(File(), "changed\n");
    // The signature made just before the edit no longer matches the file's bytes.
    EXPECT_NE(MinisignVerify(Path("m.pub")), 0);
}

// printf feeds the non-ASCII password twice, once to enter it and once to confirm it.
TEST_F(MinisignInterop, MinisignKeyWithPasswordOpensWithIt) {
    // minisign protects the key with its full scrypt cost (about 1 GiB, some
    // seconds), so a wrong password is tried on quicker keys elsewhere.
    ASSERT_EQ(RunShell("printf 'geheim 口令\\ngeheim 口令\\n' | minisign -G -p " +
                       Quote(Path("p.pub")) + " -s " + Quote(Path("p.key")) + " >/dev/null 2>&1"),
              0);
    const std::string text = ReadFile(Path("p.key"));
    EXPECT_TRUE(IsSecretKeyEncrypted(text));
    CSecretKey key;
    const CSignStatus opened = OpenSecretKey(
        text, [] { return std::optional<std::string>("geheim 口令"); }, key);
    ASSERT_TRUE(opened) << opened.message;
    ASSERT_TRUE(SignFile(key, File(), File() + ".minisig", Comment()));
    std::string out;
    EXPECT_EQ(MinisignVerify(Path("p.pub"), &out), 0) << out;
}

TEST_F(MinisignInterop, OurKeysWorkInMinisign) {
    // Without password, and with one (minisign reads the scrypt limits from
    // the key).
    const CSecretKey plain = GenerateKeyPair();
    ASSERT_TRUE(WriteKeyPair(plain, Path("a.pub").string(), Path("a.key").string(), std::nullopt));
    const CSecretKey locked = GenerateKeyPair();
    // This key is sealed with a password and the quick scrypt limits, so minisign has to take
    // those limits from the key file.
    ASSERT_TRUE(WriteKeyPair(locked, Path("b.pub").string(), Path("b.key").string(),
                             std::string("pw"), kQuickKdf));

    ASSERT_EQ(RunShell("minisign -S -W -s " + Quote(Path("a.key")) + " -m " + Quote(File()) +
                       " -t '" + Comment() + "' </dev/null >/dev/null 2>&1"),
              0);
    EXPECT_EQ(MinisignVerify(Path("a.pub")), 0);
    EXPECT_TRUE(VerifySignedFile(File(), File() + ".minisig", KeysFrom(Path("a.pub")), kKindRelease,
                                 "ZELUpDate.ini"));

    // The password reaches minisign on stdin.
    ASSERT_EQ(RunShell("printf 'pw\\n' | minisign -S -s " + Quote(Path("b.key")) + " -m " +
                       Quote(File()) + " -t '" + Comment() + "' >/dev/null 2>&1"),
              0);
    EXPECT_EQ(MinisignVerify(Path("b.pub")), 0);
    EXPECT_TRUE(VerifySignedFile(File(), File() + ".minisig", KeysFrom(Path("b.pub")), kKindRelease,
                                 "ZELUpDate.ini"));
    // Signed by b, so a's key alone does not accept it.
    EXPECT_EQ(VerifySignedFile(File(), File() + ".minisig", KeysFrom(Path("a.pub")), kKindRelease,
                               "ZELUpDate.ini")
                  .code,
              SignError::kUnknownKey);
    // -x sends any output to a separate file, so b's good signature next to the file stays
    // untouched. A wrong password makes minisign exit non-zero.
    EXPECT_NE(RunShell("printf 'wrong\\n' | minisign -S -s " + Quote(Path("b.key")) + " -m " +
                       Quote(File()) + " -x " + Quote(Path("x.minisig")) + " >/dev/null 2>&1"),
              0);
}

}  // namespace

// The signature library on its own: hashes, key and signature formats, the
// trusted comment, the trusted keys, and the tampering cases a checker must
// refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plinth/core/FileSystem.h"
#include "plinth/sign/Hash.h"
#include "plinth/sign/Minisign.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/TrustedKeys.h"
#include "plinth/sign/Verify.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using namespace zel::sign;
using zel_test::CScopedEnv;
using zel_test::CTempFolder;
using zel_test::FileModesEnforced;
using zel_test::ReadFile;
using zel_test::WriteFile;

namespace {

// A scrypt cost that keeps tests quick; minisign reads the limits from the
// key, so such keys are still minisign's.
constexpr CKdfLimits kQuickKdf{524288, 16777216};

TEST(SignHash, KnownAnswersAndPiecewiseInput) {
    CBlake2bHasher blake;
    // Feeding "a" and then "bc" must give the digest of "abc" fed at once, so the hasher keeps its
    // state between Update calls.
    blake.Update("a");
    blake.Update("bc");
    // A 64-byte digest, printed as 128 hex digits.
    EXPECT_EQ(ToHex(blake.Final()),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    CSha256Hasher sha;
    sha.Update("ab");
    sha.Update("c");
    const Sha256 abc = sha.Final();
    EXPECT_EQ(ToHex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // After Final the hasher starts over.
    sha.Update("abc");
    EXPECT_EQ(sha.Final(), abc);

    CTempFolder dir("zel-sign");
    WriteFile(dir.Root() / "abc", "abc");
    // The file holds the same three bytes, so hashing the file gives the same digest as hashing in
    // memory.
    EXPECT_EQ(Sha256OfFile((dir.Root() / "abc").generic_string()), abc);
    // A file that cannot be read gives an empty result, not the digest of nothing.
    EXPECT_FALSE(Sha256OfFile((dir.Root() / "missing").generic_string()));
    EXPECT_FALSE(Blake2bOfFile((dir.Root() / "missing").generic_string()));

    // Upper-case hex is accepted as well as the lower case that ToHex writes.
    EXPECT_EQ(Sha256FromHex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
              abc);
    // Exactly 64 hex digits are required: 63 digits, 65 digits, or a non-hex character at the
    // right length are each refused.
    EXPECT_FALSE(Sha256FromHex(ToHex(abc).substr(1)));
    EXPECT_FALSE(Sha256FromHex(ToHex(abc) + "0"));
    EXPECT_FALSE(Sha256FromHex(std::string(63, '0') + "g"));
}

TEST(SignKeys, PublicKeyTextRoundTripsAndShowsMinisignsId) {
    CPublicKey key;
    ASSERT_TRUE(
        ParsePublicKey("untrusted comment: minisign public key 4A705E17AB958B4E\n"
                       "RWROi5WrF15wSuLpdODj5Szx3dKEy+M3slrm5xdCJAJky29bRgkn7eQe\n",
                       key));
    // The id prints as minisign prints it in its comment.
    EXPECT_EQ(KeyIdText(key.id), "4A705E17AB958B4E");
    EXPECT_EQ(key.comment, "minisign public key 4A705E17AB958B4E");
    CPublicKey again;
    // FormatPublicKey's output parses back to the same id and key bytes.
    ASSERT_TRUE(ParsePublicKey(FormatPublicKey(key), again));
    EXPECT_EQ(again.id, key.id);
    EXPECT_EQ(again.key, key.key);

    // minisign writes an id with a zero top digit without the zero: ours
    // must read the same, or an operator comparing the two sees two keys.
    KeyId low{};
    // KeyIdText reads the id as a little-endian number, so byte 0 gives the lowest two digits.
    // Byte 0 = 0x4E with the rest zero prints "4E". Setting byte 6 = 0x0A gives 0A 00 00 00 00 00
    // 4E, and with the leading zero dropped that is "A00000000004E", 13 digits.
    low[0] = 0x4E;  // little-endian: the top byte stays 0
    EXPECT_EQ(KeyIdText(low), "4E");
    low[6] = 0x0A;
    EXPECT_EQ(KeyIdText(low), "A00000000004E");
    // A bare key line, with Windows line ends, is a key too.
    ASSERT_TRUE(
        ParsePublicKey("RWROi5WrF15wSuLpdODj5Szx3dKEy+M3slrm5xdCJAJky29bRgkn7eQe\r\n", again));
    EXPECT_EQ(again.key, key.key);
}

TEST(SignKeys, MalformedPublicKeysAreRefused) {
    const std::string good = "RWROi5WrF15wSuLpdODj5Szx3dKEy+M3slrm5xdCJAJky29bRgkn7eQe";
    // Each case is malformed in one way only, so the code it returns shows that this one defect
    // alone is enough to refuse the key.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"comment only", "untrusted comment: x\n"},
        {"one character short", good.substr(1)},
        {"one byte long", "RWROi5WrF15wSuLpdODj5Szx3dKEy+M3slrm5xdCJAJky29bRgkn7eQeAA=="},
        {"not base64", good.substr(0, 10) + "*" + good.substr(11)},
        {"legacy algorithm letters", "RUROi5WrF15wSuLpdODj5Szx3dKEy+M3slrm5xdCJAJky29bRgkn7eQe"},
        {"two keys where one is wanted", good + "\n" + good + "\n"},
        {"comment too long", "untrusted comment: " + std::string(1100, 'x') + "\n" + good},
    };
    for (const Case& c : cases) {
        CPublicKey key;
        const CSignStatus status = ParsePublicKey(c.text, key);
        // Every defect gets the same code, and each carries a message for the operator.
        EXPECT_EQ(status.code, SignError::kMalformedKey) << c.what;
        EXPECT_FALSE(status.message.empty()) << c.what;
    }
}

TEST(SignKeys, SecretKeyOpensOnlyWithItsPassword) {
    const CSecretKey key = GenerateKeyPair();
    // The same key is written twice, with no password and with one, so the two texts can be
    // compared as they open.
    const std::string plain = FormatSecretKey(key, std::nullopt);
    const std::string locked = FormatSecretKey(key, std::string("密码 pw"), kQuickKdf);
    EXPECT_FALSE(IsSecretKeyEncrypted(plain));
    EXPECT_TRUE(IsSecretKeyEncrypted(locked));

    // Counts the callback's calls. A key without a password must never ask for one.
    int asked = 0;
    CSecretKey opened;
    ASSERT_TRUE(OpenSecretKey(
        plain, [&] { return ++asked, std::optional<std::string>("unused"); }, opened));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(opened.key, key.key);
    EXPECT_EQ(opened.id, key.id);

    ASSERT_TRUE(OpenSecretKey(
        locked, [] { return std::optional<std::string>("密码 pw"); }, opened));
    EXPECT_EQ(opened.key, key.key);
    // A password differing only in the case of one letter is refused.
    EXPECT_EQ(OpenSecretKey(
                  locked, [] { return std::optional<std::string>("密码 pW"); }, opened)
                  .code,
              SignError::kWrongPassword);
    // A callback that gives no password is reported as a wrong password, not as a separate kind of
    // failure.
    EXPECT_EQ(OpenSecretKey(
                  locked, [] { return std::optional<std::string>(); }, opened)
                  .code,
              SignError::kWrongPassword);
    // Text far too short to hold a secret key is malformed.
    EXPECT_EQ(OpenSecretKey("untrusted comment: x\nRWQAAEIy\n", {}, opened).code,
              SignError::kMalformedKey);
    // A flipped bit in a key without password is found by its checksum.
    std::string broken = plain;
    // Skips the comment line. An offset of 100 lands inside the key line, and swapping 'A' with
    // 'B' there changes one base64 character.
    const std::size_t at = broken.find('\n') + 100;
    broken[at] = broken[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(OpenSecretKey(broken, {}, opened).code, SignError::kMalformedKey);
}

TEST(SignKeys, KeyPairFilesAreNewAndPrivate) {
    CTempFolder dir("zel-sign");
    const std::string pub = (dir.Root() / "k.pub").generic_string();
    const std::string sec = (dir.Root() / "k.key").generic_string();
    const CSecretKey key = GenerateKeyPair();
    ASSERT_TRUE(WriteKeyPair(key, pub, sec, std::nullopt));
    // Where the file system keeps Unix modes, the secret key must be readable and writable by its
    // owner alone, mode 0600.
    if (FileModesEnforced()) {
        EXPECT_EQ(fs::status(sec).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    CPublicKey pk;
    ASSERT_TRUE(ParsePublicKey(ReadFile(pub), pk));
    EXPECT_EQ(pk.key, key.PublicKey().key);
    // Never over an existing key.
    const std::string before = ReadFile(sec);
    // Writing a new pair over existing files fails with kFileError, and the old secret key keeps
    // its bytes.
    EXPECT_EQ(WriteKeyPair(GenerateKeyPair(), pub, sec, std::nullopt).code, SignError::kFileError);
    EXPECT_EQ(ReadFile(sec), before);
}

TEST(SignTrustedComment, RoundTripsAndRefusesWhatIsNotTheConvention) {
    // Only the file name is kept. A space becomes %20, and an empty until is written as "until="
    // with nothing after it.
    CTrustedComment c = PackageComment("/srv/cache/资料 1.pkg", "2024-01-01 00:00:00", "");
    // Shows the escaping: "50% = half\tdone" is written as 50%25%20%3D%20half%09done, so '%', ' ',
    // '=' and tab never clash with the separators.
    c.Set("note", "50% = half\tdone");
    const std::string text = FormatTrustedComment(c);
    EXPECT_EQ(text,
              "zhixingxia kind=package file=资料%201.pkg since=2024-01-01%2000:00:00 until= "
              "note=50%25%20%3D%20half%09done");
    const std::optional<CTrustedComment> back = ParseTrustedComment(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->product, "zhixingxia");
    // Parsing gives back the same fields in the same order, escapes undone.
    EXPECT_EQ(back->fields, c.fields);
    EXPECT_EQ(FormatTrustedComment(ReleaseComment("ZELUpDate.ini", "1.1")),
              "zhixingxia kind=release file=ZELUpDate.ini version=1.1");

    // Refused in turn: empty text; the product alone; kind or file missing; a repeated key; a
    // double or trailing blank; a cut or non-hex escape; a raw '='; a key in capitals; a word
    // without '='; and minisign's default comment.
    for (const char* bad : {
             "",
             "zhixingxia",
             "zhixingxia kind=release",
             "zhixingxia file=a",
             "zhixingxia kind=release file=a file=b",
             "zhixingxia kind=release  file=a",
             "zhixingxia kind=release file=a ",
             "zhixingxia kind=release file=a%2",
             "zhixingxia kind=release file=a%zz",
             "zhixingxia kind=release file=a=b",
             "zhixingxia Kind=release file=a",
             "zhixingxia kind=release file=a noequals",
             "timestamp:1797136414\tfile:f\thashed",
         }) {
        EXPECT_FALSE(ParseTrustedComment(bad)) << bad;
    }

    // CheckTrustedComment compares kind and file. A path is cut down to its file name before
    // comparing, and an empty file name skips the name check.
    struct Case {
        const char* comment;
        const char* kind;
        const char* file;
        bool ok;
    } cases[] = {
        {"zhixingxia kind=release file=ZELUpDate.ini version=1.1", "release", "ZELUpDate.ini",
         true},
        {"zhixingxia kind=release file=ZELUpDate.ini version=1.1", "release", "/u/ZELUpDate.ini",
         true},
        {"zhixingxia kind=release file=ZELUpDate.ini version=1.1", "release", "", true},
        {"zhixingxia kind=release file=ZELUpDate.ini version=1.1", "package", "ZELUpDate.ini",
         false},
        {"zhixingxia kind=release file=ZELUpDate.ini version=1.1", "release", "Other.ini", false},
        {"otherproduct kind=release file=ZELUpDate.ini version=1.1", "release", "ZELUpDate.ini",
         false},
        {"timestamp:1797136414\tfile:ZELUpDate.ini\thashed", "release", "ZELUpDate.ini", false},
    };
    for (const Case& k : cases) {
        const CSignStatus status = CheckTrustedComment(k.comment, k.kind, k.file);
        EXPECT_EQ(status.Ok(), k.ok) << k.comment << " / " << k.kind << " / " << k.file;
        if (!k.ok) {
            // Every refusal carries kWrongTrustedComment, whether the product, kind, name or form
            // is wrong.
            EXPECT_EQ(status.code, SignError::kWrongTrustedComment);
        }
    }
}

TEST(SignTrustedKeys, GatheredFromTheThreeSourcesInOrder) {
    CTempFolder dir("zel-sign");
    const CPublicKey a = GenerateKeyPair().PublicKey();
    const CPublicKey b = GenerateKeyPair().PublicKey();
    const CPublicKey c = GenerateKeyPair().PublicKey();
    CPublicKey b_again = GenerateKeyPair().PublicKey();
    b_again.id = b.id;  // the same id under another key: the first one stays
    // One file holds two keys, unlike ParsePublicKey, which wants exactly one.
    WriteFile(dir.Root() / "bin" / std::string(kTrustedKeysFileName),
              FormatPublicKey(b) + "\n" + FormatPublicKey(c));
    WriteFile(dir.Root() / "env.pub", FormatPublicKey(b_again));
    const std::string env = (dir.Root() / "env.pub").generic_string();

    // The sources are the key text given, the file in the program's folder, and the file named by
    // the variable, read in that order. So a comes first and the folder's b wins over the
    // variable's b_again.
    const CTrustedKeys keys =
        CTrustedKeys::Load(FormatPublicKey(a), (dir.Root() / "bin/").generic_string(), env.c_str());
    // The repeated id is dropped without being reported as a problem.
    EXPECT_TRUE(keys.Problems().empty());
    ASSERT_EQ(keys.Keys().size(), 3u);
    EXPECT_EQ(keys.IdsText(), KeyIdText(a.id) + ", " + KeyIdText(b.id) + ", " + KeyIdText(c.id));
    ASSERT_TRUE(keys.Find(b.id));
    // The key kept under b's id is b's own, not b_again's.
    EXPECT_EQ(keys.Find(b.id)->key, b.key);
    EXPECT_FALSE(keys.Find(GenerateKeyPair().id));

    // A missing folder file is no problem; a missing or malformed named file
    // is, and adds nothing, while the other sources still count.
    const CTrustedKeys none =
        CTrustedKeys::Load("", (dir.Root() / "nothing").generic_string(), nullptr);
    EXPECT_TRUE(none.Empty());
    EXPECT_TRUE(none.Problems().empty());
    const std::string missing = (dir.Root() / "missing.pub").generic_string();
    // A named file that is missing is reported with its path, while key a from the text still
    // loads.
    const CTrustedKeys lost = CTrustedKeys::Load(FormatPublicKey(a), "", missing.c_str());
    EXPECT_EQ(lost.Keys().size(), 1u);
    ASSERT_EQ(lost.Problems().size(), 1u);
    EXPECT_NE(lost.Problems()[0].find(missing), std::string::npos);
    // A good key followed by a line that is not a key makes the whole file refused.
    WriteFile(dir.Root() / "half.pub", FormatPublicKey(c) + "garbage\n");
    const std::string half = (dir.Root() / "half.pub").generic_string();
    const CTrustedKeys broken = CTrustedKeys::Load("", "", half.c_str());
    EXPECT_TRUE(broken.Empty());
    EXPECT_EQ(broken.Problems().size(), 1u);

    // The variable names a file in a folder whose name is Chinese: it is
    // read whole (on Windows the variable arrives as UTF-16).
    WriteFile(dir.Root() / PathFromUtf8("公钥 目录") / "可信.pub", FormatPublicKey(c));
    // Sets the variable for this scope only. It is undone when `named` goes out of scope.
    const CScopedEnv named(
        kTrustedKeysEnvironment,
        Utf8FromPath(dir.Root() / PathFromUtf8("公钥 目录") / "可信.pub").c_str());
    // An empty folder argument leaves the variable as the only source here.
    const CTrustedKeys from_env = CTrustedKeys::ForProgram("");
    EXPECT_TRUE(from_env.Problems().empty());
    EXPECT_TRUE(from_env.Find(c.id));
}

// A signed file and the ways it can be tampered with.
class SignTampering : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(File(), "payload of version 1.1\n");
        WriteFile(dir.Root() / "other.ini", "another file\n");
        // Every test starts from an honest signature: a release comment for this file, signed with
        // the fixture's key.
        ASSERT_TRUE(SignFile(key, File(), File() + ".minisig",
                             FormatTrustedComment(ReleaseComment(File(), "1.1"))));
        // Only this key is trusted, so a signature by any other key is an unknown key.
        ASSERT_TRUE(keys.AddText(FormatPublicKey(key.PublicKey()), "test"));
    }
    std::string File() const { return (dir.Root() / "ZELUpDate.ini").generic_string(); }
    // The expected name is the bare file name, while File() is the full path.
    CSignStatus Check() const {
        return VerifySignedFile(File(), File() + ".minisig", keys, kKindRelease, "ZELUpDate.ini");
    }

    CTempFolder dir{"zel-sign"};
    CSecretKey key = GenerateKeyPair();
    CTrustedKeys keys;
};

TEST_F(SignTampering, HonestFileIsAcceptedWithWhatItSays) {
    CVerified verified;
    ASSERT_TRUE(VerifySignedFile(File(), File() + ".minisig", keys, kKindRelease, "ZELUpDate.ini",
                                 &verified));
    // The caller learns which key signed, and what the trusted comment said.
    EXPECT_EQ(verified.key_id, KeyIdText(key.id));
    EXPECT_EQ(verified.comment.Get("version"), "1.1");
    // The same check from a hash taken elsewhere (while downloading).
    EXPECT_TRUE(VerifySignedHash(*Blake2bOfFile(File()), File() + ".minisig", keys, kKindRelease,
                                 "ZELUpDate.ini"));
}

TEST_F(SignTampering, EachTamperingIsRefusedWithItsReason) {
    const std::string signature = ReadFile(File() + ".minisig");
    const std::string payload = ReadFile(File());
    const std::string comment_line = "trusted comment: ";
    // The offset just past "trusted comment: ", used to cut the signature right after that marker.
    const std::size_t comment_at = signature.find(comment_line) + comment_line.size();

    CSecretKey stranger = GenerateKeyPair();
    const std::string other = (dir.Root() / "other.ini").generic_string();
    ASSERT_TRUE(SignFile(stranger, File(), other + ".stranger",
                         FormatTrustedComment(ReleaseComment(File(), "1.1"))));
    // The comment names ZELUpDate.ini, so the comment check passes. Only the signature over
    // other.ini's bytes fails, and the result is kBadSignature.
    ASSERT_TRUE(SignFile(key, other, other + ".minisig",
                         FormatTrustedComment(ReleaseComment(File(), "1.1"))));
    // The very same bytes, signed under another file's name.
    ASSERT_TRUE(SignFile(key, File(), other + ".renamed",
                         FormatTrustedComment(ReleaseComment("other.ini", "1.1"))));
    ASSERT_TRUE(SignFile(key, File(), other + ".package",
                         FormatTrustedComment(PackageComment(File(), "a", "b"))));

    std::string edited_comment = signature;
    // "version=1.1" is 11 characters, replaced by text of the same length, so only the global
    // signature over the comment can notice the edit.
    edited_comment.replace(signature.find("version=1.1"), 11, "version=9.9");
    std::string changed_byte = payload;
    // Flips the lowest bit of byte 3.
    changed_byte[3] ^= 1;
    std::string bad_global = signature;
    // Searching back from the second-to-last character skips the final newline. That finds the
    // newline before the last line, so +1 is the start of the global signature line and +5 is a
    // character inside it.
    const std::size_t last_line = signature.rfind('\n', signature.size() - 2) + 1;
    bad_global[last_line + 5] = bad_global[last_line + 5] == 'A' ? 'B' : 'A';

    struct Case {
        const char* what;
        std::string payload;
        std::string signature;
        SignError expected;
    } cases[] = {
        {"a byte of the file changed", changed_byte, signature, SignError::kBadSignature},
        {"a byte appended to the file", payload + "x", signature, SignError::kBadSignature},
        {"trusted comment edited", payload, edited_comment, SignError::kBadGlobalSignature},
        {"global signature changed", payload, bad_global, SignError::kBadGlobalSignature},
        {"empty signature file", payload, "", SignError::kMalformedSignature},
        {"signature cut after the comment", payload, signature.substr(0, comment_at),
         SignError::kMalformedSignature},
        {"signature cut in the global line", payload, signature.substr(0, signature.size() - 20),
         SignError::kMalformedSignature},
        {"signature cut in the first line", payload, signature.substr(0, 10),
         SignError::kMalformedSignature},
        {"garbage after the signature", payload, signature + "more\n",
         SignError::kMalformedSignature},
        {"signed by an unknown key", payload, ReadFile(other + ".stranger"),
         SignError::kUnknownKey},
        {"signature of another file replayed", payload, ReadFile(other + ".minisig"),
         SignError::kBadSignature},
        {"same bytes signed as another file", payload, ReadFile(other + ".renamed"),
         SignError::kWrongTrustedComment},
        {"same bytes signed as a package", payload, ReadFile(other + ".package"),
         SignError::kWrongTrustedComment},
    };
    // Both files are overwritten on every pass, so no case sees another case's files.
    for (const Case& c : cases) {
        WriteFile(File(), c.payload);
        WriteFile(File() + ".minisig", c.signature);
        const CSignStatus status = Check();
        EXPECT_EQ(status.code, c.expected) << c.what << ": " << status.message;
        EXPECT_FALSE(status.message.empty()) << c.what;
    }
    WriteFile(File(), payload);
    fs::remove(File() + ".minisig");
    // A missing signature file is reported like an empty one, as malformed.
    EXPECT_EQ(Check().code, SignError::kMalformedSignature) << "no signature file";
    // With no trusted key the result is kNoTrustedKey, even though the second argument names no
    // signature file. So that check comes before the file is read.
    EXPECT_EQ(VerifySignedFile(File(), signature, CTrustedKeys(), kKindRelease, "").code,
              SignError::kNoTrustedKey);
}

TEST_F(SignTampering, SignatureFileSizeLimit) {
    // Largest accepted file: the limit itself; one byte more is refused
    // before any parsing.
    const std::string signature = ReadFile(File() + ".minisig");
    // Trailing newlines are tolerated, unlike the trailing text refused above. Padding with them
    // reaches exactly kMaxSignatureFileBytes.
    const std::size_t pad = kMaxSignatureFileBytes - signature.size();
    CSignature parsed;
    EXPECT_TRUE(ParseSignature(signature + std::string(pad, '\n'), parsed));
    // At limit + 1 the file is refused as malformed, though its content is still a good signature.
    EXPECT_EQ(ParseSignature(signature + std::string(pad + 1, '\n'), parsed).code,
              SignError::kMalformedSignature);
}

}  // namespace

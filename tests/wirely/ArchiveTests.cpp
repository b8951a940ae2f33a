// The archive byte form and the protocol frames: values come back in order,
// and no byte sequence leads anywhere but a value or a CQelNetException.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wirely/QelArchive.h"
#include "wirely/QelProtocol.h"

namespace {

// Runs f and returns the code of the CQelNetException it throws, or -1 when f returns normally, so
// a call that should fail but succeeds never matches a real error code; exceptions of any other
// type are not caught and leave the test.
int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CQelNetException& e) {
        return e.GetCode();
    }
    return -1;
}

TEST(QelArchive, EveryTypeComesBackInOrderThroughTheByteForm) {
    // Built with an explicit length of 4 so the embedded NUL and the 0xff byte stay in the string,
    // which shows that text is carried by its length and not ended at the first NUL.
    const std::string binary("a\0b\xff", 4);
    const std::string chinese = "公务员考试";
    const std::string empty;
    const DWORD max_dword = 0xFFFFFFFFu;
    CQelArchive out(1);
    // Eight values, so the count of 8 below shows that each insertion, pointer forms included,
    // adds exactly one value.
    out << short(-32768) << 7 << -1.25e300 << &max_dword << &chinese << &empty << &binary
        << std::numeric_limits<double>::infinity();

    // GetBytes followed by FromBytes sends the values through the full byte form, not through a
    // copy of the archive in memory.
    CQelArchive in = CQelArchive::FromBytes(out.GetBytes());
    EXPECT_EQ(in.GetCount(), 8u);
    short s = 0;
    int i = 0;
    double d = 0;
    DWORD w = 0;
    // t1 and t2 start non-empty so the checks below show that a read replaces the target; t2 must
    // end up empty, not keep "x".
    std::string t1 = "x", t2 = "x", t3;
    double inf = 0;
    in >> s >> i >> d >> &w >> &t1 >> &t2 >> &t3 >> inf;
    EXPECT_EQ(s, -32768);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(d, -1.25e300);
    EXPECT_EQ(w, max_dword);
    EXPECT_EQ(t1, chinese);
    EXPECT_EQ(t2, "");
    EXPECT_EQ(t3, binary);
    EXPECT_TRUE(std::isinf(inf));
    EXPECT_TRUE(in.AtEnd());
}

TEST(QelArchive, ReadingPastTheEndOrAnotherTypeThrowsAndConsumesNothing) {
    CQelArchive a(1);
    a << short(7) << 2.5;
    int wrong = 0;
    // Values are typed: an int read where a short is stored is refused, not widened, and so is a
    // text read.
    EXPECT_EQ(CodeOf([&] { a >> wrong; }), QEL_ERR_TYPE);
    std::string text;
    EXPECT_EQ(CodeOf([&] { a >> &text; }), QEL_ERR_TYPE);
    short s = 0;
    double d = 0;
    a >> s >> d;  // the failed reads took nothing
    EXPECT_EQ(s, 7);
    EXPECT_EQ(d, 2.5);
    // Once both values are read, every further read fails with underflow whatever its type, and
    // Rewind starts reading again from the first value.
    EXPECT_EQ(CodeOf([&] { a >> d; }), QEL_ERR_UNDERFLOW);
    EXPECT_EQ(CodeOf([&] { a >> &text; }), QEL_ERR_UNDERFLOW);
    a.Rewind();
    a >> s;
    EXPECT_EQ(s, 7);
}

TEST(QelArchive, NullPointersAreRefusedNotFollowed) {
    CQelArchive a(1);
    EXPECT_EQ(CodeOf([&] { a << static_cast<const DWORD*>(nullptr); }), QEL_ERR_GENERAL);
    EXPECT_EQ(CodeOf([&] { a << static_cast<const std::string*>(nullptr); }), QEL_ERR_GENERAL);
    a << 1;
    EXPECT_EQ(CodeOf([&] { a >> static_cast<DWORD*>(nullptr); }), QEL_ERR_GENERAL);
}

TEST(QelArchive, MalformedBytesAreRejectedWithACode) {
    // The cases change single bytes of this header: the first byte for the magic and the third for
    // the format version, and they expect different codes for each.
    const std::string header("QA\x01\x01", 4);
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"empty", "", QEL_ERR_MALFORMED},
        {"wrong magic", std::string("XA\x01\x01", 4), QEL_ERR_MALFORMED},
        {"unknown format version", std::string("QA\x09\x01", 4), QEL_ERR_PROTOCOL},
        {"unknown tag", header + std::string("\x09", 1), QEL_ERR_MALFORMED},
        {"tag zero", header + std::string("\x00", 1), QEL_ERR_MALFORMED},
        {"short cut", header + std::string("\x01\x07", 2), QEL_ERR_MALFORMED},
        {"double cut", header + std::string("\x04\x00\x00\x00", 4), QEL_ERR_MALFORMED},
        {"text length cut", header + std::string("\x05\x02\x00", 3), QEL_ERR_MALFORMED},
        {"text longer than the bytes",
         header + std::string("\x05\xff\xff\xff\xff"
                              "ab",
                              7),
         QEL_ERR_MALFORMED},
        {"over the size limit", header + std::string(wirely::kMaxArchiveBytes, '\x01'),
         QEL_ERR_TOO_LARGE},
    };
    // Each byte string is parsed on its own; only the exception code counts, and a parse that
    // succeeds gives -1 and fails the check.
    for (const auto& c : cases) {
        EXPECT_EQ(CodeOf([&] { CQelArchive::FromBytes(c.bytes); }), c.code) << c.what;
    }
    // Only a header: a valid, empty archive.
    EXPECT_EQ(CQelArchive::FromBytes(header).GetCount(), 0u);
}

TEST(QelArchive, WritingBeyondTheLimitsThrows) {
    CQelArchive a(1);
    const std::string big(wirely::kMaxArchiveBytes, 'x');
    EXPECT_EQ(CodeOf([&] { a << &big; }), QEL_ERR_TOO_LARGE);
    CQelArchive many(1);
    // Exactly kMaxArchiveValues writes succeed and the next one throws, so the count limit
    // includes its last value.
    for (size_t i = 0; i < wirely::kMaxArchiveValues; ++i) {
        many << short(1);
    }
    EXPECT_EQ(CodeOf([&] { many << short(1); }), QEL_ERR_TOO_LARGE);
}

TEST(QelArchive, AnArchiveAtTheLimitsIsReadBackAndOneMoreIsRefused) {
    // The most values the writer produces.
    CQelArchive many(1);
    for (size_t i = 0; i < wirely::kMaxArchiveValues; ++i) {
        many << short(static_cast<short>(i));
    }
    CQelArchive back = CQelArchive::FromBytes(many.GetBytes());
    EXPECT_EQ(back.GetCount(), wirely::kMaxArchiveValues);
    short last = 0;
    for (size_t i = 0; i < wirely::kMaxArchiveValues; ++i) {
        back >> last;
    }
    EXPECT_EQ(last, static_cast<short>(wirely::kMaxArchiveValues - 1));
    // Appends one more complete short (a tag byte and two value bytes) to an archive already at
    // the count limit; the reader refuses it with TOO_LARGE, as the writer did.
    const std::string one_more = many.GetBytes() + std::string("\x01\x07\x00", 3);
    EXPECT_EQ(CodeOf([&] { CQelArchive::FromBytes(one_more); }), QEL_ERR_TOO_LARGE);

    // The largest text the writer takes fills the archive to its byte limit.
    CQelArchive full(1);
    // Worked size: 4 header bytes, 1 tag byte, 4 length bytes and then the text, so a text of
    // kMaxArchiveBytes - 9 bytes makes the archive exactly kMaxArchiveBytes long, as the assertion
    // two lines down checks.
    const std::string text(wirely::kMaxArchiveBytes - 4 - 1 - 4, 't');
    full << &text;
    ASSERT_EQ(full.GetBytes().size(), wirely::kMaxArchiveBytes);
    std::string read;
    CQelArchive::FromBytes(full.GetBytes()) >> &read;
    EXPECT_EQ(read.size(), text.size());
    CQelArchive over(1);
    const std::string longer = text + "t";
    // One byte more than the largest accepted text puts the archive one byte over the limit, and
    // the writer refuses it.
    EXPECT_EQ(CodeOf([&] { over << &longer; }), QEL_ERR_TOO_LARGE);
}

TEST(QelProtocol, CallRequestRoundTripsAndRejectsBadFrames) {
    CQelArchive args(1);
    const std::string text = "参数";
    args << short(7) << &text;
    // The assertions below read these back as id 42, caller 3 and param2 9.
    CQelCommand command(42, "UpdateDataService", "Echo_Callee", args, 3, 0, 9);
    CQelCommand parsed = wirely::ParseCallRequest(wirely::EncodeCallRequest(command));
    EXPECT_EQ(parsed.GetId(), 42);
    EXPECT_EQ(parsed.GetServiceName(), "UpdateDataService");
    EXPECT_EQ(parsed.GetMethodName(), "Echo_Callee");
    EXPECT_EQ(parsed.GetCaller(), 3);
    EXPECT_EQ(parsed.GetParam2(), 9);
    // Arguments are compared byte for byte, so the nested archive must come back unchanged.
    EXPECT_EQ(parsed.GetArgArchive().GetBytes(), args.GetBytes());

    // A frame with an extra value, another protocol version, a long name,
    // and nested arguments that are no archive.
    CQelArchive trailing = CQelArchive::FromBytes(wirely::EncodeCallRequest(command));
    trailing << 1;
    EXPECT_EQ(CodeOf([&] { wirely::ParseCallRequest(trailing.GetBytes()); }), QEL_ERR_MALFORMED);

    // A frame whose first value is 2 instead of kProtocolVersion is reported as a protocol error,
    // not as malformed.
    CQelArchive v2(1);
    v2 << 2;
    EXPECT_EQ(CodeOf([&] { wirely::ParseCallRequest(v2.GetBytes()); }), QEL_ERR_PROTOCOL);

    // The encoder accepts a 300-character service name, but the parser rejects it as too large, so
    // this name limit is enforced when reading.
    CQelCommand long_name(1, std::string(300, 's'), "m", args, 1, 0, 0);
    EXPECT_EQ(CodeOf([&] { wirely::ParseCallRequest(wirely::EncodeCallRequest(long_name)); }),
              QEL_ERR_TOO_LARGE);

    // Writes the fields in the order a call frame uses: version, id, service, method and three
    // ints. A text then stands where the argument archive belongs, and because its bytes are not
    // an archive the whole frame fails as malformed.
    CQelArchive bad_nested(1);
    bad_nested << wirely::kProtocolVersion << 1;
    bad_nested.WriteString("S").WriteString("M");
    bad_nested << 1 << 0 << 0;
    bad_nested.WriteString("not an archive");
    EXPECT_EQ(CodeOf([&] { wirely::ParseCallRequest(bad_nested.GetBytes()); }), QEL_ERR_MALFORMED);
}

}  // namespace

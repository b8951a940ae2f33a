// The connection loop's reading of a request head against httplib's, on
// arbitrary bytes: whenever the loop takes a head as a request, httplib
// reads that request to the same byte (head and body), so that the loop
// hands a worker exactly one whole request; taking out the "Expect" lines
// leaves a head that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/support/HttpReplay.h"
#include "wirely/HttpHead.h"

namespace {

size_t MaxBody(std::string_view path) {
    return path == "/echo" ? 64 : 0;
}

wirely::CBodyVerdict Judge(const wirely::CRequestHead& head) {
    return wirely::JudgeBody(head.method, MaxBody(head.path),
                             [&head](std::string_view name) { return head.Header(name); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zel_test::CJudgedHttp http(MaxBody);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t end = wirely::FindHeadEnd(bytes);
    if (end == std::string::npos) {
        return 0;
    }
    wirely::CRequestHead head;
    if (!wirely::ParseRequestHead(std::string_view(bytes).substr(0, end), head)) {
        return 0;  // the loop ends such a connection after httplib's answer
    }
    const wirely::CBodyVerdict verdict = Judge(head);
    bytes.resize(end + verdict.length, 'b');
    if (http.Taken(bytes + "GET / HTTP/1.1\r\n\r\n") != end + verdict.length) {
        std::abort();
    }
    if (verdict.refusal == 0) {
        std::string without = bytes;
        const size_t new_end = wirely::RemoveExpectLines(without, head, end);
        wirely::CRequestHead again;
        if (wirely::FindHeadEnd(without) != new_end ||
            !wirely::ParseRequestHead(std::string_view(without).substr(0, new_end), again) ||
            again.Header("Expect") || again.method != head.method || again.path != head.path ||
            Judge(again).length != verdict.length) {
            std::abort();
        }
    }
    return 0;
}

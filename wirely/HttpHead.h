#pragma once
// A request's head as the connection loop reads it before a worker takes
// the request: where the head ends, what it says about the body, and which
// bodies are refused from the head alone. The rules follow the way the
// HTTP layer (cpp-httplib) reads the same bytes afterwards, so that the
// loop waits for exactly the body the layer then reads.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wirely {

// The offset just past the blank line that ends the head in the bytes
// received so far, or npos while it is incomplete. Lines end at "\n"; the
// head ends at the first line that is only "\r\n". `from` is where the
// search may start (bytes before it were searched already).
size_t FindHeadEnd(std::string_view bytes, size_t from = 0);

// One header line of a head: its name as sent, its value trimmed and
// percent-decoded, and where the line lies in the head.
struct CHeadField {
    std::string name;
    std::string value;
    size_t begin = 0;
    size_t end = 0;
};

struct CRequestHead {
    std::string method;
    std::string path;  // percent-decoded, without the query
    std::vector<CHeadField> fields;

    // The first value of the header, the name compared without case.
    std::optional<std::string> Header(std::string_view name) const;
};

// Parses a complete head (request line, header lines, blank line). False
// when the HTTP layer would refuse the head itself (400 or 414) and read no
// body after it.
bool ParseRequestHead(std::string_view head, CRequestHead& out);

// Removes the "Expect" lines of the head at the front of `bytes`, which
// ends at `head_end`; returns where the head ends now.
size_t RemoveExpectLines(std::string& bytes, const CRequestHead& head, size_t head_end);

// What becomes of a request's body.
struct CBodyVerdict {
    // 0: the body of `length` bytes (maybe none) is read; otherwise the
    // request is answered with this status before any of its body is read.
    int refusal = 0;
    const char* reason = "";
    size_t length = 0;
};

// The verdict on a request's body from its method and headers, the largest
// body its endpoint takes given. A body needs a Content-Length within the
// limit, without a transfer or content encoding.
CBodyVerdict JudgeBody(std::string_view method, size_t max_body,
                       const std::function<std::optional<std::string>(std::string_view)>& header);

}  // namespace wirely

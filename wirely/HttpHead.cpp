/*
 * Reads a request head the way the HTTP layer will read it later. FindHeadEnd finds the blank line
 * in the bytes received so far. ParseRequestHead splits the complete head into the method, the
 * decoded path and the header fields with their byte ranges. JudgeBody decides from those headers
 * whether a body follows and how long it is. RemoveExpectLines uses the recorded ranges to cut
 * Expect lines out of the buffered bytes; the functions keep no state between calls.
 */
#include "wirely/HttpHead.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>

namespace wirely {

namespace {

// The longest request line and header line the HTTP layer takes.
constexpr size_t kMaxLine = 8192;

bool SpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Compares names byte for byte without ASCII case; names of different length never match, so
// "Expect" does not match "Expect-CT".
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The parts of `text` between the separator, each trimmed of spaces and
// tabs, empty parts left out.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t begin = 0;
    // The loop runs one step past the end (i == size), so the last part, which has no separator
    // after it, is closed too; "a, ,b" split at ',' gives "a" and "b".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            std::string_view part = text.substr(begin, i - begin);
            while (!part.empty() && SpaceOrTab(part.front())) {
                part.remove_prefix(1);
            }
            while (!part.empty() && SpaceOrTab(part.back())) {
                part.remove_suffix(1);
            }
            if (!part.empty()) {
                parts.push_back(part);
            }
            begin = i + 1;
        }
    }
    return parts;
}

// Only a line of exactly three parts passes, and runs of spaces collapse because Split drops empty
// parts; "GET /a%20b?x=1 HTTP/1.1" gives method GET and path "/a b".
bool ParseRequestLine(std::string_view line, CRequestHead& out) {
    static constexpr std::array<std::string_view, 10> kMethods = {
        "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    if (line.find('\0') != std::string_view::npos) {
        return false;  // the HTTP layer reads the line as a C string
    }
    const std::vector<std::string_view> parts = Split(line, ' ');
    if (parts.size() != 3 ||
        std::find(kMethods.begin(), kMethods.end(), parts[0]) == kMethods.end() ||
        (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
        return false;
    }
    // A fragment is no part of the target.
    const std::vector<std::string_view> target = Split(parts[1].substr(0, parts[1].find('#')), '?');
    // After empty parts are dropped, the target may hold a path and at most one query; any further
    // '?'-separated part fails the line.
    if (target.size() > 2) {
        return false;
    }
    out.method = std::string(parts[0]);
    // The path stays empty when nothing remains of the target, as with "?" alone.
    out.path =
        target.empty() ? std::string() : httplib::detail::decode_url(std::string(target[0]), false);
    return true;
}

}  // namespace

// Searching for "\n\r\n" finds a line of only CR LF that follows any line end, and the result
// points just past it; a caller resuming at `from` must not skip the '\n' before that "\r\n".
size_t FindHeadEnd(std::string_view bytes, size_t from) {
    const size_t at = bytes.find("\n\r\n", from);
    return at == std::string_view::npos ? at : at + 3;
}

std::optional<std::string> CRequestHead::Header(std::string_view name) const {
    for (const auto& field : fields) {
        if (SameName(field.name, name)) {
            return field.value;
        }
    }
    return std::nullopt;
}

bool ParseRequestHead(std::string_view head, CRequestHead& out) {
    // Resetting first means a false return can leave fields of this head, never those of an
    // earlier one.
    out = CRequestHead{};
    size_t line_end = head.find('\n');
    // The request line, CR LF included, may be at most kMaxLine bytes and must end in CR LF.
    if (line_end == std::string_view::npos || line_end + 1 > kMaxLine ||
        !(line_end > 0 && head[line_end - 1] == '\r') ||
        !ParseRequestLine(head.substr(0, line_end - 1), out)) {
        return false;
    }
    // Each pass reads the line starting at `begin`; running out of bytes before the blank line
    // ends in the false at the bottom.
    for (size_t begin = line_end + 1; begin < head.size(); begin = line_end + 1) {
        line_end = head.find('\n', begin);
        if (line_end == std::string_view::npos) {
            return false;
        }
        if (!(line_end > begin && head[line_end - 1] == '\r')) {
            continue;  // a line without CR LF is passed over
        }
        if (line_end + 1 - begin == 2) {
            return true;  // the blank line
        }
        if (line_end + 1 - begin > kMaxLine) {
            return false;
        }
        std::string_view line = head.substr(begin, line_end - 1 - begin);
        while (!line.empty() && SpaceOrTab(line.back())) {
            line.remove_suffix(1);
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && SpaceOrTab(value.front())) {
            value.remove_prefix(1);
        }
        if (value.empty()) {
            continue;  // a header without a value counts as absent
        }
        // The HTTP layer hands a value out as a C string: it ends at a NUL.
        std::string decoded = httplib::detail::decode_url(std::string(value), false);
        // Cutting at strlen keeps only the bytes before the first NUL, so "a%00b" becomes "a".
        decoded.resize(std::strlen(decoded.c_str()));
        // begin and line_end + 1 span the whole line with its CR LF, which RemoveExpectLines
        // erases as one piece.
        out.fields.push_back(CHeadField{std::string(line.substr(0, colon)), std::move(decoded),
                                        begin, line_end + 1});
    }
    return false;
}

size_t RemoveExpectLines(std::string& bytes, const CRequestHead& head, size_t head_end) {
    // Going from the last field to the first keeps the offsets of the lines not yet erased valid,
    // since each erase shifts only later bytes; head_end 100 with one 18-byte Expect line returns
    // 82.
    for (auto it = head.fields.rbegin(); it != head.fields.rend(); ++it) {
        if (SameName(it->name, "Expect")) {
            bytes.erase(it->begin, it->end - it->begin);
            head_end -= it->end - it->begin;
        }
    }
    return head_end;
}

CBodyVerdict JudgeBody(std::string_view method, size_t max_body,
                       const std::function<std::optional<std::string>(std::string_view)>& header) {
    if (method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE" &&
        method != "PRI") {
        return {};  // the HTTP layer reads no body for these
    }
    // A Transfer-Encoding of any value, or no Content-Length, gets 411.
    if (header("Transfer-Encoding") || !header("Content-Length")) {
        return {411, "a request body needs a Content-Length\n", 0};
    }
    if (const auto encoding = header("Content-Encoding"); encoding && *encoding != "identity") {
        return {415, "encoded request bodies are not taken\n", 0};
    }
    const std::string text = *header("Content-Length");
    if (text.empty()) {
        return {400, "bad Content-Length\n", 0};
    }
    size_t length = 0;
    // Only digits are taken, with no sign or spaces; the test keeps length * 10 + digit within
    // size_t, so "512" builds 5, 51, 512, and a value past SIZE_MAX gets 400.
    for (char c : text) {
        const auto digit = static_cast<size_t>(c - '0');
        if (c < '0' || c > '9' || length > (std::numeric_limits<size_t>::max() - digit) / 10) {
            return {400, "bad Content-Length\n", 0};
        }
        length = length * 10 + digit;
    }
    // A length equal to max_body is taken, so max_body 0 still lets "Content-Length: 0" through.
    if (length > max_body) {
        return {413, "request body too large\n", 0};
    }
    return {0, "", length};
}

}  // namespace wirely

/*
 * Encodes typed values into one byte string and reads them back in the order written. The byte
 * form opens with a four-byte header (two magic bytes, the format version, the mode), then each
 * value as a one-byte tag and its payload; a string carries a 32-bit length before its bytes.
 * Writers pass BeginValue, which enforces the byte and value limits before anything is appended,
 * and FromBytes checks a received buffer against the same rules, so Expect can trust each payload
 * it steps over. m_read_pos and m_read_count track the reader apart from the writer, and Rewind
 * puts them back at the first value.
 */
#include "wirely/QelArchive.h"

#include <bit>
#include <cstring>

namespace {
using wirely::ValueTag;

constexpr char kMagic0 = 'Q';
constexpr char kMagic1 = 'A';
constexpr uint8_t kFormatVersion = 1;
constexpr size_t kHeaderBytes = 4;

// Append and Load copy native bytes, so this assertion is what makes the stored form
// little-endian.
static_assert(std::endian::native == std::endian::little, "the byte form is little-endian");

// The fixed bytes after a tag; for String only the length prefix, whose value then gives the
// text's size.
size_t PayloadSize(ValueTag tag) {
    switch (tag) {
        case ValueTag::Short:
            return 2;
        case ValueTag::Int:
        case ValueTag::Dword:
            return 4;
        case ValueTag::Double:
            return 8;
        case ValueTag::String:
            return 4;  // the length; the bytes follow
    }
    return 0;
}

const char* TagName(ValueTag tag) {
    switch (tag) {
        case ValueTag::Short:
            return "short";
        case ValueTag::Int:
            return "int";
        case ValueTag::Dword:
            return "DWORD";
        case ValueTag::Double:
            return "double";
        case ValueTag::String:
            return "string";
    }
    return "unknown";
}

// memcpy instead of a pointer cast lets values sit at any offset in the string without alignment
// rules.
template <class T>
void Append(std::string& out, const T& value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.append(raw, sizeof(T));
}

template <class T>
T Load(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}
}  // namespace

// The header is written at once, so even an empty archive is a valid byte form; m_read_pos skips
// it so the first read lands on the first tag.
CQelArchive::CQelArchive(int mode) : m_mode(mode) {
    m_bytes.reserve(64);
    m_bytes.push_back(kMagic0);
    m_bytes.push_back(kMagic1);
    m_bytes.push_back(static_cast<char>(kFormatVersion));
    m_bytes.push_back(static_cast<char>(static_cast<uint8_t>(mode)));
    m_read_pos = kHeaderBytes;
}

CQelArchive CQelArchive::FromBytes(std::string_view bytes) {
    if (bytes.size() > wirely::kMaxArchiveBytes) {
        throw CQelNetException(QEL_ERR_TOO_LARGE, "archive larger than the limit");
    }
    if (bytes.size() < kHeaderBytes || bytes[0] != kMagic0 || bytes[1] != kMagic1) {
        throw CQelNetException(QEL_ERR_MALFORMED, "not an archive");
    }
    if (static_cast<uint8_t>(bytes[2]) != kFormatVersion) {
        throw CQelNetException(QEL_ERR_PROTOCOL, "unknown archive format version");
    }
    // The mode byte is taken as it comes; the header this constructor writes is replaced by the
    // input bytes once they have all passed.
    CQelArchive archive(static_cast<uint8_t>(bytes[3]));
    size_t pos = kHeaderBytes;
    size_t count = 0;
    // Walks the values once, only to check them; an Int at pos 4 needs a tag byte and 4 payload
    // bytes and leaves pos at 9.
    while (pos < bytes.size()) {
        auto tag = static_cast<ValueTag>(static_cast<uint8_t>(bytes[pos]));
        // Tags outside 1..5 are refused, which relies on the enum values being contiguous.
        if (tag < ValueTag::Short || tag > ValueTag::String) {
            throw CQelNetException(QEL_ERR_MALFORMED, "unknown value tag");
        }
        ++pos;
        size_t payload = PayloadSize(tag);
        // pos is at most bytes.size() here, so the subtraction cannot wrap.
        if (bytes.size() - pos < payload) {
            throw CQelNetException(QEL_ERR_MALFORMED, "value cut short");
        }
        if (tag == ValueTag::String) {
            uint32_t length = Load<uint32_t>(bytes.data() + pos);
            pos += 4;
            if (bytes.size() - pos < length) {
                throw CQelNetException(QEL_ERR_MALFORMED, "text cut short");
            }
            pos += length;
        } else {
            pos += payload;
        }
        // The 65537th value throws, matching the limit BeginValue keeps for writers.
        if (++count > wirely::kMaxArchiveValues) {
            throw CQelNetException(QEL_ERR_TOO_LARGE, "too many values");
        }
    }
    // The bytes are copied only after the whole input has passed, so a throw leaves no half-built
    // archive.
    archive.m_bytes.assign(bytes.data(), bytes.size());
    archive.m_count = count;
    return archive;
}

void CQelArchive::BeginValue(ValueTag tag, size_t payload) {
    // Checked before the tag is pushed, so a refused value leaves the archive as it was; the
    // caller appends the payload right after. Writing int 7 then "hi" gives 4 + 5 + 7 = 16 bytes
    // and a count of 2.
    if (m_count >= wirely::kMaxArchiveValues ||
        m_bytes.size() + 1 + payload > wirely::kMaxArchiveBytes) {
        throw CQelNetException(QEL_ERR_TOO_LARGE, "archive limit reached");
    }
    m_bytes.push_back(static_cast<char>(tag));
    ++m_count;
}

CQelArchive& CQelArchive::operator<<(const short& value) {
    BeginValue(ValueTag::Short, 2);
    Append(m_bytes, static_cast<int16_t>(value));
    return *this;
}

CQelArchive& CQelArchive::operator<<(const int& value) {
    BeginValue(ValueTag::Int, 4);
    Append(m_bytes, static_cast<int32_t>(value));
    return *this;
}

CQelArchive& CQelArchive::operator<<(const double& value) {
    BeginValue(ValueTag::Double, 8);
    Append(m_bytes, value);
    return *this;
}

CQelArchive& CQelArchive::operator<<(const DWORD* value) {
    if (value == nullptr) {
        throw CQelNetException(QEL_ERR_GENERAL, "null DWORD pointer written");
    }
    BeginValue(ValueTag::Dword, 4);
    Append(m_bytes, static_cast<uint32_t>(*value));
    return *this;
}

CQelArchive& CQelArchive::operator<<(const std::string* value) {
    if (value == nullptr) {
        throw CQelNetException(QEL_ERR_GENERAL, "null text pointer written");
    }
    return WriteString(*value);
}

CQelArchive& CQelArchive::WriteString(std::string_view value) {
    // Checking the size first keeps 4 + size from overflowing and makes the uint32 length below
    // hold the size exactly.
    if (value.size() > wirely::kMaxArchiveBytes) {
        throw CQelNetException(QEL_ERR_TOO_LARGE, "text larger than the limit");
    }
    BeginValue(ValueTag::String, 4 + value.size());
    Append(m_bytes, static_cast<uint32_t>(value.size()));
    m_bytes.append(value);
    return *this;
}

const char* CQelArchive::Expect(ValueTag tag, size_t payload) {
    // Both the value count and the byte position mark the end; either one reached makes the read
    // an underflow.
    if (m_read_count >= m_count || m_read_pos >= m_bytes.size()) {
        throw CQelNetException(QEL_ERR_UNDERFLOW,
                               std::string("read of a ") + TagName(tag) + " past the end");
    }
    auto found = static_cast<ValueTag>(static_cast<uint8_t>(m_bytes[m_read_pos]));
    // A wrong tag throws before anything moves, so the read position still points at that value.
    if (found != tag) {
        throw CQelNetException(QEL_ERR_TYPE, std::string("read of a ") + TagName(tag) +
                                                 " where a " + TagName(found) + " was written");
    }
    // Every value was checked when it was written or decoded; the payload is there.
    const char* p = m_bytes.data() + m_read_pos + 1;
    m_read_pos += 1 + payload;
    ++m_read_count;
    return p;
}

CQelArchive& CQelArchive::operator>>(short& value) {
    value = Load<int16_t>(Expect(ValueTag::Short, 2));
    return *this;
}

CQelArchive& CQelArchive::operator>>(int& value) {
    value = Load<int32_t>(Expect(ValueTag::Int, 4));
    return *this;
}

CQelArchive& CQelArchive::operator>>(double& value) {
    value = Load<double>(Expect(ValueTag::Double, 8));
    return *this;
}

CQelArchive& CQelArchive::operator>>(DWORD* value) {
    if (value == nullptr) {
        throw CQelNetException(QEL_ERR_GENERAL, "null DWORD pointer read into");
    }
    *value = Load<uint32_t>(Expect(ValueTag::Dword, 4));
    return *this;
}

CQelArchive& CQelArchive::operator>>(std::string* value) {
    if (value == nullptr) {
        throw CQelNetException(QEL_ERR_GENERAL, "null text pointer read into");
    }
    // Peek at the length before consuming the value.
    if (m_read_count < m_count && m_read_pos + 5 <= m_bytes.size() &&
        static_cast<ValueTag>(static_cast<uint8_t>(m_bytes[m_read_pos])) == ValueTag::String) {
        // Loading the length first lets Expect skip the whole payload, 4 + length, in one step;
        // reading "hi" moves m_read_pos by 1 + 4 + 2 = 7.
        uint32_t length = Load<uint32_t>(m_bytes.data() + m_read_pos + 1);
        const char* p = Expect(ValueTag::String, 4 + static_cast<size_t>(length));
        value->assign(p + 4, length);
        return *this;
    }
    Expect(ValueTag::String, 4);  // throws with the right message
    return *this;
}

// Only the reader goes back; the bytes and m_count stay, and writing may go on, since writes only
// append.
void CQelArchive::Rewind() {
    m_read_pos = kHeaderBytes;
    m_read_count = 0;
}

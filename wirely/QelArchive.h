#pragma once
// A typed value stream. Values are read back in the order in which they were
// written; reading past the end or a value of another type throws
// CQelNetException. The byte form is described in wirely/PROTOCOL.md.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wirely/QelNetException.h"

// The 32-bit unsigned value of the remote calls. Where the system declares
// DWORD itself (Windows: an unsigned long of 32 bits) this is the same
// type, so that both declarations agree in a file that sees both.
#if defined(_WIN32)
typedef unsigned long DWORD;
#else
using DWORD = uint32_t;
#endif
static_assert(sizeof(DWORD) == 4);

namespace wirely {
// Size limits of the wire format.
inline constexpr size_t kMaxArchiveBytes = 16u * 1024u * 1024u;
inline constexpr size_t kMaxArchiveValues = 65536;

enum class ValueTag : uint8_t { Short = 1, Int = 2, Dword = 3, Double = 4, String = 5 };
}  // namespace wirely

class CQelArchive {
public:
    // Mode 1 is the only mode: a typed, length-checked value stream.
    explicit CQelArchive(int mode = 1);

    // Decodes and checks the whole byte form at once; throws
    // CQelNetException (QEL_ERR_MALFORMED, QEL_ERR_TOO_LARGE) on bad input.
    static CQelArchive FromBytes(std::string_view bytes);
    // The byte form of everything written so far.
    const std::string& GetBytes() const { return m_bytes; }

    CQelArchive& operator<<(const short& value);
    CQelArchive& operator<<(const int& value);
    CQelArchive& operator<<(const double& value);
    // Pointer forms write the value pointed to.
    CQelArchive& operator<<(const DWORD* value);
    CQelArchive& operator<<(const std::string* value);
    CQelArchive& WriteString(std::string_view value);

    CQelArchive& operator>>(short& value);
    CQelArchive& operator>>(int& value);
    CQelArchive& operator>>(double& value);
    // Pointer forms read into the variable pointed to.
    CQelArchive& operator>>(DWORD* value);
    CQelArchive& operator>>(std::string* value);

    int GetMode() const { return m_mode; }
    // Values written (or decoded) in all, and values not read yet.
    size_t GetCount() const { return m_count; }
    size_t GetRemaining() const { return m_count - m_read_count; }
    bool AtEnd() const { return m_read_count == m_count; }
    // Starts reading again from the first value.
    void Rewind();

private:
    void WriteHeaderIfNeeded();
    void BeginValue(wirely::ValueTag tag, size_t payload);
    const char* Expect(wirely::ValueTag tag, size_t payload);

    int m_mode;
    std::string m_bytes;
    size_t m_count = 0;
    size_t m_read_pos = 0;
    size_t m_read_count = 0;
};

#include "manifest/ProfileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "plinth/core/FileSystem.h"
#include "plinth/core/Text.h"

namespace {

// Removes one pair of matching quotes around the value.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v.remove_prefix(1);
        v.remove_suffix(1);
    }
    return v;
}

}  // namespace

std::string_view CutUtf8(std::string_view text, std::size_t max) {
    if (text.size() <= max) {
        return text;
    }
    std::size_t end = max;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

CProfileFile CProfileFile::Load(const std::string& path) {
    // Only a plain file is read; a folder or device of that name reads as empty.
    int fd = OpenFd(path, O_RDONLY);
    if (fd < 0) {
        return {};
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[16384];
        for (;;) {
            const auto n = ::read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return Parse(text);
}

CProfileFile CProfileFile::Parse(std::string_view text) {
    CProfileFile profile;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    Section* current = nullptr;  // null before the first section and in a repeated one
    while (!text.empty()) {
        // A line ends at LF, CR LF or a bare CR (old Mac files); the empty
        // line between the CR and the LF of a CR LF is skipped below.
        std::size_t eol = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);

        line = Trim(line);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            std::string_view name =
                Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            auto [it, inserted] = profile.m_sections.try_emplace(LowerAscii(name));
            current = inserted ? &it->second : nullptr;
            continue;
        }
        std::size_t eq = line.find('=');
        if (current == nullptr || eq == std::string_view::npos) {
            continue;
        }
        current->try_emplace(LowerAscii(Trim(line.substr(0, eq))),
                             std::string(Trim(line.substr(eq + 1))));
    }
    return profile;
}

const std::string* CProfileFile::Find(std::string_view section, std::string_view key) const {
    auto s = m_sections.find(LowerAscii(Trim(section)));
    if (s == m_sections.end()) {
        return nullptr;
    }
    auto k = s->second.find(LowerAscii(Trim(key)));
    return k == s->second.end() ? nullptr : &k->second;
}

bool CProfileFile::HasKey(std::string_view section, std::string_view key) const {
    return Find(section, key) != nullptr;
}

std::string CProfileFile::GetString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
    const std::string* value = Find(section, key);
    std::string_view text = value ? Unquote(*value) : Trim(def);
    return std::string(CutUtf8(text, kProfileTextMax));
}

int CProfileFile::GetInt(std::string_view section, std::string_view key, int def) const {
    const std::string* value = Find(section, key);
    if (value == nullptr || Unquote(*value).empty()) {
        return def;
    }
    std::string_view s = Unquote(*value);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // The classic reader counts in 32 bits and lets a number that does not
    // fit wrap around (4294967296 reads as 0, 2147483648 as -2147483648).
    std::uint32_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            break;
        }
        n = n * 10u + static_cast<std::uint32_t>(c - '0');
    }
    if (negative) {
        n = 0u - n;
    }
    return static_cast<int>(static_cast<std::int32_t>(n));
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, const std::string& path) {
    return CProfileFile::Load(path).GetString(section, key, def);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         const std::string& path) {
    return CProfileFile::Load(path).GetInt(section, key, def);
}

double ParseLeadingDouble(std::string_view text) {
    return ReadLeadingDecimal(text).value_or(0.0);
}

#include "tests/support/Files.h"

#include <fstream>

namespace zel_test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    // Read through the stream, not its buffer: a read error (a file under
    // /proc whose process has just ended gives ESRCH) then marks the stream
    // bad instead of throwing out of the buffer.
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    return in.bad() ? std::string() : text;
}

void WriteFile(const fs::path& path, std::string_view bytes, fs::perms mode) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (mode != fs::perms::none) {
        fs::permissions(path, mode);
    }
}

}  // namespace zel_test

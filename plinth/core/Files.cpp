#include "plinth/core/Files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

int DeleteFileForce(const std::string& path) {
    if (path.empty()) {
        return 0;
    }
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return 1;
    }
    // A read-only file in a writable folder can be unlinked; a read-only folder
    // is what usually stops us, and that cannot be forced from here.
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 1 : 0;
}

int SaveMDBResourceToFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p(path);
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path(), ec);
    }
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        // Writing the header makes the file a real database rather than an
        // empty file, so that a later open tells it from garbage.
        const std::string header = "PRAGMA application_id=" + std::to_string(kStoreApplicationId) +
                                   "; PRAGMA user_version=1;";
        rc = sqlite3_exec(db, header.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return rc == SQLITE_OK ? 1 : 0;
}

std::string GeneralTempMDBFilePath() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-package-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());  // creates the file with mode 0600
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return buf.data();
}

int UncompressFile(const std::string& path) {
    int in_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
        return 0;
    }
    unsigned char magic[2] = {0, 0};
    ssize_t got = ::pread(in_fd, magic, 2, 0);
    if (got != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
        ::close(in_fd);
        return 1;  // already plain
    }
    gzFile gz = gzdopen(in_fd, "rb");
    if (!gz) {
        ::close(in_fd);
        return 0;
    }
    gzbuffer(gz, 128 * 1024);
    std::string folder = std::filesystem::path(path).parent_path().string();
    std::string pattern = (folder.empty() ? std::string(".") : folder) + "/.inflate-XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int out_fd = ::mkstemp(temp.data());
    if (out_fd < 0) {
        gzclose(gz);
        return 0;
    }
    std::vector<char> buf(256 * 1024);
    bool ok = true;
    for (;;) {
        int n = gzread(gz, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            int err = Z_OK;
            gzerror(gz, &err);
            ok = err == Z_OK;  // a cut-off stream ends with Z_BUF_ERROR
            break;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out_fd, buf.data() + off, static_cast<size_t>(n - off));
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok) {
            break;
        }
    }
    gzclose(gz);
    if (ok && ::fsync(out_fd) != 0) {
        ok = false;
    }
    ::close(out_fd);
    if (!ok || ::rename(temp.data(), path.c_str()) != 0) {
        ::unlink(temp.data());
        return 0;
    }
    return 1;
}

#include "plinth/core/Files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

CFileBeside::CFileBeside(const std::string& target, std::string_view prefix) : m_target(target) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    std::string pattern =
        (folder.empty() ? std::string(".") : folder) + "/" + std::string(prefix) + "XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        m_fd = CFd(fd);
        m_path = std::move(pattern);
    }
}

CFileBeside::~CFileBeside() {
    m_fd.Close();
    if (!m_committed && !m_path.empty()) {
        ::unlink(m_path.c_str());
    }
}

bool CFileBeside::Commit() {
    if (m_path.empty() || !m_fd.Close()) {
        return false;
    }
    m_committed = ::rename(m_path.c_str(), m_target.c_str()) == 0;
    return m_committed;
}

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

namespace {

std::string TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The program's own temporary folder, made when missing; empty when the
// name is taken by something that is not this user's private folder. Another
// process of the program may remove the folder the moment it empties it:
// *vanished tells the caller to try again.
std::string OwnTempFolder(bool create, bool* vanished = nullptr) {
    const std::string folder = TempRoot() + "/zel-" + std::to_string(::getuid());
    if (vanished) {
        *vanished = false;
    }
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (vanished) {
            *vanished = errno == ENOENT;
        }
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return {};
    }
    // Our own folder, opened up by someone (an unzip, a umask): closed again.
    if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return {};
    }
    return folder;
}

// The process id in a temporary file's name "<prefix><pid>-<random>", or -1.
long PidInName(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return -1;
    }
    name.remove_prefix(prefix.size());
    long pid = 0;
    size_t i = 0;
    for (; i < name.size() && i < 10 && name[i] >= '0' && name[i] <= '9'; ++i) {
        pid = pid * 10 + (name[i] - '0');
    }
    return i > 0 && i < name.size() && name[i] == '-' && pid > 0 ? pid : -1;
}

bool ProcessLives(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int RemoveLeftovers(const std::string& folder, std::string_view prefix) {
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        long pid = PidInName(name, prefix);
        if (pid > 0 && pid != ::getpid() && !ProcessLives(pid) && entry.is_regular_file(ec) &&
            !entry.is_symlink(ec)) {
            std::error_code ignored;
            removed += std::filesystem::remove(entry.path(), ignored) ? 1 : 0;
        }
    }
    return removed;
}

constexpr std::string_view kImportPrefix = "import-";
constexpr std::string_view kInflatePrefix = ".zel-inflate-";

uint64_t FreeBytes(int fd) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace

std::string GeneralTempMDBFilePath() {
    // Another process may remove the folder when it empties it, between our
    // making it and our file in it: try again.
    for (int attempt = 0; attempt < 64; ++attempt) {
        bool vanished = false;
        const std::string folder = OwnTempFolder(true, &vanished);
        if (folder.empty()) {
            if (vanished) {
                continue;
            }
            return {};
        }
        std::string pattern =
            folder + "/" + std::string(kImportPrefix) + std::to_string(::getpid()) + "-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        int fd = ::mkstemp(buf.data());  // creates the file with mode 0600
        if (fd >= 0) {
            ::close(fd);
            return buf.data();
        }
        if (errno != ENOENT) {
            return {};
        }
    }
    return {};
}

void RemoveTempFile(const std::string& path) {
    if (path.empty()) {
        return;
    }
    ::unlink(path.c_str());
    const std::string folder = OwnTempFolder(false);
    if (!folder.empty() && std::filesystem::path(path).parent_path() == folder) {
        ::rmdir(folder.c_str());  // fails while other files are there
    }
}

int RemoveStaleTempFiles(const std::string& also_folder) {
    int removed = 0;
    if (const std::string folder = OwnTempFolder(false); !folder.empty()) {
        removed += RemoveLeftovers(folder, kImportPrefix);
        ::rmdir(folder.c_str());
    }
    if (!also_folder.empty()) {
        removed += RemoveLeftovers(also_folder, kInflatePrefix);
    }
    return removed;
}

int UncompressFile(const std::string& path, const CInflateBounds& bounds, UncompressError* why) {
    auto fail = [why](UncompressError e) {
        if (why) {
            *why = e;
        }
        return 0;
    };
    if (why) {
        *why = UncompressError::None;
    }
    int in_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
        return fail(UncompressError::Unreadable);
    }
    unsigned char magic[2] = {0, 0};
    ssize_t got = ::pread(in_fd, magic, 2, 0);
    if (got != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
        ::close(in_fd);
        return 1;  // already plain
    }
    struct stat in_st {};
    if (::fstat(in_fd, &in_st) != 0) {
        ::close(in_fd);
        return fail(UncompressError::Unreadable);
    }
    const uint64_t compressed = static_cast<uint64_t>(in_st.st_size);
    const uint64_t by_ratio =
        compressed > (UINT64_MAX - bounds.slack) / std::max<uint64_t>(bounds.ratio, 1)
            ? UINT64_MAX
            : compressed * std::max<uint64_t>(bounds.ratio, 1) + bounds.slack;
    const uint64_t limit = std::min(by_ratio, bounds.max_bytes);
    gzFile gz = gzdopen(in_fd, "rb");
    if (!gz) {
        ::close(in_fd);
        return fail(UncompressError::Unreadable);
    }
    gzbuffer(gz, 128 * 1024);
    CFileBeside temp(path, std::string(kInflatePrefix) + std::to_string(::getpid()) + "-");
    if (!temp.Made()) {
        gzclose(gz);
        return fail(errno == ENOSPC ? UncompressError::DiskFull : UncompressError::Unreadable);
    }
    const int out_fd = temp.Fd();
    std::vector<char> buf(256 * 1024);
    UncompressError error = UncompressError::None;
    uint64_t written = 0;
    uint64_t free_bytes = FreeBytes(out_fd);
    uint64_t since_look = 0;
    for (;;) {
        int n = gzread(gz, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) {
            error = UncompressError::Damaged;
            break;
        }
        if (n == 0) {
            int err = Z_OK;
            gzerror(gz, &err);
            if (err != Z_OK) {
                error = UncompressError::Damaged;  // a cut-off stream ends with Z_BUF_ERROR
            }
            break;
        }
        const uint64_t size = static_cast<uint64_t>(n);
        if (written + size > limit) {
            error = UncompressError::TooLarge;
            break;
        }
        if (since_look + size > (8u << 20)) {
            free_bytes = FreeBytes(out_fd);
            since_look = 0;
        }
        const uint64_t free_now = free_bytes > since_look ? free_bytes - since_look : 0;
        if (free_now < size || free_now - size < bounds.keep_free) {
            error = UncompressError::DiskFull;
            break;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out_fd, buf.data() + off, static_cast<size_t>(n - off));
            if (w <= 0) {
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                error = w < 0 && (errno == ENOSPC || errno == EDQUOT) ? UncompressError::DiskFull
                                                                      : UncompressError::Unreadable;
                break;
            }
            off += w;
        }
        if (error != UncompressError::None) {
            break;
        }
        written += size;
        since_look += size;
    }
    gzclose(gz);
    if (error == UncompressError::None && ::fsync(out_fd) != 0) {
        error = errno == ENOSPC || errno == EDQUOT ? UncompressError::DiskFull
                                                   : UncompressError::Unreadable;
    }
    if (error == UncompressError::None && !temp.Commit()) {
        error = UncompressError::Unreadable;
    }
    if (error != UncompressError::None) {
        return fail(error);
    }
    return 1;
}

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

#include "plinth/core/Paths.h"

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
    return GetTempFolder();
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

namespace {

// A gzip stream starts with these two bytes.
bool IsGzip(int fd) {
    unsigned char magic[2] = {0, 0};
    return ::pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// The plain size a compressed file of this size may grow to.
uint64_t InflateLimit(uint64_t compressed, const CInflateBounds& bounds) {
    const uint64_t ratio = std::max<uint64_t>(bounds.ratio, 1);
    const uint64_t by_ratio = compressed > (UINT64_MAX - bounds.slack) / ratio
                                  ? UINT64_MAX
                                  : compressed * ratio + bounds.slack;
    return std::min(by_ratio, bounds.max_bytes);
}

// What a failed write or sync says: a full disk, or a file that cannot be
// written.
UncompressError WriteError(int err) {
    return err == ENOSPC || err == EDQUOT ? UncompressError::DiskFull : UncompressError::Unreadable;
}

UncompressError WriteAll(int fd, const char* data, size_t size) {
    for (size_t off = 0; off < size;) {
        const ssize_t w = ::write(fd, data + off, size - off);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return w < 0 ? WriteError(errno) : UncompressError::Unreadable;
        }
        off += static_cast<size_t>(w);
    }
    return UncompressError::None;
}

// The free space of the disk written to, asked of the system afresh every
// 8 MiB and counted down in between.
class CFreeSpaceWatch {
public:
    CFreeSpaceWatch(int fd, uint64_t keep_free)
        : m_fd(fd), m_keep_free(keep_free), m_free(FreeBytes(fd)) {}

    // Whether size more bytes leave the reserve free.
    bool Room(uint64_t size) {
        if (m_since_look + size > (8u << 20)) {
            m_free = FreeBytes(m_fd);
            m_since_look = 0;
        }
        const uint64_t free_now = m_free > m_since_look ? m_free - m_since_look : 0;
        return free_now >= size && free_now - size >= m_keep_free;
    }
    void Wrote(uint64_t size) { m_since_look += size; }

private:
    int m_fd;
    uint64_t m_keep_free;
    uint64_t m_free;
    uint64_t m_since_look = 0;
};

// Inflates the whole stream into the file, within the size limit and the
// disk's reserve.
UncompressError InflateInto(gzFile gz, int out_fd, uint64_t limit, uint64_t keep_free) {
    std::vector<char> buf(256 * 1024);
    CFreeSpaceWatch space(out_fd, keep_free);
    uint64_t written = 0;
    for (;;) {
        const int n = gzread(gz, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) {
            return UncompressError::Damaged;
        }
        if (n == 0) {
            int err = Z_OK;
            gzerror(gz, &err);
            // A cut-off stream ends with Z_BUF_ERROR.
            return err != Z_OK ? UncompressError::Damaged : UncompressError::None;
        }
        const uint64_t size = static_cast<uint64_t>(n);
        if (written + size > limit) {
            return UncompressError::TooLarge;
        }
        if (!space.Room(size)) {
            return UncompressError::DiskFull;
        }
        if (UncompressError e = WriteAll(out_fd, buf.data(), size); e != UncompressError::None) {
            return e;
        }
        written += size;
        space.Wrote(size);
    }
}

// Makes the inflated content durable and puts it in place of the original.
UncompressError CommitInflated(CFileBeside& temp) {
    if (::fsync(temp.Fd()) != 0) {
        return WriteError(errno);
    }
    return temp.Commit() ? UncompressError::None : UncompressError::Unreadable;
}

}  // namespace

int UncompressFile(const std::string& path, const CInflateBounds& bounds, UncompressError* why) {
    auto done = [why](UncompressError e) {
        if (why) {
            *why = e;
        }
        return e == UncompressError::None ? 1 : 0;
    };
    const int in_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
        return done(UncompressError::Unreadable);
    }
    struct stat in_st {};
    if (!IsGzip(in_fd)) {
        ::close(in_fd);
        return done(UncompressError::None);  // already plain
    }
    if (::fstat(in_fd, &in_st) != 0) {
        ::close(in_fd);
        return done(UncompressError::Unreadable);
    }
    const uint64_t limit = InflateLimit(static_cast<uint64_t>(in_st.st_size), bounds);
    gzFile gz = gzdopen(in_fd, "rb");  // owns in_fd from here
    if (!gz) {
        ::close(in_fd);
        return done(UncompressError::Unreadable);
    }
    gzbuffer(gz, 128 * 1024);
    CFileBeside temp(path, std::string(kInflatePrefix) + std::to_string(::getpid()) + "-");
    if (!temp.Made()) {
        const int err = errno;
        gzclose(gz);
        return done(err == ENOSPC ? UncompressError::DiskFull : UncompressError::Unreadable);
    }
    UncompressError error = InflateInto(gz, temp.Fd(), limit, bounds.keep_free);
    gzclose(gz);
    if (error == UncompressError::None) {
        error = CommitInflated(temp);
    }
    return done(error);
}

#include "plinth/core/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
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

#include "plinth/core/FileSystem.h"
#include "plinth/core/Paths.h"

CFileBeside::CFileBeside(const std::string& target, std::string_view prefix) : m_target(target) {
    const std::string folder = Utf8FromPath(PathFromUtf8(target).parent_path());
    std::string pattern =
        (folder.empty() ? std::string(".") : folder) + "/" + std::string(prefix) + "XXXXXX";
    int fd = MakeUniqueFile(pattern);
    if (fd >= 0) {
        m_fd = CFd(fd);
        m_path = std::move(pattern);
    }
}

CFileBeside::~CFileBeside() {
    m_fd.Close();
    if (!m_committed && !m_path.empty()) {
        RemoveFile(m_path);
    }
}

bool CFileBeside::Commit() {
    if (m_path.empty() || !m_fd.Close()) {
        return false;
    }
    m_committed = ReplaceFileWith(m_path, m_target);
    return m_committed;
}

int DeleteFileForce(const std::string& path) {
    if (path.empty()) {
        return 0;
    }
    if (RemoveFile(path)) {
        return 1;
    }
    // On Linux a read-only file in a writable folder can be unlinked and a
    // read-only folder is what usually stops us, which cannot be forced from
    // here; on Windows the file's read-only attribute stops it.
    MakeFileWritable(path);
    return RemoveFile(path) ? 1 : 0;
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
    return PrivateFolder(TempRoot() + "/zel-" + CurrentUserTag(), create, vanished);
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

int RemoveLeftovers(const std::string& folder, std::string_view prefix) {
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(folder), ec)) {
        const std::string name = Utf8FromPath(entry.path().filename());
        long pid = PidInName(name, prefix);
        if (pid > 0 && pid != CurrentProcessId() && !ProcessIsRunning(pid) &&
            entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
            std::error_code ignored;
            removed += std::filesystem::remove(entry.path(), ignored) ? 1 : 0;
        }
    }
    return removed;
}

constexpr std::string_view kImportPrefix = "import-";
constexpr std::string_view kInflatePrefix = ".zel-inflate-";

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
        std::string pattern = folder + "/" + std::string(kImportPrefix) +
                              std::to_string(CurrentProcessId()) + "-XXXXXX";
        int fd = MakeUniqueFile(pattern);  // creates the file with mode 0600
        if (fd >= 0) {
            ::close(fd);
            return pattern;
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
    RemoveFile(path);
    const std::string folder = OwnTempFolder(false);
    if (!folder.empty() && PathFromUtf8(path).parent_path() == PathFromUtf8(folder)) {
        std::error_code ignored;
        std::filesystem::remove(PathFromUtf8(folder), ignored);  // fails while files are there
    }
}

int RemoveStaleTempFiles(const std::string& also_folder) {
    int removed = 0;
    if (const std::string folder = OwnTempFolder(false); !folder.empty()) {
        removed += RemoveLeftovers(folder, kImportPrefix);
        std::error_code ignored;
        std::filesystem::remove(PathFromUtf8(folder), ignored);  // only when empty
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
    return ReadFdAt(fd, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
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
    return IsDiskFullError(err) ? UncompressError::DiskFull : UncompressError::Unreadable;
}

UncompressError WriteAll(int fd, const char* data, size_t size) {
    for (size_t off = 0; off < size;) {
        const auto w =
            ::write(fd, data + off, static_cast<unsigned>(std::min<size_t>(size - off, 1u << 30)));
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
        : m_fd(fd), m_keep_free(keep_free), m_free(FreeBytesOfFd(fd)) {}

    // Whether size more bytes leave the reserve free.
    bool Room(uint64_t size) {
        if (m_since_look + size > (8u << 20)) {
            m_free = FreeBytesOfFd(m_fd);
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
    if (!SyncFd(temp.Fd())) {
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
    const int in_fd = OpenFd(path, O_RDONLY);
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
    CFileBeside temp(path, std::string(kInflatePrefix) + std::to_string(CurrentProcessId()) + "-");
    if (!temp.Made()) {
        const int err = errno;
        gzclose(gz);
        return done(IsDiskFullError(err) ? UncompressError::DiskFull : UncompressError::Unreadable);
    }
    UncompressError error = InflateInto(gz, temp.Fd(), limit, bounds.keep_free);
    gzclose(gz);
    if (error == UncompressError::None) {
        error = CommitInflated(temp);
    }
    return done(error);
}

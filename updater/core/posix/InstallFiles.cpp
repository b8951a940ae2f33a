/*
 * POSIX versions of the file operations the extraction relies on: lstat and realpath for
 * inspecting paths, mkdir and rmdir for folders, and unlink for removal. CPosixNewFile wraps a
 * temporary file made by mkostemp; it is written, given permissions and closed, and its destructor
 * unlinks it unless it was kept. ReplaceWithFile renames a finished temporary file over its
 * target, and OpenZipArchive opens the archive through minizip.
 */
#include "updater/core/InstallFiles.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A quota exceeded (EDQUOT) counts as a full disk as well.
bool IsDiskFullError(int err) {
    return err == ENOSPC || err == EDQUOT;
}

class CPosixNewFile final : public CNewFile {
public:
    CPosixNewFile(std::string path, int fd) : CNewFile(std::move(path)), m_fd(fd) {}
    // If Close was never called, the descriptor is closed here; any file not marked kept is
    // unlinked, so an early return leaves no partial file.
    ~CPosixNewFile() override {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!Kept()) {
            ::unlink(Path().c_str());
        }
    }
    bool Write(const char* data, std::size_t size, bool& diskFull) override {
        while (size > 0) {
            const ssize_t w = ::write(m_fd, data, size);
            // An interrupted write is retried. A write that returns 0 counts as failure, so the
            // loop cannot spin.
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                // The flag is only ever raised here, never cleared, so an earlier disk-full result
                // survives.
                diskFull = diskFull || (w < 0 && IsDiskFullError(errno));
                return false;
            }
            data += w;
            size -= static_cast<std::size_t>(w);
        }
        return true;
    }
    bool SetPermissions(std::uint32_t permissions) override {
        return ::fchmod(m_fd, static_cast<mode_t>(permissions & 07777)) == 0;
    }
    bool Flush() override { return ::fsync(m_fd) == 0; }
    bool Close(bool& diskFull) override {
        const int fd = m_fd;
        // The descriptor is marked closed before the call, so the destructor never closes it a
        // second time, even when close fails.
        m_fd = -1;
        if (fd >= 0 && ::close(fd) != 0) {
            diskFull = diskFull || IsDiskFullError(errno);
            return false;
        }
        return true;
    }

private:
    int m_fd;
};

}  // namespace

CPathInfo LookAt(const std::string& path) {
    CPathInfo info;
    struct stat st {};
    // lstat does not follow links, so a symlink reports neither a folder nor a file.
    if (::lstat(path.c_str(), &st) != 0) {
        return info;
    }
    info.exists = true;
    info.folder = S_ISDIR(st.st_mode);
    info.file = S_ISREG(st.st_mode);
    info.permissions = st.st_mode & 07777;
    return info;
}

std::string ResolvedPath(const std::string& path) {
    char buf[PATH_MAX];
    // Empty when the path does not exist or cannot be resolved; callers treat empty as failure.
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Every part counts as plain here: the split already removes "/", and the name string stops at a
// zero byte.
bool IsPlainNamePart(std::string_view) {
    return true;
}

EMakeFolder MakeExtractFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) {
        return EMakeFolder::Created;
    }
    if (errno == EEXIST) {
        return EMakeFolder::Existed;
    }
    return IsDiskFullError(errno) ? EMakeFolder::DiskFull : EMakeFolder::Failed;
}

void RemoveEmptyFolder(const std::string& path) {
    ::rmdir(path.c_str());
}

bool RemoveExtractedFile(const std::string& path) {
    // A file that is already gone counts as removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::unique_ptr<CNewFile> CNewFile::Create(const std::string& folder, std::string_view prefix,
                                           bool& diskFull, std::string& error) {
    // mkostemp replaces the six X characters with a unique suffix and creates the file
    // exclusively.
    std::string name = folder + "/" + std::string(prefix) + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        diskFull = IsDiskFullError(err);
        error = std::strerror(err);
        return nullptr;
    }
    return std::make_unique<CPosixNewFile>(std::move(name), fd);
}

std::string ReplaceWithFile(const std::string& temp, const std::string& target,
                            const CLockedFileRetry&) {
    // A rename replaces a file that is open or running: nothing to wait for.
    struct stat old {};
    // A regular target without the owner write bit gets that bit before the rename.
    if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        (old.st_mode & S_IWUSR) == 0) {
        ::chmod(target.c_str(), (old.st_mode & 07777) | S_IWUSR);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return "cannot replace " + target + ": " + std::strerror(errno);
    }
    return {};
}

void* OpenZipArchive(const std::string& path) {
    return unzOpen64(path.c_str());
}

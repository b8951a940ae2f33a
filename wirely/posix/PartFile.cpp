/*
 * Writes a partial file through a POSIX file descriptor behind the CPartFile interface, and
 * renames a finished part over its target. Open either keeps the existing contents and appends, or
 * empties the file. Write retries until every byte is written. Close clears the descriptor before
 * closing it, so calling it again does nothing, and the destructor always calls it.
 */
#include "wirely/PartFile.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace {

class CPosixPartFile final : public CPartFile {
public:
    explicit CPosixPartFile(int fd) : m_fd(fd) {}
    ~CPosixPartFile() override { Close(); }
    bool Write(const char* data, std::size_t size) override {
        while (size > 0) {
            // write may accept fewer bytes than asked, so the loop moves past what was taken and
            // tries again with the rest.
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0) {
                // An interrupted call wrote nothing and is simply retried.
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Truncate() override {
        // Emptying the file leaves the offset where it was, so later writes would leave a
        // zero-filled gap; the seek puts them back at byte 0.
        return ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0;
    }
    std::uint64_t FreeBytes() const override {
        struct statvfs st {};
        if (::fstatvfs(m_fd, &st) != 0) {
            // A failed query reports the largest value rather than zero.
            return UINT64_MAX;
        }
        // f_bavail counts blocks free to unprivileged users, in f_frsize units; for example, 1000
        // blocks of 4096 bytes give 4,096,000.
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
    bool Close() override {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

}  // namespace

std::unique_ptr<CPartFile> CPartFile::Open(const std::filesystem::path& path, bool append) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<CPosixPartFile>(fd);
}

bool MovePartInPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    // On POSIX, rename replaces an existing target in a single step.
    std::filesystem::rename(from, to, ec);
    return !ec;
}

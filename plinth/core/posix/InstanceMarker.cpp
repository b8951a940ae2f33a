/*
 * Marks a running instance with an exclusive flock on a file in the runtime folder. The lock lasts
 * while the descriptor stays open and goes away when it is closed.
 */
#include "plinth/core/InstanceMarker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "plinth/core/Paths.h"

std::string CInstanceMarker::LockFilePath(std::string_view name) {
    return GetRuntimeFilePath(name);
}

CInstanceMarker::Result CInstanceMarker::Acquire(std::string_view name) {
    // Releases first, so a second Acquire drops the earlier lock instead of leaking it.
    Release();
    std::string path = LockFilePath(name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Result::Failed;
    }
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // EWOULDBLOCK means another open file holds the lock.
        bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Result::HeldElsewhere : Result::Failed;
    }
    m_handle = fd;
    return Result::Acquired;
}

void CInstanceMarker::Release() {
    if (m_handle != kNone) {
        const int fd = static_cast<int>(m_handle);
        ::flock(fd, LOCK_UN);
        ::close(fd);
        m_handle = kNone;
    }
}

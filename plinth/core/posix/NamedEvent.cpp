#include "plinth/core/NamedEvent.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "plinth/core/Paths.h"

namespace {

constexpr off_t kEventFileSize = sizeof(std::uint32_t);

long Futex(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// Opens the event file without following links and checks that it is a
// plain file of this user. -1 on failure.
int OpenEventFile(const std::string& path, bool create) {
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint32_t* MapWord(int fd) {
    void* p = ::mmap(nullptr, kEventFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint32_t*>(p);
}

bool FileLargeEnough(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size >= kEventFileSize;
}

}  // namespace

std::string CNamedEvent::PathOf(std::string_view name) {
    return GetRuntimeFilePath(name, ".event");
}

struct CNamedEvent::CHandle {
    CHandle(int fd_, std::uint32_t* word_) : fd(fd_), word(word_) {}
    ~CHandle() {
        ::munmap(word, kEventFileSize);
        ::close(fd);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    int fd;
    std::uint32_t* word;
};

namespace {

// Maps the event word of an open event file, sets it to `initial` when
// given (the caller then holds the file exclusively), and keeps a shared
// hold on the file. Closes the file and returns null on failure.
std::unique_ptr<CNamedEvent::CHandle> Attach(int fd, std::optional<bool> initial) {
    // Joining an existing event waits, through the shared hold, until its
    // creator has finished setting the file up.
    if ((!initial && ::flock(fd, LOCK_SH) != 0) || !FileLargeEnough(fd)) {
        ::close(fd);
        return nullptr;
    }
    std::uint32_t* word = MapWord(fd);
    if (word == nullptr) {
        ::close(fd);
        return nullptr;
    }
    if (initial) {
        // Still held exclusively: set the state, then share the hold.
        std::atomic_ref<std::uint32_t>(*word).store(*initial ? 1 : 0);
        if (::flock(fd, LOCK_SH) != 0) {
            ::munmap(word, kEventFileSize);
            ::close(fd);
            return nullptr;
        }
    }
    return std::make_unique<CNamedEvent::CHandle>(fd, word);
}

}  // namespace

CNamedEvent::CNamedEvent(std::unique_ptr<CHandle> handle) : m_handle(std::move(handle)) {}

std::unique_ptr<CNamedEvent> CNamedEvent::Wrap(std::unique_ptr<CHandle> handle) {
    return handle ? std::unique_ptr<CNamedEvent>(new CNamedEvent(std::move(handle))) : nullptr;
}

std::unique_ptr<CNamedEvent> CNamedEvent::Create(std::string_view name, bool initiallySet) {
    int fd = OpenEventFile(PathOf(name), true);
    if (fd < 0) {
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds the event: it starts afresh.
        if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, kEventFileSize) != 0) {
            ::close(fd);
            return nullptr;
        }
        return Wrap(Attach(fd, initiallySet));
    }
    return Wrap(Attach(fd, std::nullopt));
}

std::unique_ptr<CNamedEvent> CNamedEvent::Open(std::string_view name) {
    int fd = OpenEventFile(PathOf(name), false);
    if (fd < 0) {
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // A left-over file that no process holds: there is no such event.
        ::close(fd);
        return nullptr;
    }
    return Wrap(Attach(fd, std::nullopt));
}

CNamedEvent::~CNamedEvent() = default;

void CNamedEvent::Set() {
    std::atomic_ref<std::uint32_t>(*m_handle->word).store(1);
    Futex(m_handle->word, FUTEX_WAKE, INT_MAX, nullptr);
}

void CNamedEvent::Reset() {
    std::atomic_ref<std::uint32_t>(*m_handle->word).store(0);
}

bool CNamedEvent::IsSet() const {
    return std::atomic_ref<std::uint32_t>(*m_handle->word).load() != 0;
}

bool CNamedEvent::Wait(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!IsSet()) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec ts{
            static_cast<time_t>(secs.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count())};
        // Sleeps only while the word still reads 0; wakes on Set or at the timeout.
        Futex(m_handle->word, FUTEX_WAIT, 0, &ts);
    }
    return true;
}

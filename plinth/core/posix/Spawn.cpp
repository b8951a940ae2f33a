#include "plinth/core/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

bool StartProgramDetached(const std::string& path, const std::vector<std::string>& args) {
    // Everything the children use is prepared before forking: between fork and
    // exec only async-signal-safe calls are made.
    std::string file = path;
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    argv.push_back(file.data());
    for (auto& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    sigset_t all;
    sigemptyset(&all);
    // The pipe's write end closes when the program has been loaded; a failed
    // load writes its error first.
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        return false;
    }

    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return false;
    }
    if (child == 0) {
        ::close(pipefd[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        // Only the standard streams and the pipe are passed on.
        if (pipefd[1] != 3) {
            ::dup3(pipefd[1], 3, O_CLOEXEC);
        }
        ::syscall(SYS_close_range, 4U, ~0U, 0U);
        ::execv(file.c_str(), argv.data());
        const int err = errno;
        ssize_t ignored = ::write(3, &err, sizeof(err));
        (void)ignored;
        ::_exit(127);
    }
    ::close(pipefd[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(pipefd[0], &err, sizeof(err))) < 0 && errno == EINTR) {
    }
    ::close(pipefd[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

bool WaitForProcessExit(int pid) {
    if (pid <= 0) {
        return false;
    }
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return true;
}

/*
 * Starts zel-update-server as a child process on a port the server picks, and runs other commands
 * to their end with their output. CServerProcess spawns the server with its stdout on a pipe,
 * reads the first line up to its newline, closes the pipe and takes the port from that line.
 * Terminate and the destructor's Kill end the process and reap it through Reap, which sets m_pid
 * to -1 so neither acts twice. BuildBin picks the folder of the server binary from BUILD_BIN, or
 * else the build's default.
 */
#pragma once
// Runs zel-update-server as a real process on a free port.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace server_test {

inline std::string BuildBin() {
    const char* bin = std::getenv("BUILD_BIN");
    return bin ? bin : ZEL_DEFAULT_BUILD_BIN;
}

// Runs a command to its end; returns its exit status (-1 when it did not exit).
inline int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr) {
    // Each argument is wrapped in single quotes so that spaces survive the shell, and 2>&1 merges
    // stderr into the captured output.
    std::string line;
    for (const auto& a : argv) {
        line += "'" + a + "' ";
    }
    line += "2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char buffer[4096];
    size_t n;
    // The pipe is read to its end even when output is null, so the command never blocks on a full
    // pipe while pclose waits for it.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        if (output) {
            output->append(buffer, n);
        }
    }
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CServerProcess {
public:
    explicit CServerProcess(const std::string& root, std::vector<std::string> extra = {}) {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        std::vector<std::string> args = {BuildBin() + "/zel-update-server", "--root", root,
                                         "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start " + args[0]);
        }
        // The first line names the port: "listening on 127.0.0.1:PORT".
        std::string first;
        char c;
        // One byte at a time, so nothing past the first line is taken from the pipe; a server that
        // dies first gives a short or empty line, which the check below rejects.
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            first.push_back(c);
        }
        ::close(fds[0]);
        auto colon = first.rfind(':');
        if (first.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
            // The destructor does not run when a constructor throws, so the spawned server is
            // killed here or it would outlive the test.
            Kill();
            throw std::runtime_error("server did not start: " + first);
        }
        m_port = std::atoi(first.c_str() + colon + 1);
    }
    ~CServerProcess() { Kill(); }
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;

    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Sends SIGTERM and returns the exit status (-1 when killed by a signal).
    int Terminate() {
        if (m_pid <= 0) {
            return -1;
        }
        ::kill(m_pid, SIGTERM);
        return Reap();
    }
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Reap();
        }
    }

private:
    int Reap() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace server_test

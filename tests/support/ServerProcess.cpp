/*
 * Process helpers for tests. BuildBin locates the built programs. RunCommand quotes arguments into
 * a shell line that RunShell runs through popen, while SpawnReading starts a program directly with
 * its output on a pipe. CServerProcess starts zel-update-server on port 0 through SpawnReading and
 * learns the real port from its first output line. Terminate and Kill both end in Reap, which
 * waits for the child and clears the pid, so later calls do nothing.
 */
#include "tests/support/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace zel_test {

std::string BuildBin() {
    const char* bin = std::getenv("BUILD_BIN");
    // A BUILD_BIN that is set but empty is returned as it is.
    return bin ? bin : ZEL_DEFAULT_BUILD_BIN;
}

int RunCommand(const std::vector<std::string>& argv, std::string* output) {
    std::string line;
    for (const auto& a : argv) {
        // Each argument is wrapped in single quotes so that spaces pass through, and 2>&1 adds
        // error output to what is collected.
        line += "'" + a + "' ";
    }
    line += "2>&1";
    return RunShell(line, output);
}

int RunShell(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char buffer[4096];
    size_t n;
    // Output is read to its end even when output is null, so the child never blocks on a full pipe
    // while pclose waits for it.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        if (output) {
            output->append(buffer, n);
        }
    }
    int status = ::pclose(pipe);
    // A command ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t SpawnReading(std::vector<std::string> args, bool with_stderr, int& out,
                   const std::string& stderr_file) {
    out = -1;
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    std::vector<char*> argv;
    // argv points into args, which this function owns by value, so the pointers stay valid through
    // the spawn.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (with_stderr) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    } else if (!stderr_file.empty()) {
        // The log is opened for appending and created with mode 0644 if missing, so its earlier
        // content is kept.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    // The child keeps no copy of the read end.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    out = fds[0];
    return pid;
}

CServerProcess::CServerProcess(const std::string& root, std::vector<std::string> extra,
                               const std::string& stderr_file) {
    // Port 0 lets the server pick a free port, which is why the port has to be read back from its
    // output.
    std::vector<std::string> args = {BuildBin() + "/zel-update-server", "--root", root, "--port",
                                     "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out = -1;
    m_pid = SpawnReading(args, false, out, stderr_file);
    if (m_pid < 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    // The first line names the port: "listening on 127.0.0.1:PORT".
    std::string first;
    char c;
    // Reading one byte at a time stops exactly at the first newline. If output ends before any
    // newline, the loop ends with what arrived so far.
    while (::read(out, &c, 1) == 1 && c != '\n') {
        first.push_back(c);
    }
    ::close(out);
    auto colon = first.rfind(':');
    if (first.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        Kill();
        throw std::runtime_error("server did not start: " + first);
    }
    // atoi stops at the first non-digit, so a trailing carriage return is ignored.
    m_port = std::atoi(first.c_str() + colon + 1);
}

int CServerProcess::Terminate() {
    // A server that was already reaped, or never started, gives -1 without any signal being sent.
    if (m_pid <= 0) {
        return -1;
    }
    ::kill(m_pid, SIGTERM);
    return Reap();
}

void CServerProcess::Kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        Reap();
    }
}

int CServerProcess::Reap() {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Clearing the pid turns a later Kill, including the one in the destructor, into a no-op.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zel_test

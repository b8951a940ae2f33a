#include "tests/support/ServerProcess.h"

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
    return bin ? bin : ZEL_DEFAULT_BUILD_BIN;
}

int RunCommand(const std::vector<std::string>& argv, std::string* output) {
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
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        if (output) {
            output->append(buffer, n);
        }
    }
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CServerProcess::CServerProcess(const std::string& root, std::vector<std::string> extra) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> args = {BuildBin() + "/zel-update-server", "--root", root, "--port",
                                     "0"};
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
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        first.push_back(c);
    }
    ::close(fds[0]);
    auto colon = first.rfind(':');
    if (first.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        Kill();
        throw std::runtime_error("server did not start: " + first);
    }
    m_port = std::atoi(first.c_str() + colon + 1);
}

int CServerProcess::Terminate() {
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
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zel_test

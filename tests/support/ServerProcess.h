#pragma once
// Runs zel-update-server as a real process on a free port, and other
// programs of the build to their end.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zel_test {

// The folder of the built programs: BUILD_BIN, or this build's bin folder.
std::string BuildBin();

// Runs a command to its end; returns its exit status (-1 when it did not exit).
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

// Runs a shell command line to its end, collecting its standard output;
// returns its exit status (-1 when it did not exit).
int RunShell(const std::string& command, std::string* output = nullptr);

// Starts the program with its standard output (and, if asked, its error
// output) into a pipe whose reading end goes to out. The pid, or -1 with out
// set to -1. With a log file, the error output goes there instead.
pid_t SpawnReading(std::vector<std::string> args, bool with_stderr, int& out,
                   const std::string& stderr_file = {});

class CServerProcess {
public:
    // stderr_file: where the server's error output (its log) goes; empty:
    // the test's own.
    explicit CServerProcess(const std::string& root, std::vector<std::string> extra = {},
                            const std::string& stderr_file = {});
    ~CServerProcess() { Kill(); }
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;

    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Sends SIGTERM and returns the exit status (-1 when killed by a signal).
    int Terminate();
    void Kill();

private:
    int Reap();
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace zel_test

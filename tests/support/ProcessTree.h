#pragma once
// The processes started below this one (the browser engine's helpers), read
// from /proc.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace zel_test {

struct CChildProcess {
    pid_t pid = 0;
    std::string args;  // the command line, arguments separated by spaces
};

// A number from /proc/PID/status ("VmRSS", "PPid", ...); 0 when missing.
inline long ProcStatusValue(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(key) + ":";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atol(line.c_str() + prefix.size());
        }
    }
    return 0;
}

// Every descendant of the process, children before grandchildren.
inline std::vector<CChildProcess> DescendantProcesses(pid_t root = getpid()) {
    std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid > 0) {
                all.emplace_back(pid, static_cast<pid_t>(ProcStatusValue(pid, "PPid")));
            }
        }
        closedir(dir);
    }
    std::vector<pid_t> family{root};
    std::vector<CChildProcess> found;
    for (size_t i = 0; i < family.size(); ++i) {
        for (const auto& [pid, parent] : all) {
            if (parent == family[i]) {
                family.push_back(pid);
                std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
                std::string args((std::istreambuf_iterator<char>(cmd)), {});
                std::replace(args.begin(), args.end(), '\0', ' ');
                found.push_back({pid, std::move(args)});
            }
        }
    }
    return found;
}

}  // namespace zel_test

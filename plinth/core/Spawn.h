#pragma once
// Starting another program that outlives the caller, and waiting for one
// to end.

#include <string>
#include <vector>

// Starts the program at the path with the arguments (the program path is
// passed as the first one), detached from this process: in a session of its
// own and never this process's child. Returns once the program has been
// loaded; false when it could not be started (missing, not executable, not a
// program), and nothing runs then.
bool StartProgramDetached(const std::string& path, const std::vector<std::string>& args = {});

// Waits without a time limit until the process with the id has ended.
// Returns at once (false) when no such process can be opened.
bool WaitForProcessExit(int pid);

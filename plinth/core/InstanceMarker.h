#pragma once
// The marker that keeps a second copy of a program from running: an exclusive
// lock on a file named after the marker in the user's runtime folder
// (GetRuntimeFilePath). The kernel drops the lock when the process ends, crash included,
// so a dead first instance never blocks the next start.

#include <string>
#include <string_view>

class CInstanceMarker {
public:
    CInstanceMarker() = default;
    ~CInstanceMarker() { Release(); }
    CInstanceMarker(const CInstanceMarker&) = delete;
    CInstanceMarker& operator=(const CInstanceMarker&) = delete;

    enum class Result { Acquired, HeldElsewhere, Failed };

    // Takes the marker of the name. HeldElsewhere when another process holds
    // it; Failed when the lock file cannot be opened (the caller decides
    // whether to run anyway).
    Result Acquire(std::string_view name);
    // Drops the marker if held.
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

    // The lock file a marker of the name uses.
    static std::string LockFilePath(std::string_view name);

private:
    int m_fd = -1;
};

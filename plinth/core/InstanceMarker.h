#pragma once
// The marker that keeps a second copy of a program from running: on Linux an
// exclusive lock on a file named after the marker in the user's runtime folder
// (GetRuntimeFilePath), on Windows a named event of the marker's name. The
// system drops either when the process ends, crash included, so a dead first
// instance never blocks the next start.

#include <cstdint>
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
    bool IsHeld() const { return m_handle != kNone; }

    // The lock file a marker of the name uses (Linux).
    static std::string LockFilePath(std::string_view name);

private:
    static constexpr std::intptr_t kNone = -1;
    // The lock file's descriptor, or the event's handle.
    std::intptr_t m_handle = kNone;
};

#pragma once
// What a server procedure tells the window that shows its progress, and how
// the user stops it. Called on the thread that runs the procedure; a window
// must hand the calls over to its own thread.

#include <cstdint>
#include <string>

class ISyncProgress {
public:
    virtual ~ISyncProgress() = default;
    // The step now running, in the user's words.
    virtual void SetStatusText(const std::string& text) = 0;
    // Bytes of the file now arriving and its whole size (0 while unknown).
    virtual void SetTransferProgress(std::uint64_t received, std::uint64_t total) = 0;
    // Whether stopping is still possible (not once the material is being
    // merged into the store).
    virtual void SetCancelEnabled(bool enabled) = 0;
    // Whether the user has asked to stop. Checked between the steps and
    // while a file arrives.
    virtual bool IsCancelled() const = 0;
};

// Progress that nobody watches and that is never cancelled (tools).
class CNoSyncProgress : public ISyncProgress {
public:
    void SetStatusText(const std::string&) override {}
    void SetTransferProgress(std::uint64_t, std::uint64_t) override {}
    void SetCancelEnabled(bool) override {}
    bool IsCancelled() const override { return false; }
};

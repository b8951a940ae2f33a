#pragma once
// The file that a download writes before it takes its target's place, one
// implementation per platform. Paths are std::filesystem paths, so that
// they reach the system in its own form.

#include <cstdint>
#include <filesystem>
#include <memory>

class CPartFile {
public:
    // Opens the file, creating it when missing: `append` keeps what it holds
    // and writes after it, else it is emptied. Null when it cannot be opened.
    static std::unique_ptr<CPartFile> Open(const std::filesystem::path& path, bool append);
    virtual ~CPartFile() = default;

    // Writes all the bytes at the end; false on failure.
    virtual bool Write(const char* data, std::size_t size) = 0;
    // Empties the file; what is written next starts it afresh.
    virtual bool Truncate() = 0;
    // The free bytes on the file's disk that an ordinary user may fill;
    // UINT64_MAX when that cannot be told.
    virtual std::uint64_t FreeBytes() const = 0;
    // Closes the file; false when the system reports an error.
    virtual bool Close() = 0;
};

// Puts the closed file at `from` in the place of `to` in one step, so that
// `to` is either its old or its new file.
bool MovePartInPlace(const std::filesystem::path& from, const std::filesystem::path& to);

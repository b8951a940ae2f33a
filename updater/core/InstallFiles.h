#pragma once
// The file operations that extraction and installation are made of, one
// implementation per platform. Paths are UTF-8 with "/" between their parts;
// the platform's own form is made here and nowhere else.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// How long a file that another program holds open is waited for before its
// replacement fails. Where the system locks open files (Windows), a target
// still used by a program that has not quite ended, a virus scanner or an
// indexer cannot be replaced until it is let go: the replacement is tried
// `tries` times in all, `pause` apart (about 10 seconds with the defaults).
// Where open files can be replaced, the first try decides.
struct CLockedFileRetry {
    int tries = 50;
    std::chrono::milliseconds pause{200};
    // Told after each try that found the target locked, with the number of
    // such tries so far; the installation itself leaves it empty.
    std::function<void(int lockedTries)> onLocked;
};

// What is at a path; links are looked at, not followed.
struct CPathInfo {
    bool exists = false;
    bool folder = false;
    bool file = false;                 // a plain file
    std::uint32_t permissions = 0644;  // Unix permission bits, where there are any
};
CPathInfo LookAt(const std::string& path);

// The path with every link resolved, in the same form; empty when it does
// not lead to something that exists.
std::string ResolvedPath(const std::string& path);

// True when the part of an archive entry's name can be a file or folder name
// here. Where the system gives some names a meaning of their own (devices,
// streams of a file), those names are refused.
bool IsPlainNamePart(std::string_view part);

enum class EMakeFolder { Created, Existed, DiskFull, Failed };
EMakeFolder MakeExtractFolder(const std::string& path);
// Removes an empty folder; a folder that holds anything stays.
void RemoveEmptyFolder(const std::string& path);
// Removes a file; true when none is there afterwards.
bool RemoveExtractedFile(const std::string& path);

// A new file under a unique temporary name ("<prefix><random>") in a folder,
// open for writing, readable and writable by its owner only until
// SetPermissions; removed when it goes out of scope unless Keep() was called.
class CNewFile {
public:
    // Null when no file can be made there; diskFull tells whether the disk
    // was full, error says why.
    static std::unique_ptr<CNewFile> Create(const std::string& folder, std::string_view prefix,
                                            bool& diskFull, std::string& error);
    virtual ~CNewFile() = default;
    const std::string& Path() const { return m_path; }
    // Writes all the bytes; false on failure, with diskFull set when the disk
    // is full.
    virtual bool Write(const char* data, std::size_t size, bool& diskFull) = 0;
    // Sets the Unix permission bits where the system has them.
    virtual bool SetPermissions(std::uint32_t permissions) = 0;
    // Forces the content to the disk.
    virtual bool Flush() = 0;
    // Closes the file; false when the system reports an error (a full disk
    // among them, then diskFull is set). The file stays until destroyed.
    virtual bool Close(bool& diskFull) = 0;
    // The file is not removed when destroyed.
    void Keep() { m_keep = true; }

protected:
    explicit CNewFile(std::string path) : m_path(std::move(path)) {}
    bool Kept() const { return m_keep; }

private:
    std::string m_path;
    bool m_keep = false;
};

// Puts the closed file at `temp` in the place of `target` in one step, so
// that the target is either the old or the new file, also after a kill. A
// read-only target is made writable first. A target that another program
// holds open is tried again as `retry` says. Empty on success, else why
// (`temp` is then left where it is).
std::string ReplaceWithFile(const std::string& temp, const std::string& target,
                            const CLockedFileRetry& retry);

// Opens a zip archive by its path for minizip (an unzFile); null when it
// cannot be opened.
void* OpenZipArchive(const std::string& path);

#pragma once
// File helpers the store and the installers call.

#include <cstdint>
#include <string>
#include <string_view>

#include "plinth/core/Fd.h"

// A new file beside a target, under a temporary name ("<prefix>XXXXXX" in the
// target's folder, mode 0600), that takes the target's place only when
// committed, so that the target holds either its old or its new content. The
// file is removed when it goes out of scope uncommitted.
class CFileBeside {
public:
    CFileBeside(const std::string& target, std::string_view prefix);
    ~CFileBeside();
    CFileBeside(const CFileBeside&) = delete;
    CFileBeside& operator=(const CFileBeside&) = delete;

    // False when the file could not be made; errno tells why.
    bool Made() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    // The open descriptor (-1 once released or closed).
    int Fd() const { return m_fd.Get(); }
    // Hands the descriptor to a new owner (one that closes it, like gzdopen).
    int ReleaseFd() { return m_fd.Release(); }
    // Closes the descriptor; false when close reports an error.
    bool CloseFd() { return m_fd.Close(); }
    // Closes the descriptor if still open and renames the file over the
    // target; false, with the file left to be removed, when either fails.
    bool Commit();

private:
    std::string m_target;
    std::string m_path;
    CFd m_fd;
    bool m_committed = false;
};

// Removes the file at the path, making it writable first if need be.
// Non-zero when the path no longer names a file afterwards.
int DeleteFileForce(const std::string& path);

// A new, unique, private (mode 0600) temporary file, created empty; its path,
// or an empty text when none can be made. It lies in the program's own
// temporary folder ("zel-<user id>" in $TMPDIR or /tmp, mode 0700) and its
// name carries the process id ("import-<pid>-XXXXXX"), so that what a killed
// process left behind can be told from what a live one uses. The caller
// removes it with RemoveTempFile.
std::string GeneralTempMDBFilePath();

// Removes a file made by GeneralTempMDBFilePath, and the program's temporary
// folder with it when nothing else is left there.
void RemoveTempFile(const std::string& path);

// Removes the temporary files that processes no longer running left in the
// program's temporary folder and, when given, the inflation leftovers in
// another folder; those of live processes stay. Returns how many it removed.
int RemoveStaleTempFiles(const std::string& also_folder = {});

// Why inflating failed.
enum class UncompressError {
    None,
    Unreadable,  // the file cannot be read, or the folder not written
    Damaged,     // not a whole gzip stream
    TooLarge,    // past the size bound
    DiskFull,    // the disk's free space would fall under the reserve
};

// Bounds of inflated content. A material package is compressed sealed data,
// which hardly shrinks: its plain content is never many times larger.
struct CInflateBounds {
    uint64_t ratio = 4;            // times the compressed size ...
    uint64_t slack = 16ull << 20;  // ... plus this
    uint64_t max_bytes = 4ull << 30;
    uint64_t keep_free = 256ull << 20;  // free space the disk keeps
};

// Turns a gzip-compressed file into its plain content at the same path,
// through a temporary file beside it (".zel-inflate-<pid>-XXXXXX") and a
// rename, so that the path holds either the old or the new content. A file
// that is not gzip-compressed is left as it is. Inflating stops, the
// temporary file is removed and the original kept, when the content grows
// past the bounds. Non-zero when the path holds plain content afterwards.
int UncompressFile(const std::string& path, const CInflateBounds& bounds = {},
                   UncompressError* why = nullptr);

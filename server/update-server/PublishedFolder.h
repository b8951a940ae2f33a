#pragma once
// The published folder of a server root (ROOT/published): every material
// package, release manifest and release archive that the update service
// hands out, stored once under the SHA-256 of its bytes, so that every
// instance on the root, and any static web server given the folder, serves
// the same bytes under the same name:
//
//   pkg/<64 hex>.pkg        a material package
//   rel/<64 hex>.ini        a release manifest
//   rel/<64 hex>.zip        a release archive
//   <one of these>.minisig  its signature, when it has one
//   index/<key>             the name of the package built for a key
//   .work/<host>-<pid>/     the files a process is writing
//   .lock                   taken while packages are linked in or trimmed
//
// The paths below the folder ("pkg/<hex>.pkg") are the names handed out. A
// file is written in the process's work folder, flushed to disk and linked
// into place; a name once published is never written again. Only a
// signature beside a file, which is not named by its content, is replaced
// (atomically) when its publisher signs the same file again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plinth/core/Fd.h"
#include "plinth/sign/Hash.h"

class CPublishedFolder {
public:
    explicit CPublishedFolder(std::filesystem::path folder);

    // Makes the folders, and removes the work folders of processes of this
    // machine that are gone (what a kill cut short). Throws
    // std::runtime_error when the folder cannot be used.
    void Open();
    const std::filesystem::path& Folder() const { return m_folder; }

    // A new path in this process's work folder, for a file to be published.
    std::filesystem::path WorkPath(std::string_view suffix);

    // Copies a file in under the SHA-256 of the bytes copied; its name,
    // "<sub>/<hex><ext>". Throws std::runtime_error when it cannot.
    std::string PublishCopy(const std::filesystem::path& source, std::string_view sub,
                            std::string_view ext);
    // Copies a file in under the name given, in place of what was published
    // under it: a signature, which is not named by its content, beside the
    // file it signs. Throws.
    void ReplaceWithCopy(const std::filesystem::path& source, const std::string& name);
    // The name a finished work file is published under: "<sub>/<hex><ext>"
    // of its SHA-256. Flushes it to disk first. Throws.
    std::string NameFor(const std::filesystem::path& work_file, std::string_view sub,
                        std::string_view ext) const;
    // Links a finished work file into place under the name and removes the
    // work file; a file already published under the name stays as it is.
    // Throws when neither is in place afterwards.
    void Place(const std::filesystem::path& work_file, const std::string& name) const;

    // The file published under a name; empty when the name is not of the
    // forms above (a folder of its own, "..", an absolute path, any other
    // file) or nothing is published under it.
    std::filesystem::path Resolve(std::string_view name) const;

    // The name an index entry holds, when the file it names is published.
    std::optional<std::string> ReadIndex(std::string_view key) const;
    // Writes (or replaces) an index entry, atomically. Throws.
    void WriteIndex(std::string_view key, const std::string& name);
    // Marks an index entry as used now (its time of last change).
    void TouchIndex(std::string_view key) const;

    // Removes the index entries of keys that do not end with current, then
    // those used least recently beyond the bounds (never keep), and then
    // every package and signature that no index entry names. Takes the lock.
    void TrimPackages(std::string_view current, std::string_view keep, uint64_t max_bytes,
                      size_t max_count);

    // The folder's lock, shared by every process on the root: held while a
    // package is linked in with its index entry, and while packages are
    // trimmed, so that a trim never takes a package whose entry is on its way.
    class CLock {
    public:
        explicit CLock(const CPublishedFolder& folder);
        ~CLock() = default;
        CLock(const CLock&) = delete;
        CLock& operator=(const CLock&) = delete;

    private:
        CFd m_fd;
    };

private:
    // Copies the file to the work path, flushed; the SHA-256 of the copy.
    static zel::sign::Sha256 CopyToWork(const std::filesystem::path& source,
                                        const std::filesystem::path& work);

    std::filesystem::path m_folder;
    std::filesystem::path m_work;
};

#pragma once
// The update service: the four remote functions of "UpdateDataService",
// served from a server root that holds content.db (the material), release/
// (the current release: ZELUpDate.ini and one zip per file), published/
// (every file handed out, named by its SHA-256: PublishedFolder.h) and
// server.db (the server's own records). When content.db has a table
// PackageCut(CutDate TEXT), material goes out in packages by date: a
// package ends at the first cut date on or after its oldest article.
// Several instances may serve one root at the same time.
//
// The content is checked when the service opens and whenever content.db
// changes: rows that cannot go into a package (server/pack's rules) are named
// on stderr and left out of every package, and the rest is served. Every
// failed call is logged on stderr with its reason (CFailureLog).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "plinth/core/OleDateTime.h"
#include "plinth/sign/Minisign.h"
#include "server/update-server/PublishedFolder.h"
#include "server/update-server/RecordWriter.h"
#include "server/update-server/ServerLog.h"
#include "wirely/QelServer.h"

// Bounds of the published packages: beyond either, the packages used least
// recently are removed.
struct CPackageCacheOptions {
    uint64_t max_bytes = 1ull << 30;
    size_t max_count = 32;
    // Packages built at the same time (each for another date).
    size_t max_parallel_builds = 4;
};

class CUpdateService {
public:
    explicit CUpdateService(std::filesystem::path root, CPackageCacheOptions cache = {});

    // Where the completion records go: a PostgreSQL connection string, or
    // empty for the root's server.db (the default). Called before Open.
    void SetRecords(std::string connection, CRecordWriterOptions options = {}) {
        m_records_connection = std::move(connection);
        m_records_options = options;
    }
    // Creates the server's own database if need be, starts the record
    // writer, makes the published folder and publishes the release. Throws
    // std::runtime_error when the root cannot be used.
    void Open();
    // Writes every queued completion record and ends the record writer
    // (also done when the service goes). Completions after it are dropped.
    void CloseRecords();
    // The record writer; null before Open.
    CRecordWriter* Records() { return m_records.get(); }
    // Registers the four functions, and the published folder as the place
    // of the files handed out, with the server.
    void Register(CQelServer& server);
    // With a key, every package the service builds is signed (the package's
    // NAME.minisig beside it; a published package without one is signed when
    // next handed out). The key stays in this process.
    void SetSigningKey(const zel::sign::CSecretKey& key) { m_sign_key = key; }

    void RequestDownloadDataFile(CQelCall& call);
    void OnUpdateDataComplete(CQelCall& call);
    void RequestDownloadIniFile(CQelCall& call);
    void RequestDownloadUpdateFile(CQelCall& call);

    // The release archive for a file name, or empty when the name does not
    // stay inside the release folder or no such archive exists.
    std::filesystem::path ResolveReleaseArchive(const std::string& file_name) const;
    // The published file of a name handed out; empty when there is none.
    std::filesystem::path ResolveOffered(const std::string& name) const {
        return m_published.Resolve(name);
    }
    // Publishes the release folder when it changed since it was last
    // published; the manifest's published name, empty without a manifest.
    std::string PublishRelease();
    // Packages this service built (not found published).
    size_t BuildCount() const { return m_build_count.load(); }

private:
    // The content packages are built from, in one state of content.db.
    struct CServedContent {
        CServedContent() = default;
        ~CServedContent();
        CServedContent(const CServedContent&) = delete;
        CServedContent& operator=(const CServedContent&) = delete;
        std::string state;           // "-<time of last change>" of content.db
        std::filesystem::path path;  // content.db, or a copy without the bad rows
        std::filesystem::path copy;  // that copy, removed with the last user
        std::string error;           // why there is none
    };
    // The served content of content.db as it is now, checked (and the bad
    // rows named on stderr) when it changed since the last check.
    std::shared_ptr<const CServedContent> ServedContent(bool at_start = false);

    // The published package for a key, built and published first when need
    // be; its name. Throws std::runtime_error when the build fails.
    std::string EnsurePackage(const std::string& key, double since,
                              const std::optional<COleDateTime>& until, const std::string& current,
                              const std::filesystem::path& content);
    // Signs a package under its published name (signature published beside).
    bool SignPackage(const std::filesystem::path& file, const std::string& name, double since,
                     const std::optional<COleDateTime>& until, std::string* error);
    // The published name of a release file, copied in when it changed.
    std::string PublishReleaseFile(const std::filesystem::path& file, std::string_view ext);

    std::filesystem::path m_root;
    CPackageCacheOptions m_cache;
    std::optional<zel::sign::CSecretKey> m_sign_key;
    CPublishedFolder m_published;
    // Guards the builds' bookkeeping; never held during a build.
    std::mutex m_cache_mutex;
    std::condition_variable m_cache_changed;
    std::set<std::string> m_building;  // keys being built right now
    size_t m_builds = 0;
    std::atomic<size_t> m_build_count{0};
    // The release files published, by path: what they were when copied.
    struct CPublishedCopy {
        uintmax_t size = 0;
        std::filesystem::file_time_type changed;
        std::string name;
    };
    std::mutex m_release_mutex;
    std::map<std::string, CPublishedCopy> m_release_copies;
    std::string m_records_connection;
    CRecordWriterOptions m_records_options;
    std::unique_ptr<CRecordWriter> m_records;
    CFailureLog m_failures;
    std::mutex m_content_mutex;  // held while the content is checked
    std::shared_ptr<const CServedContent> m_content;
};

// The leading decimal number of a text, as the manifest readers take it.
double LeadingNumber(const std::string& text);
// "Version" of section "System" of an INI file; empty when missing.
std::string ReadManifestVersion(const std::filesystem::path& ini);

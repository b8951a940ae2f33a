#pragma once
// The update service: the four remote functions of "UpdateDataService",
// served from a server root that holds content.db (the material), release/
// (the current release: ZELUpDate.ini and one zip per file), cache/ (built
// packages) and server.db (the server's own records). When content.db has a
// table PackageCut(CutDate TEXT), material goes out in packages by date: a
// package ends at the first cut date on or after its oldest article.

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
#include "server/update-server/RecordWriter.h"
#include "wirely/QelServer.h"

// Bounds of the cache of built packages: beyond either, the packages used
// least recently are removed.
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
    // Creates the server's own database if need be and starts the record
    // writer. Throws std::runtime_error when the root cannot be used.
    void Open();
    // Writes every queued completion record and ends the record writer
    // (also done when the service goes). Completions after it are dropped.
    void CloseRecords();
    // The record writer; null before Open.
    CRecordWriter* Records() { return m_records.get(); }
    // Registers the four functions with the server.
    void Register(CQelServer& server);
    // With a key, every package the service builds is signed (PACKAGE.minisig
    // beside it in the cache; a cached package without one is signed when
    // next handed out). The key stays in this process.
    void SetSigningKey(const zel::sign::CSecretKey& key) { m_sign_key = key; }

    void RequestDownloadDataFile(CQelCall& call);
    void OnUpdateDataComplete(CQelCall& call);
    void RequestDownloadIniFile(CQelCall& call);
    void RequestDownloadUpdateFile(CQelCall& call);

    // The release archive for a file name, or empty when the name does not
    // stay inside the release folder or no such archive exists.
    std::filesystem::path ResolveReleaseArchive(const std::string& file_name) const;

    // The file handed out under a name; empty when there is none.
    std::filesystem::path ResolveOffered(const std::string& name) const;

private:
    // The cached package of that name, built first when need be; the
    // package is marked as used. Throws std::runtime_error when the build
    // fails.
    void EnsurePackage(const std::filesystem::path& package, double since,
                       const std::optional<COleDateTime>& until, long long stamp);
    // Removes packages of an older state of the material, and the least
    // recently used ones beyond the bounds; never the one named keep.
    void TrimCache(const std::string& keep, long long stamp);

    // Signs a package (built or cached) under its name in the cache.
    bool SignPackage(const std::filesystem::path& file, const std::filesystem::path& package,
                     double since, const std::optional<COleDateTime>& until,
                     std::string* error) const;

    std::filesystem::path m_root;
    CPackageCacheOptions m_cache;
    std::optional<zel::sign::CSecretKey> m_sign_key;
    // Guards the cache's bookkeeping; never held during a build.
    std::mutex m_cache_mutex;
    std::condition_variable m_cache_changed;
    std::set<std::string> m_building;  // names being built right now
    size_t m_builds = 0;
    std::map<std::string, std::chrono::steady_clock::time_point> m_last_used;
    std::string m_records_connection;
    CRecordWriterOptions m_records_options;
    std::unique_ptr<CRecordWriter> m_records;
};

// The leading decimal number of a text, as the manifest readers take it.
double LeadingNumber(const std::string& text);
// "Version" of section "System" of an INI file; empty when missing.
std::string ReadManifestVersion(const std::filesystem::path& ini);

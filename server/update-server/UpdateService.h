#pragma once
// The update service: the four remote functions of "UpdateDataService",
// served from a server root that holds content.db (the material), release/
// (the current release: ZELUpDate.ini and one zip per file), cache/ (built
// packages) and server.db (the server's own records). When content.db has a
// table PackageCut(CutDate TEXT), material goes out in packages by date: a
// package ends at the first cut date on or after its oldest article.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "wirely/QelServer.h"

inline constexpr const char* kUpdateServiceName = "UpdateDataService";

class CUpdateService {
public:
    explicit CUpdateService(std::filesystem::path root);

    // Creates the server's own database if need be. Throws std::runtime_error
    // when the root cannot be used.
    void Open();
    // Registers the four functions with the server.
    void Register(CQelServer& server);

    void RequestDownloadDataFile(CQelCall& call);
    void OnUpdateDataComplete(CQelCall& call);
    void RequestDownloadIniFile(CQelCall& call);
    void RequestDownloadUpdateFile(CQelCall& call);

    // The release archive for a file name, or empty when the name does not
    // stay inside the release folder or no such archive exists.
    std::filesystem::path ResolveReleaseArchive(const std::string& file_name) const;

private:
    std::filesystem::path m_root;
    std::mutex m_pack_mutex;
    std::mutex m_log_mutex;
};

// The leading decimal number of a text, as the manifest readers take it.
double LeadingNumber(const std::string& text);
// "Version" of section "System" of an INI file; empty when missing.
std::string ReadManifestVersion(const std::filesystem::path& ini);

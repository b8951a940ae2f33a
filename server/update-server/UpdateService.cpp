#include "server/update-server/UpdateService.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include "manifest/ProfileReader.h"
#include "plinth/core/OleDateTime.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/Verify.h"

#include "server/pack/PackageWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxComputerIdBytes = 256;
constexpr size_t kMaxFileNameBytes = 1024;

struct CDbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct CStmtCloser {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using CDb = std::unique_ptr<sqlite3, CDbCloser>;
using CStmt = std::unique_ptr<sqlite3_stmt, CStmtCloser>;

CDb OpenDb(const fs::path& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    CDb db(raw);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path.string() + ": " +
                                 (raw ? sqlite3_errmsg(raw) : "out of memory"));
    }
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

CStmt Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(db));
    }
    return CStmt(raw);
}

// The answer of a function that hands out a file: value, name, result.
void Answer(CQelCall& call, DWORD value, const std::string& name, int result) {
    call.out_args << &value << &name;
    call.result << result;
}

}  // namespace

double LeadingNumber(const std::string& text) {
    return std::atof(text.c_str());
}

std::string ReadManifestVersion(const fs::path& ini) {
    return CProfileFile::Load(ini.string()).GetString("System", "Version", "");
}

CUpdateService::CUpdateService(fs::path root, CPackageCacheOptions cache)
    : m_root(std::move(root)), m_cache(cache) {}

void CUpdateService::Open() {
    std::error_code ec;
    if (!fs::is_directory(m_root, ec)) {
        throw std::runtime_error("server root " + m_root.string() + " is not a folder");
    }
    fs::create_directories(m_root / "cache", ec);
    // Builds that a kill cut short leave their files behind; none of them is
    // a whole package, and no build runs before the service opens.
    for (const auto& entry : fs::directory_iterator(m_root / "cache", ec)) {
        const std::string n = entry.path().filename().string();
        if (n.starts_with(".package-") || n.ends_with(".building")) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
    // The root's own database holds the records unless they go elsewhere;
    // a PostgreSQL server is reached by the writer when it first can.
    std::unique_ptr<IRecordDatabase> records = m_records_connection.empty()
                                                   ? OpenSqliteRecords(m_root / "server.db")
                                                   : MakePostgresRecords(m_records_connection);
    m_records = std::make_unique<CRecordWriter>(std::move(records), m_records_options);
}

void CUpdateService::CloseRecords() {
    if (m_records) {
        m_records->Stop();
    }
}

void CUpdateService::Register(CQelServer& server) {
    server.SetFileResolver([this](const std::string& name) { return ResolveOffered(name); });
    // A file's signature, when it has one, goes out under the file's value as
    // NAME.minisig (wirely/PROTOCOL.md).
    server.AddCompanionSuffix(".minisig");
    server.AddMethod(std::string(SERVICE_NAME), "RequestDownloadDataFile_Callee",
                     [this](CQelCall& c) { RequestDownloadDataFile(c); });
    server.AddMethod(std::string(SERVICE_NAME), "OnUpdateDataComplete_Callee",
                     [this](CQelCall& c) { OnUpdateDataComplete(c); });
    server.AddMethod(std::string(SERVICE_NAME), "RequestDownloadIniFile_Callee",
                     [this](CQelCall& c) { RequestDownloadIniFile(c); });
    server.AddMethod(std::string(SERVICE_NAME), "RequestDownloadUpdateFile_Callee",
                     [this](CQelCall& c) { RequestDownloadUpdateFile(c); });
}

void CUpdateService::RequestDownloadDataFile(CQelCall& call) {
    short code = 0;
    double since = 0;
    DWORD value = 0;
    std::string name;
    call.args >> code >> since >> &value >> &name;
    if (!(since >= -657434.0 && since <= 2958465.0)) {  // years 100 to 9999
        throw CQelNetException(QEL_ERR_MALFORMED, "date out of range");
    }
    const fs::path content = m_root / "content.db";
    const std::string since_text = COleDateTime(since).Format();
    int newer = 0;
    // Material is handed out in packages by date: when the content names cut
    // dates (table PackageCut), a package ends at the first cut on or after
    // its oldest article; the next request then fetches the next one.
    std::string cut;
    {
        CDb db = OpenDb(content, SQLITE_OPEN_READONLY);
        CStmt st = Prepare(db.get(), "SELECT COUNT(*) FROM FS_News WHERE AddDate > ?1");
        sqlite3_bind_text(st.get(), 1, since_text.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st.get()) == SQLITE_ROW) {
            newer = sqlite3_column_int(st.get(), 0);
        }
        CStmt has_cuts = Prepare(db.get(),
                                 "SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                 "AND name = 'PackageCut'");
        if (newer > 0 && sqlite3_step(has_cuts.get()) == SQLITE_ROW) {
            CStmt first = Prepare(db.get(),
                                  "SELECT MIN(CutDate) FROM PackageCut WHERE CutDate >= "
                                  "(SELECT MIN(AddDate) FROM FS_News WHERE AddDate > ?1)");
            sqlite3_bind_text(first.get(), 1, since_text.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(first.get()) == SQLITE_ROW &&
                sqlite3_column_type(first.get(), 0) == SQLITE_TEXT) {
                cut = reinterpret_cast<const char*>(sqlite3_column_text(first.get(), 0));
            }
        }
    }
    if (newer == 0) {
        return Answer(call, 0, "", 0);
    }
    std::optional<COleDateTime> until;
    if (!cut.empty()) {
        until = COleDateTime::Parse(cut);
    }
    std::error_code ec;
    auto stamp = fs::last_write_time(content, ec).time_since_epoch().count();
    const std::string file_name =
        "material-" + std::to_string(COleDateTime(since).ToSeconds()) + "-" +
        (until ? std::to_string(until->ToSeconds()) : std::string("all")) + "-" +
        std::to_string(stamp) + ".pkg";
    const fs::path package = m_root / "cache" / file_name;
    EnsurePackage(package, since, until, static_cast<long long>(stamp));
    Answer(call, call.offer_file(file_name), file_name, 1);
}

void CUpdateService::EnsurePackage(const fs::path& package, double since,
                                   const std::optional<COleDateTime>& until, long long stamp) {
    const std::string name = package.filename().string();
    std::unique_lock lock(m_cache_mutex);
    std::error_code ec;
    // A package being built is waited for; another date's build is not,
    // and a cached package is served at once.
    for (;;) {
        if (m_building.count(name) != 0) {
            m_cache_changed.wait(lock);
            continue;
        }
        if (fs::exists(package, ec)) {
            m_last_used[name] = std::chrono::steady_clock::now();
            // Built before the server had its key: signed now.
            std::string error;
            if (m_sign_key && !fs::exists(zel::sign::SignaturePathFor(package.string()), ec) &&
                !SignPackage(package, package, since, until, &error)) {
                throw std::runtime_error("cannot sign package: " + error);
            }
            return;
        }
        if (m_builds >= std::max<size_t>(m_cache.max_parallel_builds, 1)) {
            m_cache_changed.wait(lock);
            continue;
        }
        break;
    }
    m_building.insert(name);
    ++m_builds;
    lock.unlock();

    const fs::path building = package.string() + ".building";
    CPackResult built;
    try {
        built = WriteMaterialPackage((m_root / "content.db").string(), COleDateTime(since),
                                     building.string(), kPackagePassword, until);
    } catch (const std::exception& e) {
        built.ok = false;
        built.error = e.what();
    }
    // The signature is in place before the package it signs.
    if (built.ok && m_sign_key && !SignPackage(building, package, since, until, &built.error)) {
        built.ok = false;
    }
    if (built.ok) {
        fs::rename(building, package, ec);
        if (ec) {
            built.ok = false;
            built.error = "cannot store package: " + ec.message();
        }
    }
    if (!built.ok) {
        fs::remove(building, ec);
    }

    lock.lock();
    m_building.erase(name);
    --m_builds;
    if (built.ok) {
        m_last_used[name] = std::chrono::steady_clock::now();
        TrimCache(name, stamp);
    }
    lock.unlock();
    m_cache_changed.notify_all();
    if (!built.ok) {
        throw std::runtime_error("cannot build package: " + built.error);
    }
}

bool CUpdateService::SignPackage(const fs::path& file, const fs::path& package, double since,
                                 const std::optional<COleDateTime>& until,
                                 std::string* error) const {
    const std::string comment = zel::sign::FormatTrustedComment(
        zel::sign::PackageComment(package.filename().string(), COleDateTime(since).Format(),
                                  until ? until->Format() : std::string()));
    const zel::sign::CSignStatus status = zel::sign::SignFile(
        *m_sign_key, file.string(), zel::sign::SignaturePathFor(package.string()), comment);
    if (!status) {
        *error = status.message;
    }
    return status.Ok();
}

void CUpdateService::TrimCache(const std::string& keep, long long stamp) {
    // Called with m_cache_mutex held.
    struct CEntry {
        std::string name;
        uint64_t size = 0;
        std::chrono::steady_clock::time_point used;
    };
    std::vector<CEntry> entries;
    const std::string current = "-" + std::to_string(stamp) + ".pkg";
    const auto never = std::chrono::steady_clock::time_point::min();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_root / "cache", ec)) {
        const std::string n = entry.path().filename().string();
        if (!n.starts_with("material-") || !n.ends_with(".pkg")) {
            continue;
        }
        std::error_code ignored;
        if (!n.ends_with(current)) {
            // Built from an earlier state of the material: stale.
            fs::remove(entry.path(), ignored);
            fs::remove(zel::sign::SignaturePathFor(entry.path().string()), ignored);
            m_last_used.erase(n);
            continue;
        }
        auto used = m_last_used.find(n);
        entries.push_back(
            {n, entry.file_size(ignored), used == m_last_used.end() ? never : used->second});
    }
    std::sort(entries.begin(), entries.end(),
              [](const CEntry& a, const CEntry& b) { return a.used < b.used; });
    uint64_t total = 0;
    for (const auto& e : entries) {
        total += e.size;
    }
    size_t count = entries.size();
    for (const auto& e : entries) {
        if (count <= m_cache.max_count && total <= m_cache.max_bytes) {
            break;
        }
        if (e.name == keep) {
            continue;
        }
        std::error_code ignored;
        fs::remove(m_root / "cache" / e.name, ignored);
        fs::remove(m_root / "cache" / (e.name + ".minisig"), ignored);
        m_last_used.erase(e.name);
        total -= e.size;
        --count;
    }
}

void CUpdateService::OnUpdateDataComplete(CQelCall& call) {
    std::string computer_id;
    short code = 0;
    call.args >> &computer_id >> code;
    if (computer_id.size() > kMaxComputerIdBytes) {
        throw CQelNetException(QEL_ERR_TOO_LARGE, "computer identifier too long");
    }
    if (!m_records) {
        throw std::runtime_error("the service is not open");
    }
    // Queued only: the record writer's thread writes it, never this reply.
    m_records->Add({std::move(computer_id), code, COleDateTime::GetCurrentTime().Format()});
}

void CUpdateService::RequestDownloadIniFile(CQelCall& call) {
    double installed = 0;
    DWORD value = 0;
    std::string name;
    call.args >> installed >> &value >> &name;
    const fs::path manifest = m_root / "release" / "ZELUpDate.ini";
    const std::string version = ReadManifestVersion(manifest);
    if (version.empty() || !(LeadingNumber(version) > installed)) {
        return Answer(call, 0, "", 0);
    }
    Answer(call, call.offer_file("ZELUpDate.ini"), "ZELUpDate.ini", 1);
}

fs::path CUpdateService::ResolveReleaseArchive(const std::string& file_name) const {
    if (file_name.empty() || file_name.size() > kMaxFileNameBytes ||
        file_name.find('\0') != std::string::npos) {
        return {};
    }
    std::string normal = file_name;
    for (auto& c : normal) {
        if (c == '\\') {
            c = '/';  // names written on Windows
        }
    }
    fs::path relative(normal + ".zip");
    if (relative.is_absolute()) {
        return {};
    }
    for (const auto& part : relative) {
        if (part == "..") {
            return {};
        }
    }
    std::error_code ec;
    const fs::path release = fs::canonical(m_root / "release", ec);
    if (ec) {
        return {};
    }
    const fs::path archive = fs::canonical(release / relative, ec);
    if (ec || !fs::is_regular_file(archive, ec)) {
        return {};
    }
    // A link inside the release folder must not lead out of it either.
    auto [end, _] = std::mismatch(release.begin(), release.end(), archive.begin(), archive.end());
    if (end != release.end()) {
        return {};
    }
    return archive;
}

void CUpdateService::RequestDownloadUpdateFile(CQelCall& call) {
    std::string file_name;
    DWORD value = 0;
    std::string name;
    call.args >> &file_name >> &value >> &name;
    const fs::path archive = ResolveReleaseArchive(file_name);
    if (archive.empty()) {
        return Answer(call, 0, "", 0);
    }
    std::error_code ec;
    const std::string offered_name =
        fs::relative(archive, fs::canonical(m_root / "release", ec), ec).generic_string();
    Answer(call, call.offer_file(offered_name), offered_name, 1);
}

fs::path CUpdateService::ResolveOffered(const std::string& name) const {
    std::error_code ec;
    fs::path path;
    const bool signature = name.ends_with(".minisig");
    const std::string file = signature ? name.substr(0, name.size() - 8) : name;
    if (file == "ZELUpDate.ini") {
        path = m_root / "release" / name;
    } else if (file.starts_with("material-") && file.ends_with(".pkg") &&
               file.find('/') == std::string::npos) {
        path = m_root / "cache" / name;
    } else if (!signature && name.ends_with(".zip")) {
        return ResolveReleaseArchive(name.substr(0, name.size() - 4));
    }
    return !path.empty() && fs::is_regular_file(path, ec) ? path : fs::path();
}

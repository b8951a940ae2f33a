#include "server/update-server/UpdateService.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#include "manifest/ProfileReader.h"
#include "plinth/core/Fd.h"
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

// A small file's bytes; empty when it cannot be read.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    : m_root(std::move(root)), m_cache(cache), m_published(m_root / "published") {}

void CUpdateService::Open() {
    std::error_code ec;
    if (!fs::is_directory(m_root, ec)) {
        throw std::runtime_error("server root " + m_root.string() + " is not a folder");
    }
    m_published.Open();
    ServedContent(true);
    try {
        PublishRelease();
    } catch (const std::exception& e) {
        // The release is published again when it is next asked for.
        std::cerr << "zel-update-server: cannot publish the release: " << e.what() << "\n";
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
    // Each function's failure goes into the log with its reason before it
    // goes back to the client in the reply.
    using Function = void (CUpdateService::*)(CQelCall&);
    const auto add = [this, &server](const std::string& name, Function function) {
        server.AddMethod(std::string(SERVICE_NAME), name + "_Callee",
                         [this, name, function](CQelCall& call) {
                             try {
                                 (this->*function)(call);
                             } catch (const CQelNetException& e) {
                                 m_failures.Write(name + " refused: " + e.What());
                                 throw;
                             } catch (const std::exception& e) {
                                 m_failures.Write(name + " failed: " + e.what());
                                 throw;
                             }
                         });
    };
    add("RequestDownloadDataFile", &CUpdateService::RequestDownloadDataFile);
    add("OnUpdateDataComplete", &CUpdateService::OnUpdateDataComplete);
    add("RequestDownloadIniFile", &CUpdateService::RequestDownloadIniFile);
    add("RequestDownloadUpdateFile", &CUpdateService::RequestDownloadUpdateFile);
}

CUpdateService::CServedContent::~CServedContent() {
    if (!copy.empty()) {
        std::error_code ec;
        fs::remove(copy, ec);
    }
}

std::shared_ptr<const CUpdateService::CServedContent> CUpdateService::ServedContent(bool at_start) {
    const fs::path content = m_root / "content.db";
    std::error_code ec;
    const auto stamp = fs::last_write_time(content, ec).time_since_epoch().count();
    const std::string state = ec ? std::string("-missing") : "-" + std::to_string(stamp);
    std::lock_guard lock(m_content_mutex);
    // A content that could not be read is tried again at the next call (a
    // write under way may have held it), but told once for its state.
    const bool told = m_content && m_content->state == state;
    if (told && m_content->error.empty()) {
        return m_content;
    }
    auto served = std::make_shared<CServedContent>();
    served->state = state;
    served->path = content;
    std::vector<CContentFault> faults;
    if (!FindContentFaults(content.string(), &faults, &served->error)) {
        // A missing content.db is told once at the start by the program;
        // what else keeps it from being read is told here.
        if (!told && !(at_start && ec)) {
            std::cerr << "zel-update-server: " << content.string() << ": " << served->error
                      << ": material updates fail until it can be read\n";
        }
    } else if (!faults.empty()) {
        served->copy = m_published.WorkPath(".content.db");
        served->path = served->copy;
        if (!WriteServableContent(content.string(), served->copy.string(), &faults,
                                  &served->error)) {
            if (!told) {
                std::cerr << "zel-update-server: " << content.string() << ": " << served->error
                          << "\n";
            }
            m_content = served;
            return served;
        }
        // The rows are named once the copy without them is served. At most this many rows are
        // named; a content of thousands of bad rows is told by their number.
        constexpr size_t kMaxNamed = 50;
        for (size_t i = 0; i < faults.size() && i < kMaxNamed; ++i) {
            std::cerr << "zel-update-server: " << content.string() << ": " << faults[i].why
                      << "; left out of the packages\n";
        }
        if (faults.size() > kMaxNamed) {
            std::cerr << "zel-update-server: " << content.string() << ": "
                      << faults.size() - kMaxNamed << " more rows left out of the packages\n";
        }
        std::cerr << "zel-update-server: " << content.string() << ": " << faults.size() << " row"
                  << (faults.size() > 1 ? "s" : "")
                  << " left out of the packages; the rest is served\n";
    }
    m_content = served;
    return served;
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
    const std::shared_ptr<const CServedContent> served = ServedContent();
    if (!served->error.empty()) {
        throw std::runtime_error(served->error);
    }
    const fs::path& content = served->path;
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
    // The state of the material: a package built from another is stale.
    const std::string& current = served->state;
    const std::string key = "pkg-" + std::to_string(COleDateTime(since).ToSeconds()) + "-" +
                            (until ? std::to_string(until->ToSeconds()) : std::string("all")) +
                            current;
    const std::string file_name = EnsurePackage(key, since, until, current, content);
    Answer(call, call.offer_file(file_name), file_name, 1);
}

std::string CUpdateService::EnsurePackage(const std::string& key, double since,
                                          const std::optional<COleDateTime>& until,
                                          const std::string& current, const fs::path& content) {
    std::unique_lock lock(m_cache_mutex);
    // A package being built here is waited for; another date's build is
    // not, and a published package is served at once, whoever built it.
    for (;;) {
        if (m_building.count(key) != 0) {
            m_cache_changed.wait(lock);
            continue;
        }
        if (const std::optional<std::string> name = m_published.ReadIndex(key)) {
            lock.unlock();
            m_published.TouchIndex(key);
            // Built by an instance without the key: signed now.
            std::string error;
            if (m_sign_key && m_published.Resolve(*name + ".minisig").empty() &&
                !SignPackage(m_published.Resolve(*name), *name, since, until, &error)) {
                throw std::runtime_error("cannot sign package: " + error);
            }
            return *name;
        }
        if (m_builds >= std::max<size_t>(m_cache.max_parallel_builds, 1)) {
            m_cache_changed.wait(lock);
            continue;
        }
        break;
    }
    m_building.insert(key);
    ++m_builds;
    lock.unlock();

    const fs::path building = m_published.WorkPath(".pkg");
    CPackResult built;
    std::string name;
    try {
        built = WriteMaterialPackage(content.string(), COleDateTime(since), building.string(),
                                     kPackagePassword, until);
        if (built.ok) {
            name = m_published.NameFor(building, "pkg", ".pkg");
            // The signature is in place before the package it signs, and the
            // package before the index entry that names it.
            if (m_sign_key && !SignPackage(building, name, since, until, &built.error)) {
                built.ok = false;
            }
        }
        if (built.ok) {
            const CPublishedFolder::CLock published_lock(m_published);
            // Another instance that built the same package first wins: its
            // package is the one named, and ours is not published.
            if (const std::optional<std::string> first = m_published.ReadIndex(key)) {
                name = *first;
            } else {
                m_published.Place(building, name);
                m_published.WriteIndex(key, name);
            }
        }
        if (built.ok && m_sign_key && m_published.Resolve(name + ".minisig").empty() &&
            !SignPackage(m_published.Resolve(name), name, since, until, &built.error)) {
            built.ok = false;
        }
    } catch (const std::exception& e) {
        built.ok = false;
        built.error = e.what();
    }
    std::error_code ec;
    fs::remove(building, ec);
    if (built.ok) {
        ++m_build_count;
        try {
            m_published.TrimPackages(current, key, m_cache.max_bytes, m_cache.max_count);
        } catch (const std::exception& e) {
            std::cerr << "zel-update-server: cannot trim the published packages: " << e.what()
                      << "\n";
        }
    }

    lock.lock();
    m_building.erase(key);
    --m_builds;
    lock.unlock();
    m_cache_changed.notify_all();
    if (!built.ok) {
        throw std::runtime_error("cannot build package: " + built.error);
    }
    return name;
}

bool CUpdateService::SignPackage(const fs::path& file, const std::string& name, double since,
                                 const std::optional<COleDateTime>& until, std::string* error) {
    const std::string comment = zel::sign::FormatTrustedComment(
        zel::sign::PackageComment(fs::path(name).filename().string(), COleDateTime(since).Format(),
                                  until ? until->Format() : std::string()));
    const fs::path signature = m_published.WorkPath(".minisig");
    const zel::sign::CSignStatus status =
        zel::sign::SignFile(*m_sign_key, file.string(), signature.string(), comment);
    if (!status) {
        *error = status.message;
        fs::remove(signature);
        return false;
    }
    try {
        CFd fd(::open(signature.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.Valid() || ::fchmod(fd.Get(), 0644) != 0 || ::fsync(fd.Get()) != 0) {
            throw std::runtime_error("cannot flush " + signature.string());
        }
        m_published.Place(signature, name + ".minisig");
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    return true;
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
    // The manifest handed out is the published one, and its version is read
    // from the same bytes.
    const std::string manifest = PublishRelease();
    const std::string version =
        manifest.empty() ? std::string() : ReadManifestVersion(m_published.Resolve(manifest));
    if (version.empty() || !(LeadingNumber(version) > installed)) {
        return Answer(call, 0, "", 0);
    }
    Answer(call, call.offer_file(manifest), manifest, 1);
}

std::string CUpdateService::PublishReleaseFile(const fs::path& file, std::string_view ext) {
    // Called with m_release_mutex held.
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    const fs::file_time_type changed = fs::last_write_time(file, ec);
    if (ec) {
        throw std::runtime_error("cannot read " + file.string() + ": " + ec.message());
    }
    auto known = m_release_copies.find(file.string());
    if (known != m_release_copies.end() && known->second.size == size &&
        known->second.changed == changed && !m_published.Resolve(known->second.name).empty()) {
        return known->second.name;
    }
    const std::string name = m_published.PublishCopy(file, "rel", ext);
    m_release_copies[file.string()] = CPublishedCopy{size, changed, name};
    return name;
}

std::string CUpdateService::PublishRelease() {
    std::lock_guard lock(m_release_mutex);
    const fs::path release = m_root / "release";
    const fs::path manifest = release / "ZELUpDate.ini";
    std::error_code ec;
    if (!fs::is_regular_file(manifest, ec)) {
        return {};
    }
    // Every archive first, so that a manifest is never published before
    // the archives it lists.
    for (auto it = fs::recursive_directory_iterator(release, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.ends_with(".zip") && it->is_regular_file(ec)) {
            const fs::path relative = fs::relative(it->path(), release, ec);
            const std::string entry = relative.generic_string();
            // Only what a client could ask for: inside the folder.
            if (!ResolveReleaseArchive(entry.substr(0, entry.size() - 4)).empty()) {
                PublishReleaseFile(it->path(), ".zip");
            }
        }
    }
    const std::string name = PublishReleaseFile(manifest, ".ini");
    // The manifest's signature follows the release folder's: the publisher
    // may sign the same manifest again (another key), or take it back.
    const fs::path signature = zel::sign::SignaturePathFor(manifest.string());
    const fs::path published = m_published.Resolve(name + ".minisig");
    if (!fs::is_regular_file(signature, ec)) {
        if (!published.empty()) {
            fs::remove(published, ec);
        }
    } else if (published.empty() || ReadWhole(published) != ReadWhole(signature)) {
        m_published.ReplaceWithCopy(signature, name + ".minisig");
    }
    return name;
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
    std::string offered;
    {
        std::lock_guard lock(m_release_mutex);
        offered = PublishReleaseFile(archive, ".zip");
    }
    Answer(call, call.offer_file(offered), offered, 1);
}

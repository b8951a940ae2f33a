/*
 * Implements the SQLite connection: opening a file with checks that sort failures into DbOpenError
 * kinds, a cache of prepared statements keyed by their text, parameter binding, savepoint
 * transactions and the Access-dialect helpers. Open and ConnectAccess both go through OpenFile,
 * which closes any earlier database, asks the file system about the file before SQLite touches it,
 * and reads the schema once so that damage or a lock shows at open time. ConnectAccess decrypts a
 * package into a temporary file that Close deletes, and opens it in the untrusted mode whose trace
 * and progress callbacks bound each statement's running time. Statements handed out by Prepare
 * stay owned by the cache until Close finalizes them.
 */
#include "tabula/AdoConnection.h"

#include <sqlite3.h>
#include <string.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "plinth/core/FileSystem.h"
#include "plinth/core/Files.h"
#include "tabula/PackageFile.h"

// The wrapped statement belongs to the connection's cache, so it is only reset and its bindings
// cleared here, never finalized; the next user of the same SQL text starts from a clean statement.
CDbStatement::~CDbStatement() {
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

CAdoConnection::CAdoConnection(void* /*owner*/) {}

// Closing also finalizes cached statements and deletes a package's decrypted copy, so destroying
// the connection leaves no temporary file behind.
CAdoConnection::~CAdoConnection() {
    Close();
}

namespace {
// Reads a big-endian unsigned number of the given byte count, as the SQLite file header stores
// them; for example the bytes 0x10 0x00 give 4096.
uint32_t ReadBigEndian(const unsigned char* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// A database whose header promises more pages than the file holds was cut
// short; SQLite itself only notices when it reaches the missing pages.
bool LooksTruncated(const std::string& path, std::uintmax_t file_size) {
    if (file_size == 0) {
        return false;  // an empty file is an empty database
    }
    // A file too short to hold the 100-byte header counts as truncated.
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    unsigned char header[100];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
        return true;
    }
    // Page size at offset 16; the stored value 1 stands for 65536, which does not fit in two
    // bytes.
    uint32_t page_size = ReadBigEndian(header + 16, 2);
    if (page_size == 1) {
        page_size = 65536;
    }
    // The page count at offset 28 is trusted only while the version-valid-for number at offset 92
    // equals the change counter at offset 24.
    uint32_t change_counter = ReadBigEndian(header + 24, 4);
    uint32_t pages = ReadBigEndian(header + 28, 4);
    uint32_t valid_for = ReadBigEndian(header + 92, 4);
    if (pages == 0 || valid_for != change_counter) {
        return false;  // the header's size field is not in use
    }
    // Widened to 64 bits so that pages times page size cannot wrap; for example 10 pages of 4096
    // bytes need 40960 bytes, and a 20000-byte file is reported as truncated.
    return static_cast<uint64_t>(file_size) < static_cast<uint64_t>(pages) * page_size;
}

// access_contains(text, pattern): the meaning of Access's
// "text LIKE '%pattern%'": a substring test in which ASCII letters match in
// either case and every other byte matches itself. NULL text never matches.
void AccessContains(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
    // A NULL text gives 0 before the pattern is looked at.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    size_t text_len = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    const char* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    size_t pattern_len = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
    // An empty pattern, and a NULL one (for which SQLite gives no text), matches any non-NULL
    // text, as '%%' would.
    if (pattern == nullptr || pattern_len == 0) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    // A text shorter than the pattern cannot contain it.
    if (text == nullptr || text_len < pattern_len) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    // When no byte of the pattern is a letter, case cannot matter and a plain byte search gives
    // the answer.
    bool has_letters = false;
    for (size_t i = 0; i < pattern_len && !has_letters; ++i) {
        has_letters = std::isalpha(static_cast<unsigned char>(pattern[i])) != 0;
    }
    if (!has_letters) {
        sqlite3_result_int(
            ctx, std::string_view(text, text_len).find(std::string_view(pattern, pattern_len)) !=
                     std::string_view::npos);
        return;
    }
    // Folds only 'A' to 'Z' onto lower case; bytes of multi-byte UTF-8 characters pass unchanged,
    // so they must match exactly.
    auto lower = [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    };
    const char first = lower(static_cast<unsigned char>(pattern[0]));
    // Tries each start that leaves room for the whole pattern; for text "xaB" and pattern "Ab",
    // start 1 matches 'a' and then 'B' against 'b', so k reaches 2 and the result is 1.
    for (size_t i = 0; i + pattern_len <= text_len; ++i) {
        if (lower(static_cast<unsigned char>(text[i])) != first) {
            continue;
        }
        size_t k = 1;
        while (k < pattern_len && lower(static_cast<unsigned char>(text[i + k])) ==
                                      lower(static_cast<unsigned char>(pattern[k]))) {
            ++k;
        }
        if (k == pattern_len) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

DbOpenError ClassifyError(int rc) {
    // Extended result codes are switched on for every connection, so only the low byte, the
    // primary code, is compared.
    switch (rc & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
            return DbOpenError::Damaged;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return DbOpenError::Busy;
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            return DbOpenError::Denied;
        default:
            return DbOpenError::Unreadable;
    }
}

// Sorts the errno values from the file-system checks; anything not listed becomes Unreadable.
DbOpenError ClassifyErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return DbOpenError::Missing;
        case EACCES:
        case EPERM:
        case EROFS:
            return DbOpenError::Denied;
        default:
            return DbOpenError::Unreadable;
    }
}
}  // namespace

int CAdoConnection::OnProgress(void* self) {
    auto* conn = static_cast<CAdoConnection*>(self);
    // Non-zero interrupts the statement.
    return std::chrono::steady_clock::now() - conn->m_lastProgress > conn->m_queryLimit ? 1 : 0;
}

int CAdoConnection::OnTrace(unsigned /*type*/, void* self, void* /*p*/, void* /*x*/) {
    // A statement starts or hands out a row: the clock starts afresh.
    static_cast<CAdoConnection*>(self)->m_lastProgress = std::chrono::steady_clock::now();
    return 0;
}

int CAdoConnection::OpenFile(const std::string& path, int flags, bool untrusted) {
    // Any database opened earlier is closed first, and the error state is reset so a success
    // leaves None.
    Close();
    m_openError = DbOpenError::None;
    m_openErrorText.clear();
    // Every failure path records the kind and text and closes the handle, since sqlite3_open_v2
    // can hand out a handle even when it fails.
    auto fail = [this](DbOpenError why, std::string text) {
        m_openError = why;
        m_openErrorText = std::move(text);
        Close();
        return 0;
    };
    std::error_code status_error;
    // The error_code overload does not throw; a path that is simply absent is reported with
    // ENOENT's text.
    const auto status = std::filesystem::status(PathFromUtf8(path), status_error);
    if (status_error || !std::filesystem::exists(status)) {
        const int err = status_error ? status_error.value() : ENOENT;
        return fail(ClassifyErrno(err), std::strerror(err));
    }
    // A directory is named as such; other special files get a fixed text.
    if (!std::filesystem::is_regular_file(status)) {
        return fail(DbOpenError::Unreadable, std::filesystem::is_directory(status)
                                                 ? std::strerror(EISDIR)
                                                 : "not a regular file");
    }
    // SQLite would open a file it may not write for reading only, without
    // a word: ask the system first, so that a permission is named as such.
    const bool write = (flags & SQLITE_OPEN_READWRITE) != 0;
    // FileAccessError gives an errno value, 0 when the file may be read (and written, if asked
    // for).
    if (const int err = FileAccessError(path, write); err != 0) {
        return fail(ClassifyErrno(err), std::strerror(err));
    }
    // No CREATE flag is passed, so the file must already exist; NOMUTEX means this connection must
    // not be used by two threads at once.
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        return fail(ClassifyError(rc), sqlite3_errstr(rc));
    }
    // Needed by the classifiers, which mask the extended code back to the primary one.
    sqlite3_extended_result_codes(m_db, 1);
    // A lock held by another program is reported after a short wait; the
    // statements of an open connection wait longer.
    sqlite3_busy_timeout(m_db, kOpenBusyTimeoutMs);
    // Packages from outside: schema functions are not trusted, the defensive mode blocks direct
    // writes to the schema, triggers, views and extension loading are off, and the clock for the
    // query limit starts now.
    if (untrusted) {
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        // Trace events of each statement start and each row reset m_lastProgress; the progress
        // handler runs every 10000 virtual-machine steps and interrupts a statement once
        // m_queryLimit has passed since then.
        m_lastProgress = std::chrono::steady_clock::now();
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, &OnTrace, this);
        sqlite3_progress_handler(m_db, 10000, &OnProgress, this);
    }
    // Registered on every connection, trusted or not, so statements translated from Access
    // conditions can call it.
    sqlite3_create_function_v2(m_db, "access_contains", 2,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               &AccessContains, nullptr, nullptr, nullptr);
    // Reading the schema is the first real access: it tells garbage from a
    // database and a locked database from a damaged one.
    rc = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return fail(ClassifyError(rc), sqlite3_errmsg(m_db));
    }
    // A file SQLite quietly opened read-only although writing was asked for is refused, so Open's
    // promise of write access holds.
    if (write && sqlite3_db_readonly(m_db, "main") == 1) {
        return fail(DbOpenError::Denied, std::strerror(EROFS));
    }
    // If file_size fails it returns the largest uintmax_t, which never counts as truncated.
    if (LooksTruncated(path, std::filesystem::file_size(PathFromUtf8(path), status_error))) {
        return fail(DbOpenError::Damaged, "the file is shorter than its header says");
    }
    // Only after every open check passes does the longer statement wait replace the short one.
    sqlite3_busy_timeout(m_db, kStatementBusyTimeoutMs);
    return 1;
}

int CAdoConnection::Open(const std::string& path, bool read_only) {
    if (!OpenFile(path, read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE)) {
        return 0;
    }
    Exec("PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;");
    return 1;
}

// Cached statements must be finalized before the handle is closed, or sqlite3_close_v2 would keep
// the database open until they are.
void CAdoConnection::FinalizeAll() {
    for (auto& [sql, stmt] : m_cache) {
        sqlite3_finalize(stmt);
    }
    m_cache.clear();
}

void CAdoConnection::Close() {
    FinalizeAll();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    // The temporary copy is removed only after its handle is closed.
    if (!m_tempPath.empty()) {
        RemoveTempFile(m_tempPath);
        m_tempPath.clear();
    }
}

std::string CAdoConnection::GetLastError() const {
    return m_db ? sqlite3_errmsg(m_db) : "database not open";
}

DbFailure CAdoConnection::GetLastFailure() const {
    if (!m_db) {
        return DbFailure::Other;
    }
    // CANTOPEN is counted with the read-only failures.
    switch (sqlite3_extended_errcode(m_db) & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return DbFailure::Busy;
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
            return DbFailure::ReadOnly;
        case SQLITE_FULL:
            return DbFailure::Full;
        default:
            return DbFailure::Other;
    }
}

CDbStatement CAdoConnection::Prepare(std::string_view sql) {
    if (!m_db) {
        return CDbStatement();
    }
    // The map's transparent comparator lets a string_view find an entry without building a string.
    if (auto it = m_cache.find(sql); it != m_cache.end()) {
        return CDbStatement(it->second);
    }
    sqlite3_stmt* stmt = nullptr;
    // The PERSISTENT flag hints that the statement will be kept and reused.
    int rc = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK || stmt == nullptr) {
        sqlite3_finalize(stmt);
        return CDbStatement();
    }
    // The cache owns the statement from here on; each CDbStatement returned for this text wraps
    // the same handle.
    m_cache.emplace(std::string(sql), stmt);
    return CDbStatement(stmt);
}

int CAdoConnection::Exec(std::string_view sql) {
    if (!m_db) {
        return 0;
    }
    // Copied because sqlite3_exec needs a NUL-terminated string; it runs every statement in the
    // text, separated by semicolons.
    std::string text(sql);
    return sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 1 : 0;
}

int CAdoConnection::Bind(sqlite3_stmt* stmt, const std::vector<CDbValue>& values) {
    // Parameters are numbered from 1 in the order of the values; a value past the statement's last
    // parameter makes the bind fail.
    int index = 1;
    for (const CDbValue& value : values) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(value)) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (const auto* i = std::get_if<int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt, index, *i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt, index, *d);
        } else if (const auto* s = std::get_if<std::string>(&value)) {
            rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()),
                                   SQLITE_TRANSIENT);
        } else if (const auto* t = std::get_if<COleDateTime>(&value)) {
            // Dates are bound as text in the form StoreDate reads back.
            std::string text = t->Format();
            rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        }
        // The first failing bind stops the loop; parameters bound before it stay bound.
        if (rc != SQLITE_OK) {
            return 0;
        }
        ++index;
    }
    return 1;
}

namespace {
// The name is spliced into SQL text, so only letters, digits and underscores are accepted; an
// empty name is refused.
bool IsSavepointName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}
}  // namespace

// Begin and Commit return 1 only when the name is accepted and the statement runs.
int CAdoConnection::Begin(std::string_view name) {
    return IsSavepointName(name) && Exec("SAVEPOINT " + std::string(name));
}

int CAdoConnection::Commit(std::string_view name) {
    return IsSavepointName(name) && Exec("RELEASE " + std::string(name));
}

int CAdoConnection::Rollback(std::string_view name) {
    if (!IsSavepointName(name)) {
        return 0;
    }
    std::string n(name);
    // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE follows to end it,
    // just as a Commit would.
    return Exec("ROLLBACK TO " + n) && Exec("RELEASE " + n);
}

std::string TranslateAccessSql(std::string_view sql) {
    // "SELECT TOP n rest" -> "SELECT rest LIMIT n" (case-insensitive keywords).
    auto lower_starts = [&](size_t pos, std::string_view word) {
        if (sql.size() < pos + word.size()) {
            return false;
        }
        for (size_t i = 0; i < word.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(sql[pos + i])) != word[i]) {
                return false;
            }
        }
        return true;
    };
    // Keywords are matched without regard to case because the text is lowered and compared with a
    // lower-case word; exactly one space must follow TOP.
    if (!lower_starts(0, "select top ")) {
        return std::string(sql);
    }
    // The digits start right after "select top ", which is 11 characters long.
    size_t pos = 11;
    size_t digits = pos;
    while (digits < sql.size() && std::isdigit(static_cast<unsigned char>(sql[digits]))) {
        ++digits;
    }
    // Unchanged unless at least one digit is followed by a space; "SELECT TOP 5;" or "SELECT TOP
    // x" pass through as they are.
    if (digits == pos || digits >= sql.size() || sql[digits] != ' ') {
        return std::string(sql);
    }
    std::string out = "SELECT ";
    out.append(sql.substr(digits + 1));
    // Trailing semicolons and spaces are removed so that LIMIT ends the statement; "select TOP 5 *
    // FROM t;" becomes "SELECT * FROM t LIMIT 5".
    while (!out.empty() && (out.back() == ';' || out.back() == ' ')) {
        out.pop_back();
    }
    out += " LIMIT ";
    out.append(sql.substr(pos, digits - pos));
    return out;
}

int CAdoConnection::ConnectAccess(const std::string& path, bool /*read_only*/,
                                  std::string_view password, int /*options*/) {
    Close();
    m_openError = DbOpenError::None;
    m_openErrorText.clear();
    // When no temporary path is available, 0 is returned with the open error left at None.
    std::string temp = GeneralTempMDBFilePath();
    if (temp.empty()) {
        return 0;
    }
    std::string error;
    // A package that cannot be verified or decrypted is reported as Damaged with the decryptor's
    // own text.
    if (!DecryptPackageImage(path, temp, password, &error)) {
        RemoveTempFile(temp);
        m_openError = DbOpenError::Damaged;
        m_openErrorText = std::move(error);
        return 0;
    }
    // The decrypted copy is private (mode 0600) and read only through this
    // connection; Close removes it. Its schema is the sender's: nothing in
    // it is trusted to run, and a statement that runs too long without a
    // row is stopped.
    if (!OpenFile(temp, SQLITE_OPEN_READONLY, true)) {
        // OpenFile's Close cannot remove the copy because m_tempPath is not set yet, so it is
        // removed here.
        RemoveTempFile(temp);
        return 0;
    }
    // Set only after a successful open, so that the later Close deletes the copy.
    m_tempPath = temp;
    return 1;
}

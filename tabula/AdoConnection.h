#pragma once
// A connection to one SQLite database file, with the statement helpers the
// operators build on.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plinth/core/OleDateTime.h"

// SQLite stays behind this layer: its users see the handles only by name.
struct sqlite3;
struct sqlite3_stmt;

// A value bound to a statement parameter.
using CDbValue = std::variant<std::monostate, int64_t, double, std::string, COleDateTime>;

// Why opening a database failed.
enum class DbOpenError {
    None,
    Missing,     // no file at the path
    Damaged,     // not a database, or a truncated or corrupt one
    Busy,        // locked by another process; the file itself is fine
    Denied,      // no permission to read and write the file or to reach it
    Unreadable,  // not a plain file, or an I/O error
};

// What kind of failure a connection's last statement met.
enum class DbFailure {
    Other,     // anything else (a constraint, a damaged file, an I/O error)
    Busy,      // another process holds a lock
    ReadOnly,  // the file or the connection may not be written
    Full,      // no room left on the disk
};

// How long opening waits for another process's lock before it gives up: a
// locked store is reported at once rather than after the statements' wait.
inline constexpr int kOpenBusyTimeoutMs = 500;
// How long a statement waits for another process's lock.
inline constexpr int kStatementBusyTimeoutMs = 3000;

// A prepared statement from a connection's cache; reset on destruction.
class CDbStatement {
public:
    CDbStatement() = default;
    explicit CDbStatement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    CDbStatement(CDbStatement&& other) noexcept : m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    CDbStatement& operator=(CDbStatement&&) = delete;
    CDbStatement(const CDbStatement&) = delete;
    ~CDbStatement();
    sqlite3_stmt* get() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

class CAdoConnection {
public:
    // The owner argument stays in the signature the callers use; unused.
    explicit CAdoConnection(void* owner = nullptr);
    CAdoConnection(const CAdoConnection&) = delete;
    CAdoConnection& operator=(const CAdoConnection&) = delete;
    ~CAdoConnection();

    // Opens an existing database for reading and writing (or, with read_only,
    // for reading only). A file that can be read but not written is refused
    // as Denied for reading and writing. Non-zero on success; on failure
    // GetOpenError tells why and GetOpenErrorText gives the system's words.
    int Open(const std::string& path, bool read_only = false);
    // Opens a material package: verifies and decrypts it with the password
    // into a private temporary database that is opened read-only and removed
    // again by Close. The flag and the last argument are kept for callers.
    int ConnectAccess(const std::string& path, bool read_only, std::string_view password,
                      int options);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    DbOpenError GetOpenError() const { return m_openError; }
    const std::string& GetOpenErrorText() const { return m_openErrorText; }
    // The text of SQLite's last error.
    std::string GetLastError() const;
    // The kind of the last statement's failure (Other when not open).
    DbFailure GetLastFailure() const;

    // A cached prepared statement for the text, or an empty one on error.
    CDbStatement Prepare(std::string_view sql);
    // Runs statements without results. Non-zero on success.
    int Exec(std::string_view sql);
    // Binds the values to parameters 1..n. Non-zero on success.
    static int Bind(sqlite3_stmt* stmt, const std::vector<CDbValue>& values);

    // Nested transactions, through savepoints; each Begin needs one Commit or
    // Rollback. Non-zero on success.
    int Begin(std::string_view name);
    int Commit(std::string_view name);
    int Rollback(std::string_view name);

    sqlite3* GetHandle() const { return m_db; }

    // How long a statement of an untrusted database (a package) may run
    // without producing a row before it is interrupted.
    static constexpr std::chrono::seconds kUntrustedQueryLimit{20};
    void SetUntrustedQueryLimit(std::chrono::milliseconds limit) { m_queryLimit = limit; }

private:
    // untrusted: a database from outside; its schema runs no functions,
    // may not be changed, and its statements are bounded in time.
    int OpenFile(const std::string& path, int flags, bool untrusted = false);
    void FinalizeAll();
    static int OnProgress(void* self);
    static int OnTrace(unsigned type, void* self, void* p, void* x);

    sqlite3* m_db = nullptr;
    DbOpenError m_openError = DbOpenError::None;
    std::string m_openErrorText;
    std::map<std::string, sqlite3_stmt*, std::less<>> m_cache;
    std::string m_tempPath;  // the decrypted copy of a package, removed by Close
    // Untrusted databases: when the running statement last made progress.
    std::chrono::steady_clock::time_point m_lastProgress;
    std::chrono::milliseconds m_queryLimit{kUntrustedQueryLimit};
};

// Statements may use access_contains(text, pattern), the meaning of the Access
// condition text LIKE '%pattern%': a substring test, ASCII letters in either
// case, the pattern taken literally.

// Carries out the few constructions of the Access dialect the store's
// statements use: "SELECT TOP n ..." becomes "SELECT ... LIMIT n".
std::string TranslateAccessSql(std::string_view sql);

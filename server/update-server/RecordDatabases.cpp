// The two databases the completion records go to: the server root's SQLite
// file, and a PostgreSQL server through libpq. Both hold the same table,
// UpdateDataLog(ID, ComputerID, Code, LogTime), with LogTime as text
// "YYYY-MM-DD HH:MM:SS", so that the rows read the same either way.

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/update-server/RecordWriter.h"

namespace {

// ------------------------------------------------------------------ SQLite

constexpr const char* kSqliteTable =
    "CREATE TABLE IF NOT EXISTS UpdateDataLog("
    "ID INTEGER PRIMARY KEY AUTOINCREMENT, ComputerID TEXT NOT NULL, "
    "Code INTEGER NOT NULL, LogTime TEXT NOT NULL)";

struct CSqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct CStatementCloser {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

class CSqliteRecords final : public IRecordDatabase {
public:
    explicit CSqliteRecords(std::filesystem::path file) : m_file(std::move(file)) {
        if (std::string error; !Connect(&error)) {
            throw std::runtime_error(error);
        }
    }

    std::string Describe() const override { return m_file.string(); }

    bool Connect(std::string* error) override {
        if (m_insert) {
            return true;
        }
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(m_file.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        std::unique_ptr<sqlite3, CSqliteCloser> db(raw);
        if (rc != SQLITE_OK) {
            *error = "cannot open " + m_file.string() + ": " +
                     (raw ? sqlite3_errmsg(raw) : "out of memory");
            return false;
        }
        // Another program holding the file is waited for a while; the
        // writer's own pause follows.
        sqlite3_busy_timeout(raw, 2000);
        char* message = nullptr;
        if (sqlite3_exec(raw, kSqliteTable, nullptr, nullptr, &message) != SQLITE_OK) {
            *error = "cannot prepare " + m_file.string() + ": " + (message ? message : "unknown");
            sqlite3_free(message);
            return false;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(
                raw, "INSERT INTO UpdateDataLog(ComputerID, Code, LogTime) VALUES(?1, ?2, ?3)", -1,
                &st, nullptr) != SQLITE_OK) {
            *error = std::string("cannot prepare the insert: ") + sqlite3_errmsg(raw);
            return false;
        }
        m_db = std::move(db);
        m_insert.reset(st);
        return true;
    }

    EWrite Write(const std::vector<CCompletionRecord>& rows, std::string* error) override {
        sqlite3* db = m_db.get();
        if (!Exec("BEGIN IMMEDIATE", error)) {
            return Failed(error);
        }
        sqlite3_stmt* st = m_insert.get();
        for (const CCompletionRecord& row : rows) {
            sqlite3_bind_text(st, 1, row.computer_id.data(),
                              static_cast<int>(row.computer_id.size()), SQLITE_STATIC);
            sqlite3_bind_int(st, 2, row.code);
            sqlite3_bind_text(st, 3, row.log_time.data(), static_cast<int>(row.log_time.size()),
                              SQLITE_STATIC);
            const int rc = sqlite3_step(st);
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            if (rc != SQLITE_DONE) {
                *error = sqlite3_errmsg(db);
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                return rc == SQLITE_CONSTRAINT || rc == SQLITE_TOOBIG || rc == SQLITE_MISMATCH
                           ? EWrite::kRefused
                           : Failed(error);
            }
        }
        if (!Exec("COMMIT", error)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return Failed(error);
        }
        return EWrite::kWritten;
    }

private:
    bool Exec(const char* sql, std::string* error) {
        if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(m_db.get());
            return false;
        }
        return true;
    }
    // A busy or broken file: opened afresh at the next attempt.
    EWrite Failed(std::string* error) {
        *error = m_file.string() + ": " + *error;
        m_insert.reset();
        m_db.reset();
        return EWrite::kUnreachable;
    }

    std::filesystem::path m_file;
    std::unique_ptr<sqlite3, CSqliteCloser> m_db;
    std::unique_ptr<sqlite3_stmt, CStatementCloser> m_insert;
};

// -------------------------------------------------------------- PostgreSQL

// Identifiers quoted, so that the names keep their case as in SQLite.
constexpr const char* kPostgresTable =
    "CREATE TABLE IF NOT EXISTS \"UpdateDataLog\"("
    "\"ID\" BIGSERIAL PRIMARY KEY, \"ComputerID\" TEXT NOT NULL, "
    "\"Code\" INTEGER NOT NULL, \"LogTime\" TEXT NOT NULL)";
constexpr size_t kRowsPerStatement = 1000;  // 3 parameters each, of at most 65,535

struct CConnectionCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct CResultCloser {
    void operator()(PGresult* r) const { PQclear(r); }
};
using CResult = std::unique_ptr<PGresult, CResultCloser>;

// The connection string without its password, for the log.
std::string WithoutPassword(const std::string& connection) {
    // postgresql://user:secret@host/db
    const size_t scheme = connection.find("://");
    const size_t at = connection.find('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme) {
        return connection;
    }
    const size_t colon = connection.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) {
        return connection;
    }
    return connection.substr(0, colon) + ":***" + connection.substr(at);
}

class CPostgresRecords final : public IRecordDatabase {
public:
    explicit CPostgresRecords(std::string connection)
        : m_connection(std::move(connection)), m_shown(WithoutPassword(m_connection)) {}

    std::string Describe() const override { return m_shown; }

    bool Connect(std::string* error) override {
        if (m_conn && PQstatus(m_conn.get()) == CONNECTION_OK) {
            return true;
        }
        // The connection string's own settings win over these defaults.
        const char* keys[] = {"connect_timeout", "client_encoding", "application_name", "dbname",
                              nullptr};
        const char* values[] = {"5", "UTF8", "zel-update-server", m_connection.c_str(), nullptr};
        m_conn.reset(PQconnectdbParams(keys, values, 1));
        if (!m_conn || PQstatus(m_conn.get()) != CONNECTION_OK) {
            *error = m_conn ? Trimmed(PQerrorMessage(m_conn.get())) : "out of memory";
            m_conn.reset();
            return false;
        }
        // "already exists, skipping" and the like are not for the log.
        PQsetNoticeProcessor(
            m_conn.get(), [](void*, const char*) {}, nullptr);
        // Instances that start together race to create the table; the
        // loser finds it there the second time.
        for (int attempt = 0; attempt < 2; ++attempt) {
            CResult r(PQexec(m_conn.get(), kPostgresTable));
            if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) {
                return true;
            }
            *error = "cannot create the table: " + Trimmed(PQresultErrorMessage(r.get()));
        }
        m_conn.reset();
        return false;
    }

    EWrite Write(const std::vector<CCompletionRecord>& rows, std::string* error) override {
        // A text with a zero byte cannot be passed as text at all.
        for (const CCompletionRecord& row : rows) {
            if (row.computer_id.find('\0') != std::string::npos) {
                *error = "a computer identifier holds a zero byte";
                return EWrite::kRefused;
            }
        }
        if (!Command("BEGIN", error)) {
            return Failed();
        }
        for (size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
            const size_t n = std::min(kRowsPerStatement, rows.size() - first);
            std::string sql =
                "INSERT INTO \"UpdateDataLog\"(\"ComputerID\", \"Code\", \"LogTime\") VALUES";
            std::vector<const char*> values;
            std::vector<int> lengths;
            std::vector<std::string> codes;
            codes.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                const CCompletionRecord& row = rows[first + i];
                const std::string p = std::to_string(i * 3 + 1);
                sql += (i ? ",($" : "($") + p + ", $" + std::to_string(i * 3 + 2) + "::integer, $" +
                       std::to_string(i * 3 + 3) + ")";
                codes.push_back(std::to_string(row.code));
                values.insert(values.end(), {row.computer_id.c_str(), codes.back().c_str(),
                                             row.log_time.c_str()});
                lengths.insert(lengths.end(), {static_cast<int>(row.computer_id.size()),
                                               static_cast<int>(codes.back().size()),
                                               static_cast<int>(row.log_time.size())});
            }
            CResult r(PQexecParams(m_conn.get(), sql.c_str(), static_cast<int>(values.size()),
                                   nullptr, values.data(), lengths.data(), nullptr, 0));
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
                *error = Trimmed(PQresultErrorMessage(r.get()));
                const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
                const std::string sqlstate = state ? state : "";
                // Class 22 (data exception) and 23 (integrity): the rows.
                if (PQstatus(m_conn.get()) == CONNECTION_OK &&
                    (sqlstate.starts_with("22") || sqlstate.starts_with("23"))) {
                    std::string ignored;
                    Command("ROLLBACK", &ignored);
                    return EWrite::kRefused;
                }
                return Failed();
            }
        }
        if (!Command("COMMIT", error)) {
            return Failed();
        }
        return EWrite::kWritten;
    }

private:
    static std::string Trimmed(const char* message) {
        std::string text = message ? message : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        for (char& c : text) {
            if (c == '\n') {
                c = ' ';
            }
        }
        return text;
    }
    bool Command(const char* sql, std::string* error) {
        CResult r(PQexec(m_conn.get(), sql));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            *error = Trimmed(PQresultErrorMessage(r.get()));
            return false;
        }
        return true;
    }
    // Any other failure: a new connection at the next attempt (which also
    // creates the table again, should it have gone).
    EWrite Failed() {
        m_conn.reset();
        return EWrite::kUnreachable;
    }

    std::string m_connection;
    std::string m_shown;
    std::unique_ptr<PGconn, CConnectionCloser> m_conn;
};

}  // namespace

std::unique_ptr<IRecordDatabase> OpenSqliteRecords(const std::filesystem::path& file) {
    return std::make_unique<CSqliteRecords>(file);
}

std::unique_ptr<IRecordDatabase> MakePostgresRecords(const std::string& connection) {
    return std::make_unique<CPostgresRecords>(connection);
}

bool IsPostgresConnection(const std::string& text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

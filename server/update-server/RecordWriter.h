#pragma once
// The records of completed updates (table UpdateDataLog), written off the
// path of a reply: the remote function only queues its row, and a thread of
// the writer's own writes the queued rows in batches, one transaction per
// batch, to a database: the server root's SQLite file (server.db) by
// default, or a PostgreSQL server.
//
// A database that cannot be reached never fails an update. Its rows stay
// queued, up to a bound; the writer tries again with a growing pause (0.1 s
// doubling to 5 s) and writes them when the database is back. Beyond the
// bound new rows are dropped, and one line in the log says how many once the
// database takes rows again (or at the stop). A row the database refuses
// for its content (PostgreSQL takes no text that is not UTF-8) is dropped
// on its own with a line in the log; the rest of its batch is written.
// Stop writes every queued row before it returns, waiting for an unreachable
// database up to a grace time, after which the log says how many were lost.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One row of UpdateDataLog.
struct CCompletionRecord {
    std::string computer_id;
    int code = 0;
    std::string log_time;  // "YYYY-MM-DD HH:MM:SS", local time
    bool operator==(const CCompletionRecord&) const = default;
};

// A database that takes rows of UpdateDataLog.
class IRecordDatabase {
public:
    virtual ~IRecordDatabase() = default;
    // Where the rows go, for the log (no password).
    virtual std::string Describe() const = 0;
    // Connects when not connected, creating the table if need be. False,
    // with the reason, when the database cannot be reached.
    virtual bool Connect(std::string* error) = 0;
    // Writes the rows in one transaction: all or none.
    enum class EWrite {
        kWritten,
        kUnreachable,  // the connection failed: try again later
        kRefused,      // the database refused the rows' content
    };
    virtual EWrite Write(const std::vector<CCompletionRecord>& rows, std::string* error) = 0;
};

// The server root's SQLite file. Creates the table at construction; throws
// std::runtime_error when the file cannot be opened or prepared.
std::unique_ptr<IRecordDatabase> OpenSqliteRecords(const std::filesystem::path& file);
// A PostgreSQL server named by a libpq connection string
// ("postgresql://user@host:port/db"). Connects at first use.
std::unique_ptr<IRecordDatabase> MakePostgresRecords(const std::string& connection);
// True for a connection string MakePostgresRecords takes.
bool IsPostgresConnection(const std::string& text);

struct CRecordWriterOptions {
    // Rows kept while the database cannot take them; beyond, new rows are
    // dropped.
    size_t max_queued = 100000;
    // Rows written in one transaction at most.
    size_t max_batch = 1000;
    // Pauses between attempts to reach the database.
    std::chrono::milliseconds first_retry{100};
    std::chrono::milliseconds last_retry{5000};
    // How long Stop waits for an unreachable database.
    std::chrono::milliseconds stop_grace{15000};
};

class CRecordWriter {
public:
    using CLog = std::function<void(const std::string& line)>;
    // log: one line at a time; by default to stderr.
    CRecordWriter(std::unique_ptr<IRecordDatabase> database, CRecordWriterOptions options = {},
                  CLog log = {});
    ~CRecordWriter();
    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;

    // Queues a row; never waits for the database. False when the queue is
    // full and the row was dropped.
    bool Add(CCompletionRecord row);
    // Writes every queued row and ends the writer's thread; rows added
    // afterwards are dropped. Idempotent.
    void Stop();

    struct CCounts {
        uint64_t written = 0;
        uint64_t dropped = 0;  // the queue was full, or the stop's grace ran out
        uint64_t refused = 0;  // the database refused their content
        size_t queued = 0;
    };
    CCounts Counts() const;
    // Waits until no row is queued or being written (tests, benchmarks).
    void Flush();

private:
    void Run();
    struct CBatchOutcome {
        bool reachable = false;
        size_t done = 0;  // rows written or refused, from the front
        size_t written = 0;
        size_t refused = 0;
        std::string error;
    };
    // Writes one batch, row by row when the batch is refused; stops at the
    // first row the database cannot be reached for.
    CBatchOutcome WriteBatch(const std::vector<CCompletionRecord>& batch);
    void Say(const std::string& line) const;

    std::unique_ptr<IRecordDatabase> m_database;
    const CRecordWriterOptions m_options;
    const CLog m_log;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // rows added, or the stop asked
    std::condition_variable m_drained;  // the queue ran empty
    std::deque<CCompletionRecord> m_queue;
    size_t m_in_flight = 0;
    bool m_stopping = false;
    bool m_stopped = false;
    CCounts m_counts;
    uint64_t m_dropped_unreported = 0;
    std::thread m_thread;
};

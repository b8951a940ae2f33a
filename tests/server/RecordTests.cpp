// The records of completed updates: the record writer over a real SQLite
// file and a real PostgreSQL server, and zel-update-server writing them off
// the path of its replies, through a database that goes away for a while
// and through a clean stop.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/sync/RemoteCall.h"
#include "client/sync/RemoteFunctions.h"
#include "plinth/core/OleDateTime.h"
#include "server/update-server/RecordWriter.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "wirely/QelNetClient.h"

namespace fs = std::filesystem;
using namespace zel_test;

namespace {

using CRows = std::vector<std::vector<std::string>>;

// Waits (at most a minute: far beyond any pause of the writer) until the
// condition holds.
bool Eventually(const std::function<bool()>& condition) {
    // The deadline is fixed once, before the first check; a condition that holds at once returns
    // true with no sleep, and each failed check sleeps 20 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The writer's log lines, waited for by their beginning or a piece.
class CLogLines {
public:
    // The callback captures this, so the CLogLines must outlive the writer that holds it; each
    // line is added under the mutex and wakes every WaitFor.
    CRecordWriter::CLog Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        };
    }
    // Has is the wait's predicate, so a line logged before the call is found at once and spurious
    // wakeups are ignored; false after a minute without the piece.
    bool WaitFor(const std::string& piece) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return Has(piece); });
    }
    bool Contains(const std::string& piece) {
        std::lock_guard lock(m_mutex);
        return Has(piece);
    }
    // Every line joined with newlines, for the messages of failed checks.
    std::string All() {
        std::lock_guard lock(m_mutex);
        std::string all;
        for (const auto& l : m_lines) {
            all += l + "\n";
        }
        return all;
    }

private:
    // Callers hold m_mutex; a piece matches anywhere in a line, not only at its start.
    bool Has(const std::string& piece) const {
        for (const auto& l : m_lines) {
            if (l.find(piece) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// (ComputerID, Code, LogTime) of every row of a SQLite file, in ID order.
CRows SqliteRows(const fs::path& file) {
    sqlite3* db = nullptr;
    CRows rows;
    // Opened read-only so reading back never takes a write lock; when the file cannot be opened
    // the result is empty.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Another connection holding a lock makes this read wait up to five seconds rather than
        // fail at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        // When the table does not exist yet, preparing fails and st stays null, so the loop never
        // steps and the result is empty.
        sqlite3_prepare_v2(db, "SELECT ComputerID, Code, LogTime FROM UpdateDataLog ORDER BY ID",
                           -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            // ComputerID and LogTime are read as text and Code as an integer turned into its
            // decimal string, so these rows compare directly with PostgresRows, Expected and
            // CodeSeven.
            rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                            std::to_string(sqlite3_column_int(st, 1)),
                            reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

CRows PostgresRows(const CPostgresCluster& pg) {
    // The names are quoted because PostgreSQL folds unquoted names to lower case; the columns and
    // ordering mirror SqliteRows so the two results can be compared.
    return pg.Query(
        "SELECT \"ComputerID\", \"Code\", \"LogTime\" FROM \"UpdateDataLog\" ORDER BY \"ID\"");
}

// The rows without their times.
CRows WithoutTimes(CRows rows) {
    // Keeps ComputerID and Code only, the two columns Expected and CodeSeven carry.
    for (auto& r : rows) {
        r.resize(2);
    }
    return rows;
}

CRows Expected(const std::vector<CCompletionRecord>& records) {
    CRows rows;
    for (const auto& r : records) {
        rows.push_back({r.computer_id, std::to_string(r.code)});
    }
    return rows;
}

// Every record has code 7 and the same time, and ids run prefix0, prefix1, …: Records("pc-", 3)
// gives pc-0, pc-1, pc-2, so an id shows its place in the order.
std::vector<CCompletionRecord> Records(const std::string& prefix, int n) {
    std::vector<CCompletionRecord> records;
    for (int i = 0; i < n; ++i) {
        records.push_back({prefix + std::to_string(i), 7, "2026-12-01 08:00:00"});
    }
    return records;
}

// A second connection that holds the SQLite file locked (as another program
// might), so that the writer cannot write to it until Release.
class CFileLock {
public:
    // BEGIN EXCLUSIVE takes the file's write lock at once and keeps it until Release commits.
    explicit CFileLock(const fs::path& file) {
        sqlite3_open(file.c_str(), &m_db);
        sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    }
    ~CFileLock() { Release(); }
    // m_db is cleared after closing, so the destructor's call after an explicit Release does
    // nothing.
    void Release() {
        if (m_db) {
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }

private:
    sqlite3* m_db = nullptr;
};

// Retry pauses of 20 to 200 ms keep the writer trying again within a fraction of a second while
// the file is locked.
CRecordWriterOptions QuickRetry() {
    CRecordWriterOptions options;
    options.first_retry = std::chrono::milliseconds(20);
    options.last_retry = std::chrono::milliseconds(200);
    return options;
}

// ------------------------------------------------------- the writer, SQLite

TEST(RecordWriterSqlite, RowsAreWrittenInOrderInBatchesAndAStopLosesNone) {
    const CTempFolder temp("zel-records");
    const fs::path file = temp.Root() / "server.db";
    // 2500 rows with max_batch 1000 take at least three batches (1000, 1000, 500), so the order
    // check covers the seams between batches.
    const auto records = Records("pc-", 2500);
    CRecordWriterOptions options;
    options.max_batch = 1000;
    CRecordWriter writer(OpenSqliteRecords(file), options);
    for (const auto& r : records) {
        ASSERT_TRUE(writer.Add(r));
    }
    // Stop is called straight after the last Add, with rows possibly still queued; the counts
    // after it show all 2500 written and none left.
    writer.Stop();
    const CRows rows = SqliteRows(file);
    EXPECT_EQ(WithoutTimes(rows), Expected(records));
    EXPECT_EQ(rows.front()[2], "2026-12-01 08:00:00");
    EXPECT_EQ(writer.Counts().written, 2500u);
    EXPECT_EQ(writer.Counts().queued, 0u);
    EXPECT_FALSE(writer.Add(records[0])) << "a stopped writer takes no rows";
}

TEST(RecordWriterSqlite, ALockedFileKeepsRowsQueuedUntilItIsFree) {
    const CTempFolder temp("zel-records");
    const fs::path file = temp.Root() / "server.db";
    CLogLines log;
    CRecordWriter writer(OpenSqliteRecords(file), QuickRetry(), log.Sink());
    CFileLock lock(file);
    const auto records = Records("locked-", 5);
    for (const auto& r : records) {
        ASSERT_TRUE(writer.Add(r));
    }
    // Waits for the writer's first failed attempt, so the queued count below is read while the
    // lock still holds every row back.
    ASSERT_TRUE(log.WaitFor("cannot write records to " + file.string())) << log.All();
    EXPECT_EQ(writer.Counts().queued, 5u);
    lock.Release();
    // Flush comes after Release; the rows read right after it must all be in the file, five in
    // order.
    writer.Flush();
    EXPECT_EQ(WithoutTimes(SqliteRows(file)), Expected(records));
    EXPECT_TRUE(log.Contains("records go to " + file.string() + " again")) << log.All();
}

// The queue's bound, at the limit and one past it, while the database is
// out of reach.
TEST(RecordWriterSqlite, BeyondTheQueuesBoundRowsAreDroppedAndCounted) {
    // With max_queued 3, adding 3 keeps all of them, and adding 4 keeps the first three while Add
    // returns false for the fourth.
    struct Case {
        int added;
        int kept;
    } cases[] = {{3, 3}, {4, 3}};
    for (const Case& c : cases) {
        const CTempFolder temp("zel-records");
        const fs::path file = temp.Root() / "server.db";
        CLogLines log;
        CRecordWriterOptions options = QuickRetry();
        options.max_queued = 3;
        CRecordWriter writer(OpenSqliteRecords(file), options, log.Sink());
        // The lock keeps the writer from emptying the queue, so every Add counts against the
        // bound.
        CFileLock lock(file);
        const auto records = Records("bound-", c.added);
        int taken = 0;
        for (const auto& r : records) {
            taken += writer.Add(r) ? 1 : 0;
        }
        EXPECT_EQ(taken, c.kept) << c.added;
        lock.Release();
        writer.Flush();
        EXPECT_EQ(WithoutTimes(SqliteRows(file)),
                  Expected({records.begin(), records.begin() + c.kept}))
            << c.added;
        // For the case {4, 3}, dropped is 1 and the log must say "1 completion records were
        // dropped"; for {3, 3} it is 0 and no such line may appear.
        const int dropped = c.added - c.kept;
        EXPECT_EQ(writer.Counts().dropped, static_cast<uint64_t>(dropped));
        EXPECT_EQ(log.Contains(std::to_string(dropped) + " completion records were dropped"),
                  dropped > 0)
            << log.All();
    }
}

TEST(RecordWriterSqlite, AStopGivesUpOnAnUnreachableDatabaseAfterItsGraceAndSaysHowMany) {
    const CTempFolder temp("zel-records");
    const fs::path file = temp.Root() / "server.db";
    CLogLines log;
    CRecordWriterOptions options = QuickRetry();
    // The file stays locked through Stop, so with a 300 ms grace none of the four rows can be
    // written; they are counted as dropped and their number is logged.
    options.stop_grace = std::chrono::milliseconds(300);
    CRecordWriter writer(OpenSqliteRecords(file), options, log.Sink());
    CFileLock lock(file);
    for (const auto& r : Records("lost-", 4)) {
        writer.Add(r);
    }
    writer.Stop();
    EXPECT_EQ(writer.Counts().dropped, 4u);
    EXPECT_TRUE(log.Contains("4 completion records lost")) << log.All();
    // Released only after Stop: the empty file shows nothing was written late.
    lock.Release();
    EXPECT_TRUE(SqliteRows(file).empty());
}

// ------------------------------------------------------------- PostgreSQL

class Postgres : public ::testing::Test {
protected:
    // One cluster serves the whole suite; SetUp drops the table before each test, so each test
    // sees only its own rows.
    static void SetUpTestSuite() { s_pg = std::make_unique<CPostgresCluster>(); }
    static void TearDownTestSuite() { s_pg.reset(); }
    void SetUp() override { s_pg->Query("DROP TABLE IF EXISTS \"UpdateDataLog\""); }
    static inline std::unique_ptr<CPostgresCluster> s_pg;
};

// A batch with rows PostgreSQL cannot take as text (not UTF-8, a zero byte):
// those are dropped on their own, with a line; the rest arrive.
TEST_F(Postgres, RowsArriveAndARowTheDatabaseRefusesCostsOnlyItself) {
    CLogLines log;
    CRecordWriter writer(MakePostgresRecords(s_pg->Url()), QuickRetry(), log.Sink());
    const std::vector<CCompletionRecord> records = {
        {"good-1", 7, "2026-12-01 08:00:00"},
        {"bad-\xff\xfe", 7, "2026-12-01 08:00:01"},
        {"学员电脑-2", 7, "2026-12-01 08:00:02"},
        {std::string("zero\0byte", 9), 7, "2026-12-01 08:00:03"},
        {"good-3", 8, "2026-12-01 08:00:04"},
    };
    for (const auto& r : records) {
        writer.Add(r);
    }
    writer.Stop();
    // The second and fourth rows are missing while the rows around each arrived, so a refused row
    // did not take its batch with it.
    EXPECT_EQ(PostgresRows(*s_pg), (CRows{{"good-1", "7", "2026-12-01 08:00:00"},
                                          {"学员电脑-2", "7", "2026-12-01 08:00:02"},
                                          {"good-3", "8", "2026-12-01 08:00:04"}}));
    EXPECT_EQ(writer.Counts().refused, 2u);
    EXPECT_EQ(writer.Counts().written, 3u);
    EXPECT_TRUE(log.Contains("completion records refused by")) << log.All();
}

// The client's completion call, as the material update makes it.
void Complete(const std::string& url, const std::string& id) {
    // A failed login is an ASSERT inside a void function, which ends only this function; callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test too.
    CQelNetOptions options;
    options.connect_timeout = std::chrono::milliseconds(5000);
    options.command_timeout = std::chrono::milliseconds(20000);
    CQelNetClient client(nullptr, nullptr, options);
    std::string error;
    ASSERT_EQ(client.Login(url, 0, CUserInfo{"test-host"}, error), 1) << error;
    auto session = client.GetSessionHandle();
    // The rows these calls leave are compared with CodeSeven.
    CallRemote(*session, 1, OnUpdateDataCompleteDecl(&id, kMaterialUpdateCode));
    client.Logout();
}

// The range is half-open: Ids("a-", 0, 3) gives a-0, a-1, a-2.
std::vector<std::string> Ids(const std::string& prefix, int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i < to; ++i) {
        ids.push_back(prefix + std::to_string(i));
    }
    return ids;
}

CRows CodeSeven(const std::vector<std::string>& ids) {
    CRows rows;
    for (const auto& id : ids) {
        rows.push_back({id, "7"});
    }
    return rows;
}

fs::path ServerRoot(const CTempFolder& temp) {
    const fs::path root = temp.Root() / "root";
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning void.
    EXPECT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", root.string()}), 0);
    return root;
}

// The server started while PostgreSQL is down, PostgreSQL started, stopped
// again in the middle of the updates, and back: every completion call
// succeeds, every row arrives once; rows queued at a clean stop are written
// before the server ends.
TEST_F(Postgres, UpdatesSucceedWhileTheDatabaseIsDownAndTheirRowsArriveOnceItIsBack) {
    const CTempFolder temp("zel-records");
    const fs::path root = ServerRoot(temp);
    // PostgreSQL is stopped before the server starts, so the server must start and answer
    // completion calls without reaching its records database.
    s_pg->Stop();
    CServerProcess server(root.string(), {"--no-site", "--records", s_pg->Url()});
    std::vector<std::string> sent;
    for (const auto& id : Ids("down-at-start-", 0, 3)) {
        ASSERT_NO_FATAL_FAILURE(Complete(server.Url(), id));
        sent.push_back(id);
    }
    s_pg->Start();
    // The table's existence is checked first, so the rows are only read once the table is there;
    // the wait ends when the three early rows have arrived.
    ASSERT_TRUE(Eventually([&] {
        return s_pg->Query("SELECT to_regclass('\"UpdateDataLog\"')::text")[0][0] != "<null>" &&
               PostgresRows(*s_pg).size() == sent.size();
    }));
    s_pg->Stop();
    for (const auto& id : Ids("down-midway-", 0, 20)) {
        ASSERT_NO_FATAL_FAILURE(Complete(server.Url(), id));
        sent.push_back(id);
    }
    s_pg->Start();
    // Waits for at least the 23 rows sent so far; the exact list, which would show any duplicate,
    // is checked at the end.
    ASSERT_TRUE(Eventually([&] { return PostgresRows(*s_pg).size() >= sent.size(); }));
    // Fifty calls just before the stop, so rows may still be queued in the server when SIGTERM
    // arrives.
    for (const auto& id : Ids("at-stop-", 0, 50)) {
        ASSERT_NO_FATAL_FAILURE(Complete(server.Url(), id));
        sent.push_back(id);
    }
    // Exit status 0 and all 73 ids (3 + 20 + 50) in order afterwards show the queued rows were
    // written before the process ended.
    EXPECT_EQ(server.Terminate(), 0);
    EXPECT_EQ(WithoutTimes(PostgresRows(*s_pg)), CodeSeven(sent));
    // Nothing went into the root's own file.
    EXPECT_TRUE(SqliteRows(root / "server.db").empty());
}

// The same calls give the same rows, in the same table and columns, in the
// root's SQLite file and in PostgreSQL.
TEST_F(Postgres, TheSameRowsAsInTheSqliteFile) {
    const CTempFolder temp("zel-records");
    const fs::path root = ServerRoot(temp);
    // pc-1 is sent twice, so a repeated id must give two rows in both stores, beside a Chinese id
    // and a 256-character one.
    const std::vector<std::string> ids = {"pc-1", "学员电脑", "pc-1", std::string(256, 'x')};
    {
        // Both servers share one root: the first keeps its records in the root's server.db, the
        // second in the PostgreSQL given by --records.
        CServerProcess sqlite_server(root.string(), {"--no-site"});
        CServerProcess pg_server(root.string(), {"--no-site", "--records", s_pg->Url()});
        for (const auto& id : ids) {
            ASSERT_NO_FATAL_FAILURE(Complete(sqlite_server.Url(), id));
            ASSERT_NO_FATAL_FAILURE(Complete(pg_server.Url(), id));
        }
        // Both are terminated before the rows are read, so queued rows are already written; the
        // destructors at the block's end then have nothing to kill.
        EXPECT_EQ(sqlite_server.Terminate(), 0);
        EXPECT_EQ(pg_server.Terminate(), 0);
    }
    const CRows in_file = SqliteRows(root / "server.db");
    const CRows in_pg = PostgresRows(*s_pg);
    EXPECT_EQ(WithoutTimes(in_file), CodeSeven(ids));
    EXPECT_EQ(WithoutTimes(in_pg), WithoutTimes(in_file));
    // The two stores' times are not compared, only checked to parse as dates.
    for (const auto& rows : {in_file, in_pg}) {
        for (const auto& r : rows) {
            EXPECT_TRUE(COleDateTime::Parse(r[2]).has_value()) << r[2];
        }
    }
    EXPECT_EQ(s_pg->Query("SELECT column_name FROM information_schema.columns WHERE table_name = "
                          "'UpdateDataLog' ORDER BY ordinal_position"),
              (CRows{{"ID"}, {"ComputerID"}, {"Code"}, {"LogTime"}}));
}

}  // namespace

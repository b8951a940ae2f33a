/*
 * Detects and clears a rollback journal left by a writer that was cut short, by opening the file
 * twice. A read-only connection probes it: reading the schema fails with SQLITE_READONLY_ROLLBACK
 * while a rollback is pending. A read-write connection then repeats the same read, during which
 * SQLite performs the rollback.
 */
#include "tabula/InterruptedWrite.h"

#include <sqlite3.h>

#include <memory>

namespace {
struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DbPtr = std::unique_ptr<sqlite3, CloseDb>;

DbPtr Open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // The handle is owned before rc is checked because the open can return a handle even when it
    // fails, and that handle still has to be closed.
    DbPtr owned(db);
    return rc == SQLITE_OK ? std::move(owned) : DbPtr();
}

bool ReadSchema(sqlite3* db) {
    // Counting the schema rows forces SQLite to read the file, which is when a pending journal is
    // found.
    return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
}
}  // namespace

bool HasInterruptedWrite(const std::string& path) {
    DbPtr db = Open(path, SQLITE_OPEN_READONLY);
    // Only this extended code counts; any other open or read failure reports no interrupted write.
    return db && !ReadSchema(db.get()) &&
           sqlite3_extended_errcode(db.get()) == SQLITE_READONLY_ROLLBACK;
}

InterruptedWrite RollBackInterruptedWrite(const std::string& path, std::string* error) {
    if (!HasInterruptedWrite(path)) {
        return InterruptedWrite::None;
    }
    // Reading through a connection that may write rolls the journal back.
    DbPtr db = Open(path, SQLITE_OPEN_READWRITE);
    if (!db || !ReadSchema(db.get())) {
        if (error) {
            *error = db ? sqlite3_errmsg(db.get()) : "cannot open the file for writing";
        }
        return InterruptedWrite::Failed;
    }
    return InterruptedWrite::RolledBack;
}

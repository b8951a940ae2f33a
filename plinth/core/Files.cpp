#include "plinth/core/Files.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

int DeleteFileForce(const std::string& path) {
    if (path.empty()) {
        return 0;
    }
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return 1;
    }
    // A read-only file in a writable folder can be unlinked; a read-only folder
    // is what usually stops us, and that cannot be forced from here.
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 1 : 0;
}

int SaveMDBResourceToFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p(path);
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path(), ec);
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) {
        // Writing the header makes the file a real database rather than an
        // empty file, so that a later open tells it from garbage.
        rc = sqlite3_exec(db, "PRAGMA application_id=0x5A454C31; PRAGMA user_version=1;",
                          nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return rc == SQLITE_OK ? 1 : 0;
}

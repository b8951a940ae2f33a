#include "material/StoreFile.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "plinth/core/FileSystem.h"

int SaveMDBResourceToFile(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = PathFromUtf8(path);
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path(), ec);
    }
    // A file this call creates and cannot make a database (a full disk) is
    // removed again: nothing half made is left where a store is looked for.
    const bool existed = std::filesystem::exists(p, ec);
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        // Writing the header makes the file a real database rather than an
        // empty file, so that a later open tells it from garbage.
        const std::string header = "PRAGMA application_id=" + std::to_string(kStoreApplicationId) +
                                   "; PRAGMA user_version=1;";
        rc = sqlite3_exec(db, header.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    if (rc != SQLITE_OK && !existed) {
        std::filesystem::remove(p, ec);
        std::filesystem::remove(PathFromUtf8(path + "-journal"), ec);
    }
    return rc == SQLITE_OK ? 1 : 0;
}

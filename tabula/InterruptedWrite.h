#pragma once
// A database file whose writer was killed mid-transaction keeps its rollback
// journal beside it; SQLite reads the file only after the journal has been
// rolled back, which writes the file. A reader that opened the file
// read-only meets "attempt to write a readonly database" instead.

#include <string>

enum class InterruptedWrite {
    None,        // nothing to roll back
    RolledBack,  // a write cut short was rolled back now
    Failed,      // one is there, and rolling it back failed (reason in *error)
};

// True when the file at `path` holds a write that was cut short.
bool HasInterruptedWrite(const std::string& path);

// Rolls back a write cut short in the file at `path`, which needs the right
// to write the file and its folder.
InterruptedWrite RollBackInterruptedWrite(const std::string& path, std::string* error);

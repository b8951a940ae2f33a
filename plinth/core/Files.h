#pragma once
// File helpers the store and the installers call.

#include <string>

// Removes the file at the path, making it writable first if need be.
// Non-zero when the path no longer names a file afterwards.
int DeleteFileForce(const std::string& path);

// Writes a fresh, empty store database at the path (creating the folder),
// in the format the table layer opens. Non-zero on success.
int SaveMDBResourceToFile(const std::string& path);

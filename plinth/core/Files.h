#pragma once
// File helpers the store and the installers call.

#include <string>

// Removes the file at the path, making it writable first if need be.
// Non-zero when the path no longer names a file afterwards.
int DeleteFileForce(const std::string& path);

// The application id in the header of every store database file.
inline constexpr int kStoreApplicationId = 0x5A454C31;

// Writes a fresh, empty store database at the path (creating the folder),
// in the format the table layer opens. Non-zero on success.
int SaveMDBResourceToFile(const std::string& path);

// A new, unique, private (mode 0600) temporary file, created empty; its path,
// or an empty text when none can be made. The caller removes it.
std::string GeneralTempMDBFilePath();

// Turns a gzip-compressed file into its plain content at the same path,
// through a temporary file beside it and a rename, so that the path holds
// either the old or the new content. A file that is not gzip-compressed is
// left as it is. Non-zero when the path holds plain content afterwards.
int UncompressFile(const std::string& path);

#pragma once
// The material database file: the application id in its header and the
// writer of a blank one.

#include <string>

// The application id in the header of every store database file.
inline constexpr int kStoreApplicationId = 0x5A454C31;

// Writes a fresh, empty store database at the path (creating the folder),
// in the format the table layer opens. Non-zero on success.
int SaveMDBResourceToFile(const std::string& path);

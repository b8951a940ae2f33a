#pragma once
// The protected database image inside a material package: the SQLite file
// encrypted with a key derived from a password, in authenticated chunks, so
// that a wrong password, a cut-off file or any changed byte is refused.
// docs/package-format.md describes the layout.

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char kPackageMagic[8] = {'Z', 'E', 'L', 'P', 'K', 'G', '\0', '\x1a'};
inline constexpr uint32_t kPackageVersion = 1;
inline constexpr size_t kPackageChunkSize = 64 * 1024;

// Encrypts the database file at db_path into out_path. Streams; never holds
// the whole image. Returns true on success, else false with the reason.
bool EncryptPackageImage(const std::string& db_path, const std::string& out_path,
                         std::string_view password, std::string* error);

// Verifies and decrypts the image at in_path into out_path (a file the caller
// created). On any failure out_path is left empty and false is returned with
// the reason.
bool DecryptPackageImage(const std::string& in_path, const std::string& out_path,
                         std::string_view password, std::string* error);

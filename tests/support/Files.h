#pragma once
// Reading and writing whole files.

#include <filesystem>
#include <string>
#include <string_view>

namespace zel_test {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Writes the bytes, making the parent folders; sets the permissions unless
// they are none.
void WriteFile(const std::filesystem::path& path, std::string_view bytes,
               std::filesystem::perms mode = std::filesystem::perms::none);

}  // namespace zel_test

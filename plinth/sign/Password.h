#pragma once
// The operators' side of a secret key: its password, from the environment
// variable ZEL_SIGN_PASSWORD or typed at the terminal without echo.

#include <optional>
#include <string>
#include <string_view>

#include "plinth/sign/Minisign.h"

namespace zel::sign {

inline constexpr const char* kSignPasswordEnvironment = "ZEL_SIGN_PASSWORD";

// ZEL_SIGN_PASSWORD when set; otherwise asks on the controlling terminal
// (/dev/tty) with echo off. Nothing when there is neither.
std::optional<std::string> ReadSigningPassword(std::string_view prompt = "私钥密码:");

// Reads and opens a secret key file, asking for the password only when the
// key is encrypted.
CSignStatus OpenSecretKeyFile(const std::string& path, CSecretKey& out);

}  // namespace zel::sign

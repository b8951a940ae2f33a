#pragma once
// The password that protects material packages: the server's package writer
// seals with it, the client's import opens with it.

#include <string_view>

inline constexpr std::string_view kPackagePassword = "lmn_arc";

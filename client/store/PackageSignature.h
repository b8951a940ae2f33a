#pragma once
// The signature check every material package passes before it is merged:
// the package's FILE.minisig must be a valid signature by a trusted key
// (docs/signatures.md) of a package ("kind=package").

#include <string>
#include <string_view>

inline constexpr std::string_view kPackageSignatureInvalidText = "资料包签名无效";
inline constexpr std::string_view kNoPackageKeyText = "未配置资料签名公钥,不能导入资料包";

// Checks the package against the signature file with the program's trusted
// keys (those built in, trusted-keys.pub in program_folder, ZEL_TRUSTED_KEYS).
// signed_name is the name the package must have been signed under (empty: any
// name). Empty when the package may be merged; otherwise the line that says
// why not: kNoPackageKeyText, or kPackageSignatureInvalidText with the reason.
std::string CheckPackageSignature(const std::string& package, const std::string& signature,
                                  std::string_view signed_name, const std::string& program_folder);

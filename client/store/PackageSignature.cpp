/*
 * Turns a package signature check into the one line the caller shows. It loads the program's
 * trusted keys, confirms that a signature file exists, then verifies the package as a package-kind
 * signature, and returns empty only when that verification passes.
 */
#include "client/store/PackageSignature.h"

#include <filesystem>

#include "plinth/core/FileSystem.h"
#include "plinth/sign/Verify.h"

std::string CheckPackageSignature(const std::string& package, const std::string& signature,
                                  std::string_view signed_name, const std::string& program_folder) {
    using namespace zel::sign;
    const CTrustedKeys keys = CTrustedKeys::ForProgram(program_folder);
    // With no usable key, each problem met while loading keys is appended in parentheses: two
    // problems give the text followed by "(a)(b)".
    if (keys.Empty()) {
        std::string text(kNoPackageKeyText);
        for (const std::string& problem : keys.Problems()) {
            text += "(" + problem + ")";
        }
        return text;
    }
    std::error_code ec;
    if (!std::filesystem::exists(PathFromUtf8(signature), ec)) {
        return std::string(kPackageSignatureInvalidText) + ":资料包没有签名";
    }
    const CSignStatus status =
        VerifySignedFile(package, signature, keys, kKindPackage, signed_name);
    if (status) {
        return {};
    }
    return std::string(kPackageSignatureInvalidText) + ":" + status.message;
}

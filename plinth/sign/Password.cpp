/*
 * Opens a secret key file from disk, asking for the password through ReadSigningPassword only when
 * OpenSecretKey finds the key encrypted.
 */
#include "plinth/sign/Password.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "plinth/core/FileSystem.h"

namespace zel::sign {

CSignStatus OpenSecretKeyFile(const std::string& path, CSecretKey& out) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) {
        return CSignStatus::Fail(SignError::kFileError,
                                 "无法读取私钥文件 " + path + ":" + std::strerror(errno));
    }
    std::string text;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A real key file is a comment line and about 212 base64 characters, so anything over 4096
    // bytes is rejected before decoding.
    if (text.size() > 4096) {
        return CSignStatus::Fail(SignError::kMalformedKey, "不是 minisign 格式的私钥");
    }
    // The lambda defers reading the password, so the environment and terminal are touched only for
    // an encrypted key.
    return OpenSecretKey(
        text, [] { return ReadSigningPassword(); }, out);
}

}  // namespace zel::sign

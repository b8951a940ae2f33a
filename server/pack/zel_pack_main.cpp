// zel-pack: builds a material package from a content database.
//   zel-pack --content content.db --since "YYYY-MM-DD HH:MM:SS" --out package
//            [--password TEXT] [--sign-key KEY]

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "plinth/sign/Minisign.h"
#include "plinth/sign/Password.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/Verify.h"
#include "server/pack/PackageWriter.h"

namespace {
constexpr const char* kUsage =
    "usage: zel-pack --content DB --since \"YYYY-MM-DD HH:MM:SS\" --out FILE [--password TEXT]\n"
    "                [--sign-key KEY]\n"
    "Packs every category and the articles added after the date.\n"
    "--sign-key KEY signs the package with the minisign secret key KEY and writes\n"
    "FILE.minisig beside it (trusted comment: zhixingxia kind=package file=NAME\n"
    "since=DATE until=); the key's password comes from ZEL_SIGN_PASSWORD or is\n"
    "asked on the terminal. Without it, a FILE.minisig left from before is removed.\n"
    "Prints {\"Categories\":N,\"Articles\":N,\"Out\":FILE} when done.\n"
    "Exit status: 0 packed, 1 failed, 2 wrong command line.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "zel-pack: %s\n", message.c_str());
    return 1;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "zel-pack: %s\n%s", message.c_str(), kUsage);
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string content, since_text, out, sign_key;
    std::string password(kPackagePassword);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg != "--content" && arg != "--since" && arg != "--out" && arg != "--password" &&
            arg != "--sign-key") {
            return Usage("unknown option " + std::string(arg));
        }
        if (i + 1 >= argc) {
            return Usage(std::string(arg) + " needs a value");
        }
        if (arg == "--content") {
            content = argv[++i];
        } else if (arg == "--since") {
            since_text = argv[++i];
        } else if (arg == "--out") {
            out = argv[++i];
        } else if (arg == "--sign-key") {
            sign_key = argv[++i];
        } else {
            password = argv[++i];
        }
    }
    if (content.empty() || since_text.empty() || out.empty()) {
        return Usage("--content, --since and --out are required");
    }
    auto since = COleDateTime::Parse(since_text);
    if (!since) {
        return Usage("--since must be a date like \"2024-01-31 08:00:00\"");
    }
    // The key is opened first: a wrong password costs no packing.
    std::optional<zel::sign::CSecretKey> key;
    if (!sign_key.empty()) {
        key.emplace();
        if (const auto opened = zel::sign::OpenSecretKeyFile(sign_key, *key); !opened) {
            return Fail(sign_key + ": " + opened.message);
        }
    }
    const std::string signature = zel::sign::SignaturePathFor(out);
    // A signature of an earlier package never stays beside a new one.
    ::unlink(signature.c_str());
    CPackResult result = WriteMaterialPackage(content, *since, out, password);
    if (!result.ok) {
        return Fail(result.error);
    }
    if (key) {
        const auto signed_ = zel::sign::SignFile(
            *key, out, signature,
            zel::sign::FormatTrustedComment(zel::sign::PackageComment(out, since->Format(), "")));
        if (!signed_) {
            return Fail(signed_.message);
        }
    }
    std::printf("{\"Categories\":%d,\"Articles\":%d,\"Out\":\"%s\"}\n", result.categories,
                result.articles, out.c_str());
    return 0;
}

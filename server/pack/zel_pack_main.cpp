// zel-pack: builds a material package from a content database.
//   zel-pack --content content.db --since "YYYY-MM-DD HH:MM:SS" --out package
//            [--password TEXT]

#include <cstdio>
#include <string>
#include <string_view>

#include "server/pack/PackageWriter.h"

namespace {
constexpr const char* kUsage =
    "usage: zel-pack --content DB --since \"YYYY-MM-DD HH:MM:SS\" --out FILE [--password TEXT]\n"
    "Packs every category and the articles added after the date.\n"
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
    std::string content, since_text, out;
    std::string password(kPackagePassword);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg != "--content" && arg != "--since" && arg != "--out" && arg != "--password") {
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
    CPackResult result = WriteMaterialPackage(content, *since, out, password);
    if (!result.ok) {
        return Fail(result.error);
    }
    std::printf("{\"Categories\":%d,\"Articles\":%d,\"Out\":\"%s\"}\n", result.categories,
                result.articles, out.c_str());
    return 0;
}

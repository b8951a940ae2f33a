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
    "Packs every category and the articles added after the date.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "zel-pack: %s\n", message.c_str());
    return 1;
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
        if (i + 1 >= argc) {
            return Fail(std::string(arg) + " needs a value\n" + kUsage);
        }
        if (arg == "--content") {
            content = argv[++i];
        } else if (arg == "--since") {
            since_text = argv[++i];
        } else if (arg == "--out") {
            out = argv[++i];
        } else if (arg == "--password") {
            password = argv[++i];
        } else {
            return Fail("unknown option " + std::string(arg) + "\n" + kUsage);
        }
    }
    if (content.empty() || since_text.empty() || out.empty()) {
        return Fail(std::string("--content, --since and --out are required\n") + kUsage);
    }
    auto since = COleDateTime::Parse(since_text);
    if (!since) {
        return Fail("--since must be a date like \"2024-01-31 08:00:00\"");
    }
    CPackResult result = WriteMaterialPackage(content, *since, out, password);
    if (!result.ok) {
        return Fail(result.error);
    }
    std::printf("{\"Categories\":%d,\"Articles\":%d,\"Out\":\"%s\"}\n", result.categories,
                result.articles, out.c_str());
    return 0;
}

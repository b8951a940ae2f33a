// zel-release: builds a release for the update server.
//   zel-release --files DIR --version V --out DIR/release [--run NAME]...

#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include "server/release/ReleaseWriter.h"

namespace {
int Usage(const std::string& why) {
    std::cerr << "zel-release: " << why << "\n"
              << "usage: zel-release --files DIR --version V --out DIR [--run NAME]...\n";
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string files;
    std::string version;
    std::string out;
    std::set<std::string> run;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return Usage("missing value after " + std::string(arg));
        }
        std::string value = argv[++i];
        if (arg == "--files") {
            files = value;
        } else if (arg == "--version") {
            version = value;
        } else if (arg == "--out") {
            out = value;
        } else if (arg == "--run") {
            run.insert(value);
        } else {
            return Usage("unknown argument " + std::string(arg));
        }
    }
    if (files.empty() || version.empty() || out.empty()) {
        return Usage("--files, --version and --out are required");
    }
    CReleaseResult result = WriteRelease(files, version, out, run);
    if (!result.ok) {
        std::cerr << "zel-release: " << result.error << "\n";
        return 1;
    }
    std::cout << "release " << version << ": " << result.files << " files in " << out << "\n";
    return 0;
}

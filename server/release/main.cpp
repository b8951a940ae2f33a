// zel-release: builds a release for the update server (see kUsage).

#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include "server/release/ReleaseWriter.h"

namespace {
constexpr const char* kUsage =
    "usage: zel-release --files DIR --version V --out DIR [--run NAME]...\n"
    "Builds a release for zel-update-server: every file under --files becomes\n"
    "OUT/<name>.zip (one entry, its Unix mode kept), and OUT/ZELUpDate.ini lists\n"
    "them all with the version V (a decimal number, such as 3.1). --run NAME marks\n"
    "a file to be started by the Updater after unpacking. OUT must not be the\n"
    "--files folder itself; a folder below it is left out of the release.\n"
    "Exit status: 0 built, 1 failed, 2 wrong command line.\n";

int Usage(const std::string& why) {
    std::cerr << "zel-release: " << why << "\n" << kUsage;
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
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg != "--files" && arg != "--version" && arg != "--out" && arg != "--run") {
            return Usage("unknown argument " + std::string(arg));
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            return Usage(std::string(arg) + " needs a value");
        }
        std::string value = argv[++i];
        if (arg == "--files") {
            files = value;
        } else if (arg == "--version") {
            version = value;
        } else if (arg == "--out") {
            out = value;
        } else {
            run.insert(value);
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

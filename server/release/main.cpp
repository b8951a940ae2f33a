// zel-release: builds a release for the update server (see kUsage).

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "plinth/sign/Minisign.h"
#include "plinth/sign/Password.h"
#include "server/release/ReleaseWriter.h"

namespace {
constexpr const char* kUsage =
    "usage: zel-release --files DIR --version V --out DIR [--run NAME]... [--sign-key KEY]\n"
    "                   [--announce-key PUBFILE]\n"
    "       zel-release keygen --out-pub FILE --out-sec FILE [--no-password]\n"
    "Builds a release for zel-update-server: every file under --files becomes\n"
    "OUT/<name>.zip (one entry, its Unix mode kept), and OUT/ZELUpDate.ini lists\n"
    "them all with the version V (a decimal number, such as 3.1) and the SHA-256\n"
    "of each archive (FileHash<i>). --run NAME marks a file to be started by the\n"
    "Updater after unpacking. OUT must not be the --files folder itself; a folder\n"
    "below it is left out of the release.\n"
    "--sign-key KEY signs the manifest with the minisign secret key KEY\n"
    "(OUT/ZELUpDate.ini.minisig); the key's password comes from ZEL_SIGN_PASSWORD\n"
    "or is asked on the terminal.\n"
    "--announce-key PUBFILE (with --sign-key) names in the signed manifest the\n"
    "public key that later releases are signed with (AddTrustedKey); installations\n"
    "trust it once they have installed this release.\n"
    "keygen writes a new key pair in minisign's formats (never over existing\n"
    "files); the secret key is protected by a password (ZEL_SIGN_PASSWORD or\n"
    "typed twice on the terminal) unless --no-password is given.\n"
    "Exit status: 0 built, 1 failed, 2 wrong command line.\n";

int Usage(const std::string& why) {
    std::cerr << "zel-release: " << why << "\n" << kUsage;
    return 2;
}

int Fail(const std::string& why) {
    std::cerr << "zel-release: " << why << "\n";
    return 1;
}

int Keygen(int argc, char** argv) {
    std::string pub;
    std::string sec;
    bool no_password = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--no-password") {
            no_password = true;
            continue;
        }
        if (arg != "--out-pub" && arg != "--out-sec") {
            return Usage("unknown argument " + std::string(arg));
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            return Usage(std::string(arg) + " needs a value");
        }
        (arg == "--out-pub" ? pub : sec) = argv[++i];
    }
    if (pub.empty() || sec.empty()) {
        return Usage("keygen needs --out-pub and --out-sec");
    }
    std::optional<std::string> password;
    if (!no_password) {
        password = zel::sign::ReadSigningPassword("新私钥的密码:");
        if (!password || password->empty()) {
            return Fail("no password (set ZEL_SIGN_PASSWORD, type one, or give --no-password)");
        }
        if (!std::getenv(zel::sign::kSignPasswordEnvironment)) {
            const auto again = zel::sign::ReadSigningPassword("再输入一次:");
            if (again != password) {
                return Fail("the two passwords differ");
            }
        }
    }
    const zel::sign::CSecretKey key = zel::sign::GenerateKeyPair();
    if (const auto written = zel::sign::WriteKeyPair(key, pub, sec, password); !written) {
        return Fail(written.message);
    }
    std::cout << "key " << zel::sign::KeyIdText(key.id) << ": public " << pub << ", secret " << sec
              << "\n";
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "keygen") {
        return Keygen(argc, argv);
    }
    std::string files;
    std::string version;
    std::string out;
    std::string sign_key;
    std::string announce;
    std::set<std::string> run;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg != "--files" && arg != "--version" && arg != "--out" && arg != "--run" &&
            arg != "--sign-key" && arg != "--announce-key") {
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
        } else if (arg == "--sign-key") {
            sign_key = value;
        } else if (arg == "--announce-key") {
            announce = value;
        } else {
            run.insert(value);
        }
    }
    if (files.empty() || version.empty() || out.empty()) {
        return Usage("--files, --version and --out are required");
    }
    if (!announce.empty() && sign_key.empty()) {
        return Usage("--announce-key needs --sign-key: only a signed release can announce a key");
    }
    std::string announced_key;
    if (!announce.empty()) {
        std::ifstream in(announce, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        zel::sign::CPublicKey key;
        if (!in && !in.eof()) {
            return Fail("cannot read " + announce);
        }
        if (const auto parsed = zel::sign::ParsePublicKey(text.str(), key); !parsed) {
            return Fail(announce + ": " + parsed.message);
        }
        const std::string formatted = zel::sign::FormatPublicKey(key);
        const size_t line = formatted.find('\n') + 1;
        announced_key = formatted.substr(line, formatted.find('\n', line) - line);
    }
    // The key is opened first: a wrong password costs no packing.
    std::optional<zel::sign::CSecretKey> key;
    if (!sign_key.empty()) {
        key.emplace();
        if (const auto opened = zel::sign::OpenSecretKeyFile(sign_key, *key); !opened) {
            return Fail(sign_key + ": " + opened.message);
        }
    }
    CReleaseResult result =
        WriteRelease(files, version, out, run, key ? &*key : nullptr, announced_key);
    if (!result.ok) {
        return Fail(result.error);
    }
    std::cout << "release " << version << ": " << result.files << " files in " << out;
    if (key) {
        std::cout << ", signed by key " << zel::sign::KeyIdText(key->id);
    }
    std::cout << "\n";
    return 0;
}

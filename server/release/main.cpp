// zel-release: builds a release for the update server (see kUsage).

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "plinth/core/CommandLine.h"
#include "plinth/core/FileSystem.h"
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
    "them all with the version V and the SHA-256 of each archive (FileHash<i>).\n"
    "V is a decimal number above 0, such as 3 or 3.1, written as it reads: the\n"
    "Updater compares versions as decimal numbers, so 1.10 (which is 1.1, below\n"
    "1.9) and 01.5 are refused.\n"
    "--run NAME marks a file of the release (its path below DIR) to be started by\n"
    "the Updater after unpacking.\n"
    "The release is built beside OUT and then takes its place whole: an OUT that\n"
    "holds an earlier release is replaced, one that holds anything else is\n"
    "refused. OUT must not be the --files folder itself; folders below it that\n"
    "hold a release (a ZELUpDate.ini), OUT among them, are left out.\n"
    "--sign-key KEY signs the manifest with the minisign secret key KEY\n"
    "(OUT/ZELUpDate.ini.minisig); the key's password comes from ZEL_SIGN_PASSWORD\n"
    "or is asked on the terminal.\n"
    "--announce-key PUBFILE (with --sign-key) names in the signed manifest the\n"
    "public key that later releases are signed with (AddTrustedKey); installations\n"
    "trust it once they have installed this release.\n"
    "keygen writes a new key pair in minisign's formats (never over existing\n"
    "files); the secret key is protected by a password (ZEL_SIGN_PASSWORD or\n"
    "typed twice on the terminal) unless --no-password is given.\n"
    "Options are written --name VALUE or --name=VALUE.\n"
    "Exit status: 0 built, 1 failed (output that cannot be written included),\n"
    "2 wrong command line (an unknown or repeated option, a missing or malformed\n"
    "value).\n";

// For faults in the command line itself; Fail covers a well-formed command that could not be
// carried out.
int Usage(const std::string& why) {
    return zel::cli::RefuseCommandLine("zel-release", why, kUsage);
}

int Fail(const std::string& why) {
    return zel::cli::Failed("zel-release", why);
}

// Both output files must be named before any password is asked for.
int Keygen(const zel::cli::CCommandLine& line) {
    const std::string pub = line.Value("--out-pub").value_or("");
    const std::string sec = line.Value("--out-sec").value_or("");
    const bool no_password = line.Has("--no-password");
    if (pub.empty() || sec.empty()) {
        return Usage("keygen needs --out-pub and --out-sec");
    }
    std::optional<std::string> password;
    if (!no_password) {
        password = zel::sign::ReadSigningPassword("新私钥的密码:");
        // An empty password is refused even when typed, so a key is left unprotected only through
        // --no-password.
        if (!password || password->empty()) {
            return Fail("no password (set ZEL_SIGN_PASSWORD, type one, or give --no-password)");
        }
        // A second reading is asked for only when the password environment variable is unset, that
        // is, when the password was typed.
        if (!std::getenv(zel::sign::kSignPasswordEnvironment)) {
            const auto again = zel::sign::ReadSigningPassword("再输入一次:");
            // A failed second reading gives nullopt, which also differs from the first password.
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
    return zel::cli::kExitDone;
}

// Every command-line fault is found before any file is read and exits through Usage; problems with
// files and keys exit through Fail.
int Release(const zel::cli::CCommandLine& line) {
    const std::string files = line.Value("--files").value_or("");
    const std::string version = line.Value("--version").value_or("");
    const std::string out = line.Value("--out").value_or("");
    const std::string sign_key = line.Value("--sign-key").value_or("");
    const std::string announce = line.Value("--announce-key").value_or("");
    std::set<std::string> run;
    for (const std::string& name : line.Values("--run")) {
        run.insert(name);
    }
    // An empty value counts as missing.
    if (files.empty() || version.empty() || out.empty()) {
        return Usage("--files, --version and --out are required");
    }
    // Checked here as well as in WriteRelease, so that a bad version is reported as a command-line
    // fault with the same text.
    if (const std::string why = CheckVersionText(version); !why.empty()) {
        return Usage("option --version: " + why);
    }
    // Refused before any file is read.
    if (!announce.empty() && sign_key.empty()) {
        return Usage("--announce-key needs --sign-key: only a signed release can announce a key");
    }
    std::string announced_key;
    if (!announce.empty()) {
        std::ifstream in(PathFromUtf8(announce), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        zel::sign::CPublicKey key;
        // A file that cannot be opened leaves failbit set without eofbit; a file read to its end
        // sets eofbit.
        if (!in && !in.eof()) {
            return Fail("cannot read " + announce);
        }
        if (const auto parsed = zel::sign::ParsePublicKey(text.str(), key); !parsed) {
            return Fail(announce + ": " + parsed.message);
        }
        // Formatting the parsed key again gives a normalized line, whatever spacing the file had.
        const std::string formatted = zel::sign::FormatPublicKey(key);
        // Takes the text between the first and second newline: from "comment\nKEYLINE\n" it takes
        // "KEYLINE".
        const size_t first = formatted.find('\n') + 1;
        announced_key = formatted.substr(first, formatted.find('\n', first) - first);
    }
    // The key is opened first: a wrong password costs no packing.
    std::optional<zel::sign::CSecretKey> key;
    if (!sign_key.empty()) {
        key.emplace();
        if (const auto opened = zel::sign::OpenSecretKeyFile(sign_key, *key); !opened) {
            return Fail(sign_key + ": " + opened.message);
        }
    }
    // A null key pointer makes WriteRelease skip signing.
    CReleaseResult result = WriteRelease(PathFromUtf8(files), version, PathFromUtf8(out), run,
                                         key ? &*key : nullptr, announced_key);
    // Reported whether or not the release then succeeds.
    for (const std::string& folder : result.left_out) {
        std::cerr << "zel-release: " << folder
                  << " holds a release of its own and is left out of this one\n";
    }
    if (!result.ok) {
        return Fail(result.error);
    }
    std::cout << "release " << version << ": " << result.files << " files in " << out;
    if (key) {
        std::cout << ", signed by key " << zel::sign::KeyIdText(key->id);
    }
    std::cout << "\n";
    return zel::cli::kExitDone;
}
}  // namespace

int main(int argc, char** argv) {
    using enum zel::cli::OptionKind;
    // Two commands share one grammar. The empty name is the default release command with its
    // options, and "keygen" has its own; --run may repeat, and --no-password takes no value.
    const zel::cli::CGrammar grammar = {
        {},
        {{"",
          {{"--files"},
           {"--version"},
           {"--out"},
           {"--run", RepeatedValue},
           {"--sign-key"},
           {"--announce-key"}}},
         {"keygen", {{"--out-pub"}, {"--out-sec"}, {"--no-password", Flag}}}}};
    // The lambda sends "keygen" to Keygen and every other command name, including the empty
    // default, to Release.
    return zel::cli::RunTool("zel-release", grammar, argc, argv, kUsage,
                             [](const zel::cli::CCommandLine& line) {
                                 return line.command == "keygen" ? Keygen(line) : Release(line);
                             });
}

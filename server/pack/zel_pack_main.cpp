// zel-pack: builds a material package from a content database.
//   zel-pack --content content.db --since "YYYY-MM-DD HH:MM:SS" --out package
//            [--password TEXT] [--sign-key KEY]

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plinth/core/CommandLine.h"
#include "plinth/core/FileSystem.h"
#include "plinth/sign/Minisign.h"
#include "plinth/sign/Password.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/Verify.h"
#include "server/pack/PackageWriter.h"

namespace {
// The limits 100 and 50 written here match kMaxTitleChars and kMaxKeyChars and must change with
// them.
constexpr const char* kUsage =
    "usage: zel-pack --content DB --since \"YYYY-MM-DD HH:MM:SS\" --out FILE [--password TEXT]\n"
    "                [--sign-key KEY]\n"
    "Packs every category and the articles added after the date.\n"
    "--sign-key KEY signs the package with the minisign secret key KEY and writes\n"
    "FILE.minisig beside it (trusted comment: zhixingxia kind=package file=NAME\n"
    "since=DATE until=); the key's password comes from ZEL_SIGN_PASSWORD or is\n"
    "asked on the terminal. Without it, a FILE.minisig left from before is removed.\n"
    "Prints {\"Categories\":N,\"Articles\":N,\"Out\":FILE} when done.\n"
    "The content is checked first; nothing is packed when a row cannot go into a\n"
    "package, and the first such row is named: an AddDate not of the form\n"
    "YYYY-MM-DD HH:MM:SS (any article's), and among the articles packed one\n"
    "without a NewsID, a NewsID given twice, a title over 100 characters, a\n"
    "NewsID or ClassID over 50; a category without a ClassID, given twice, or\n"
    "with a ClassID, ClassCName or ParentID over 50 characters.\n"
    "Options are written --name VALUE or --name=VALUE.\n"
    "Exit status: 0 packed, 1 failed (output that cannot be written included),\n"
    "2 wrong command line (an unknown or repeated option, a missing or malformed\n"
    "value).\n";

// Reports a failure of packing or signing under the tool's name and returns the status given by
// zel::cli::Failed.
int Fail(const std::string& message) {
    return zel::cli::Failed("zel-pack", message);
}

// Reports a wrong command line together with the usage text and returns the status for a refused
// command line.
int Usage(const std::string& message) {
    return zel::cli::RefuseCommandLine("zel-pack", message, kUsage);
}

// The date of --since as documented, "YYYY-MM-DD HH:MM:SS" (or a day alone,
// "YYYY-MM-DD", meaning its midnight).
std::optional<COleDateTime> ReadSince(const std::string& text) {
    // Length alone picks the form: 10 characters for a day, 19 with a space at index 10 for a full
    // time, and anything else is refused before Parse is tried. For example, 2024-01-31 is 10 long
    // and 2024-01-31 08:00:00 is 19.
    const bool day = text.size() == 10;
    const bool full = text.size() == 19 && text[10] == ' ';
    return day || full ? COleDateTime::Parse(text) : std::nullopt;
}

int Pack(const zel::cli::CCommandLine& line) {
    const std::string content = line.Value("--content").value_or("");
    const std::string since_text = line.Value("--since").value_or("");
    const std::string out = line.Value("--out").value_or("");
    const std::string sign_key = line.Value("--sign-key").value_or("");
    // Without --password the package uses kPackagePassword, which is also WriteMaterialPackage's
    // own default.
    const std::string password = line.Value("--password").value_or(std::string(kPackagePassword));
    // An option given with an empty value counts as missing.
    if (content.empty() || since_text.empty() || out.empty()) {
        return Usage("--content, --since and --out are required");
    }
    const auto since = ReadSince(since_text);
    if (!since) {
        return Usage("--since must be a date like \"2024-01-31 08:00:00\", not \"" + since_text +
                     "\"");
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
    RemoveFile(signature);
    // until is never passed here, so the package holds every article added after since.
    CPackResult result = WriteMaterialPackage(content, *since, out, password);
    if (!result.ok) {
        return Fail(result.error);
    }
    if (key) {
        // The trusted comment carries the output name and the since date; its until is empty
        // because none is given.
        const auto signed_ = zel::sign::SignFile(
            *key, out, signature,
            zel::sign::FormatTrustedComment(zel::sign::PackageComment(out, since->Format(), "")));
        if (!signed_) {
            return Fail(signed_.message);
        }
    }
    // Printed only after packing, and signing when asked for, have both succeeded.
    std::printf("{\"Categories\":%d,\"Articles\":%d,\"Out\":\"%s\"}\n", result.categories,
                result.articles, out.c_str());
    return zel::cli::kExitDone;
}
}  // namespace

int main(int argc, char** argv) {
    const zel::cli::CGrammar grammar = {
        {}, {{"", {{"--content"}, {"--since"}, {"--out"}, {"--password"}, {"--sign-key"}}}}};
    return zel::cli::RunTool("zel-pack", grammar, argc, argv, kUsage, Pack);
}

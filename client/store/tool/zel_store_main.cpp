// zel-store: a command-line view of the client's material store for
// operators and support staff. Output is JSON Lines; errors go to stderr.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/store/MaterialStore.h"
#include "client/store/tool/JsonLines.h"
#include "plinth/core/Files.h"
#include "tabula/PackageFile.h"
#include "tabula/TableStruct.h"

namespace {
constexpr const char* kUsage =
    "usage: zel-store [--db PATH] COMMAND [ARG]\n"
    "commands:\n"
    "  categories           every category\n"
    "  list CLASSID         the articles of a category, newest first\n"
    "  search KEYWORD       articles whose title contains the keyword\n"
    "  show NEWSID          one article\n"
    "  latest-date          the date of the newest article\n"
    "  history              the browse history, oldest first\n"
    "  favorites            the favourites, oldest first\n"
    "  import PACKAGE       merge a material package into the store\n"
    "PATH defaults to the client's own store.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "zel-store: %s\n", message.c_str());
    return 1;
}

void PrintSet(const CDbRecordSet& set) {
    std::string out;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        out += RecordToJson(*set.GetAt(i));
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// The reason of a refused import, for the operator.
std::string ImportErrorText(ImportError error) {
    switch (error) {
        case ImportError::NotAPackage:
            return "it is not a material package, or it is damaged";
        case ImportError::TooLarge:
            return "the package is larger than any material package";
        case ImportError::StoreBusy:
            return "the store is busy (another program is writing it); try again";
        case ImportError::ReadOnly:
            return "the store cannot be written (read-only)";
        case ImportError::DiskFull:
            return "the disk is full";
        default:
            return "the import failed";
    }
}

// Largest package file taken: far above any real material package.
constexpr uint64_t kMaxPackageBytes = 2ull << 30;
// Free space that copying and inflating a package must leave.
constexpr uint64_t kKeepFree = 256ull << 20;

// The import inflates the file it is given in place, as the client does
// with its download; the operator's package stays as it is and a private
// copy is imported. Everything that can be told from the file itself is
// checked before it is copied.
int ImportCommand(CMaterialStore& store, const std::string& package) {
    auto refuse = [&](const std::string& why) {
        return Fail("cannot import " + package + ": " + why + "; the store is unchanged");
    };
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return refuse(std::string("cannot read it (") + std::strerror(errno) + ")");
    }
    struct stat st {};
    unsigned char magic[8] = {};
    const bool stat_ok = ::fstat(fd, &st) == 0;
    const ssize_t got = stat_ok && S_ISREG(st.st_mode) ? ::pread(fd, magic, sizeof magic, 0) : -1;
    ::close(fd);
    if (!stat_ok || !S_ISREG(st.st_mode)) {
        return refuse("it is not a file");
    }
    const bool gzip = got >= 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    const bool sealed =
        got == static_cast<ssize_t>(sizeof magic) && std::memcmp(magic, kPackageMagic, 8) == 0;
    if (!gzip && !sealed) {
        return refuse(ImportErrorText(ImportError::NotAPackage));
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kMaxPackageBytes) {
        return refuse(ImportErrorText(ImportError::TooLarge));
    }
    RemoveStaleTempFiles();
    const std::string copy = GeneralTempMDBFilePath();
    if (copy.empty()) {
        return refuse("no private temporary file can be made");
    }
    struct statvfs vfs {};
    if (::statvfs(std::filesystem::path(copy).parent_path().c_str(), &vfs) == 0 &&
        static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < size + kKeepFree) {
        RemoveTempFile(copy);
        return refuse(ImportErrorText(ImportError::DiskFull));
    }
    std::error_code ec;
    std::filesystem::copy_file(package, copy, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        RemoveTempFile(copy);
        return refuse(ec == std::errc::no_space_on_device
                          ? ImportErrorText(ImportError::DiskFull)
                          : "cannot copy it (" + ec.message() + ")");
    }
    CImportOutcome outcome;
    const int imported = store.ImportPackage(copy, &outcome);
    RemoveTempFile(copy);
    if (!imported) {
        return refuse(ImportErrorText(outcome.error));
    }
    std::printf("{\"PackageArticles\":%d,\"Added\":%d}\n", outcome.package_articles, outcome.added);
    return 0;
}

struct CTableLibrary {
    CTableLibrary() { CTableStructMgr::Create(&CreateTableStruct); }
    ~CTableLibrary() { CTableStructMgr::Free(); }
};
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string db_path;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--db") {
            if (i + 1 >= args.size()) {
                return Fail("--db needs a path");
            }
            db_path = std::string(args[++i]);
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (args[i].starts_with("--")) {
            return Fail("unknown option " + std::string(args[i]) + "\n" + kUsage);
        } else {
            break;
        }
    }
    if (i >= args.size()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string_view command = args[i++];
    std::vector<std::string_view> rest(args.begin() + static_cast<long>(i), args.end());
    const std::string_view known[] = {"categories",  "list",    "search",    "show",
                                      "latest-date", "history", "favorites", "import"};
    if (std::find(std::begin(known), std::end(known), command) == std::end(known)) {
        return Fail("unknown command " + std::string(command) + "\n" + kUsage);
    }
    const bool needs_arg =
        command == "list" || command == "search" || command == "show" || command == "import";
    if (rest.size() != (needs_arg ? 1u : 0u)) {
        return Fail(std::string(command) +
                    (needs_arg ? " takes one argument" : " takes no argument"));
    }

    CTableLibrary tables;
    CMaterialStore store = db_path.empty() ? CMaterialStore() : CMaterialStore(db_path);
    if (!store.Connect()) {
        return Fail("cannot open the store at " + store.GetDatabasePath());
    }

    CDbRecordSet set;
    int ok = 0;
    if (command == "categories") {
        ok = store.QueryCategories(set);
    } else if (command == "list") {
        ok = store.QueryArticlesByClass(rest[0], set);
    } else if (command == "search") {
        ok = store.SearchArticlesByTitle(rest[0], set);
    } else if (command == "show") {
        ok = store.QueryArticleById(rest[0], set);
        if (ok && set.IsEmpty()) {
            return Fail("no article " + std::string(rest[0]));
        }
    } else if (command == "history") {
        ok = store.QueryHistory(set);
    } else if (command == "favorites") {
        ok = store.QueryFavorites(set);
    } else if (command == "latest-date") {
        DATE date = 0;
        if (!store.GetLatestAddDate(&date)) {
            return Fail("cannot read the article table");
        }
        std::printf("{\"AddDate\":%s}\n", JsonQuote(COleDateTime(date).Format()).c_str());
        return 0;
    } else if (command == "import") {
        return ImportCommand(store, std::string(rest[0]));
    }
    if (!ok) {
        return Fail("query failed");
    }
    PrintSet(set);
    return 0;
}

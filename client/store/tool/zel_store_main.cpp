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

#include "client/browse/CategoryTree.h"
#include "client/store/MaterialStore.h"
#include "client/store/PackageSignature.h"
#include "client/store/tool/JsonLines.h"
#include "client/sync/ServerProcedures.h"
#include "plinth/core/Files.h"
#include "plinth/core/MessageBox.h"
#include "plinth/core/Paths.h"
#include "resources/SiteHosts.h"
#include "tabula/PackageFile.h"
#include "tabula/TableStruct.h"

namespace {
// The help text. Its exit statuses 2 and 1 are the values returned by Usage and Fail.
constexpr const char* kUsage =
    "usage: zel-store [--db PATH] COMMAND [ARG]\n"
    "commands:\n"
    "  categories           every category\n"
    "  tree                 the category tree as the client shows it: one node a\n"
    "                       line, depth first, with \"depth\" (1 at the top)\n"
    "  list CLASSID         the articles of a category, newest first\n"
    "  search KEYWORD       articles whose title contains the keyword\n"
    "  show NEWSID          one article\n"
    "  latest-date          the date of the newest article (null when there is none)\n"
    "  history              the browse history, oldest first\n"
    "  favorites            the favourites, oldest first\n"
    "  import [--unsigned] PACKAGE\n"
    "                       merge a material package into the store; the package\n"
    "                       must be signed by a trusted key (PACKAGE.minisig beside\n"
    "                       it, docs/signatures.md) unless --unsigned is given\n"
    "  update [--server HOST:PORT]\n"
    "                       fetch new material from the update server and merge\n"
    "                       it, as the client's \"更新本地资料\" does (messages on\n"
    "                       stderr; exit status 0 only when a package was merged);\n"
    "                       the server defaults to ZEL_UPDATE_SERVER, else the\n"
    "                       profile's [Sites] UpdateServer, else the built-in host\n"
    "Without --db the client's own store is used (created when missing, as the\n"
    "client does). With --db PATH the file must be a store: only import and\n"
    "update write, and only they create a new store where no file is (its folder\n"
    "must exist); every other command reads the file without changing it. A file\n"
    "that is not a store is refused and left as it is.\n"
    "Output is JSON Lines on stdout; errors go to stderr. Exit status: 0 done,\n"
    "1 failed, 2 wrong command line.\n";

// Command-line mistakes print the message and the whole usage text, and return 2.
int Usage(const std::string& message) {
    std::fprintf(stderr, "zel-store: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Any failure after the command line was accepted prints only the message and returns 1.
int Fail(const std::string& message) {
    std::fprintf(stderr, "zel-store: %s\n", message.c_str());
    return 1;
}

// The output is built in full and then written with one fwrite, one JSON object per record in the
// set's order.
void PrintSet(const CDbRecordSet& set) {
    std::string out;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        out += RecordToJson(*set.GetAt(i));
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// One line per node of the tree, in display order: "depth" first, then the
// row's fields.
void PrintTree(const CDbRecordSet& set) {
    // The tree is built from the categories' keys. Each node points back to its row in the set by
    // index, so the set must stay unchanged while the nodes are used.
    const std::vector<CCategoryKey> keys = CategoryKeysOf(set);
    std::string out;
    for (const CCategoryNode& node : BuildCategoryTree(keys)) {
        const std::string row = RecordToJson(*set.GetAt(node.row));
        out += "{\"depth\":" + std::to_string(node.depth);
        // An empty row "{}" (size 2) gets no comma, so the line becomes {"depth":N} and not
        // {"depth":N,}.
        if (row.size() > 2) {
            out += ',';
        }
        // Appending from index 1 drops the row's opening brace, so its closing brace closes the
        // merged object. Depth 2 with {"ClassID":"5"} gives {"depth":2,"ClassID":"5"}. This relies
        // on each row being a JSON object.
        out.append(row, 1);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// The reason of a refused import, for the operator.
std::string ImportErrorText(ImportError error) {
    // Only the errors an operator can act on get their own wording. Any other value falls to the
    // generic text.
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
// checked before it is copied; the signature is checked on the copy.
int ImportCommand(CMaterialStore& store, const std::string& package, bool unsigned_ok) {
    // Every refusal names the package and says that the store is unchanged. This holds because all
    // refusals happen before, or in place of, a successful merge.
    auto refuse = [&](const std::string& why) {
        return Fail("cannot import " + package + ": " + why + "; the store is unchanged");
    };
    // The file is opened only to stat it and read its first bytes. The descriptor is closed
    // straight after, before any decision is made.
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return refuse(std::string("cannot read it (") + std::strerror(errno) + ")");
    }
    struct stat st {};
    unsigned char magic[8] = {};
    const bool stat_ok = ::fstat(fd, &st) == 0;
    // pread runs only for a regular file that was stat'ed. Otherwise got stays -1, and the check
    // below refuses the file anyway.
    const ssize_t got = stat_ok && S_ISREG(st.st_mode) ? ::pread(fd, magic, sizeof magic, 0) : -1;
    ::close(fd);
    if (!stat_ok || !S_ISREG(st.st_mode)) {
        return refuse("it is not a file");
    }
    // A gzip file needs only its first two bytes, 0x1f 0x8b. A sealed package needs all 8 bytes to
    // match kPackageMagic, so a 5-byte file can only pass as gzip.
    const bool gzip = got >= 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    const bool sealed =
        got == static_cast<ssize_t>(sizeof magic) && std::memcmp(magic, kPackageMagic, 8) == 0;
    if (!gzip && !sealed) {
        return refuse(ImportErrorText(ImportError::NotAPackage));
    }
    // The limit is 2 GiB (2 << 30). The size is taken from the earlier fstat and is not read
    // again.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kMaxPackageBytes) {
        return refuse(ImportErrorText(ImportError::TooLarge));
    }
    // Leftover temporary files are cleared before a new temporary path is asked for.
    RemoveStaleTempFiles();
    const std::string copy = GeneralTempMDBFilePath();
    if (copy.empty()) {
        return refuse("no private temporary file can be made");
    }
    struct statvfs vfs {};
    // The copy must leave 256 MiB free on the temporary folder's file system: a 1 GiB package
    // needs 1.25 GiB available. If statvfs fails, this check is skipped and the copy is attempted
    // anyway.
    if (::statvfs(std::filesystem::path(copy).parent_path().c_str(), &vfs) == 0 &&
        static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < size + kKeepFree) {
        RemoveTempFile(copy);
        return refuse(ImportErrorText(ImportError::DiskFull));
    }
    std::error_code ec;
    // overwrite_existing lets the copy succeed when a file already exists at the temporary path.
    std::filesystem::copy_file(package, copy, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        RemoveTempFile(copy);
        return refuse(ec == std::errc::no_space_on_device
                          ? ImportErrorText(ImportError::DiskFull)
                          : "cannot copy it (" + ec.message() + ")");
    }
    // The private copy is what gets merged, so that is what is checked: it
    // must carry a valid signature by a trusted key (PACKAGE.minisig), unless
    // the operator says --unsigned.
    if (!unsigned_ok) {
        // The signature is looked up beside the operator's original file, not beside the copy. The
        // empty signed name accepts any name, and the executable's path is passed as the program
        // folder.
        const std::string refused =
            CheckPackageSignature(copy, package + ".minisig", {}, GetExePath());
        if (!refused.empty()) {
            RemoveTempFile(copy);
            return refuse(refused + " (--unsigned imports a package without a signature)");
        }
    }
    CImportOutcome outcome;
    // A zero return means a refusal, and outcome.error then holds the reason.
    const int imported = store.ImportPackage(copy, &outcome);
    // The temporary copy is removed on success and on failure alike, before the outcome is
    // reported.
    RemoveTempFile(copy);
    if (!imported) {
        return refuse(ImportErrorText(outcome.error));
    }
    // On success, one JSON line gives the package's article count and how many articles were
    // added.
    std::printf("{\"PackageArticles\":%d,\"Added\":%d}\n", outcome.package_articles, outcome.added);
    return 0;
}

// The store's message box is for the client's user; the tool says the same
// in its own words (DescribeFailure).
class CQuietPresenter : public IMessagePresenter {
public:
    // Every message is answered with IDOK and nothing is shown. DescribeFailure then reports the
    // failure from the store's error state.
    int Show(std::string_view, std::string_view, MsgIcon, MsgButtons) override { return IDOK; }
};

// Creates the table-structure manager on construction and frees it on destruction. main declares
// it before the store, so the store is destroyed first.
struct CTableLibrary {
    CTableLibrary() { CTableStructMgr::Create(&CreateTableStruct); }
    ~CTableLibrary() { CTableStructMgr::Free(); }
};
}  // namespace

// Why the store could not be opened, for the operator.
std::string DescribeFailure(const CMaterialStore& store, std::string_view command) {
    // Builds the operator's text from the error kind, the store path and the store's own error
    // text.
    const std::string path = store.GetDatabasePath();
    const std::string why = store.GetConnectErrorText();
    switch (store.GetConnectError()) {
        case StoreError::Missing:
            return "no store at " + path + " (" + why + "); only import creates one";
        case StoreError::FolderMissing:
            return "the folder of " + path + " does not exist; it is not created";
        case StoreError::NotAStore:
            return path + " is not a material store (" + why + "); it was left as it is";
        case StoreError::Busy:
            return path + " is locked by another program (" + why +
                   "); try again when that program has finished with it";
        case StoreError::Denied:
            // For Denied, the wording follows the command: import and update need read and write
            // access, the others only read access.
            return std::string("no permission to ") +
                   (command == "import" || command == "update" ? "read and write " : "read ") +
                   path + " (" + why + ")";
        default:
            return "cannot open the store at " + path + (why.empty() ? "" : " (" + why + ")");
    }
}

int main(int argc, char** argv) {
    // The program name is skipped, so args holds only what the operator typed.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string db_path;
    size_t i = 0;
    // Options are parsed only up to the first argument without a dash. That argument is the
    // command, and i is left pointing at it.
    for (; i < args.size(); ++i) {
        if (args[i] == "--db") {
            // A --db with no following value, or with an empty one, is a usage error.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                return Usage("--db needs a path");
            }
            db_path = std::string(args[++i]);
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (args[i].starts_with("-")) {
            return Usage("unknown option " + std::string(args[i]));
        } else {
            break;
        }
    }
    if (i >= args.size()) {
        return Usage("no command given");
    }
    std::string_view command = args[i++];
    // Everything after the command. Only --unsigned (for import) and --server (for update) are
    // recognised in it.
    std::vector<std::string_view> rest(args.begin() + static_cast<long>(i), args.end());
    const std::string_view known[] = {"categories",  "tree",    "list",      "search", "show",
                                      "latest-date", "history", "favorites", "import", "update"};
    if (std::find(std::begin(known), std::end(known), command) == std::end(known)) {
        return Usage("unknown command " + std::string(command));
    }
    bool unsigned_ok = false;
    if (command == "import") {
        // Only the first --unsigned is removed. A second one would stay in rest and fail the
        // argument count below.
        const auto flag = std::find(rest.begin(), rest.end(), "--unsigned");
        if (flag != rest.end()) {
            unsigned_ok = true;
            rest.erase(flag);
        }
    }
    const bool needs_arg =
        command == "list" || command == "search" || command == "show" || command == "import";
    // The default server is worked out for every command, but only update uses it.
    CServerEndpoint endpoint = GetUpdateServerEndpoint();
    if (command == "update") {
        // update accepts exactly "--server VALUE" or nothing at all. Anything else is a usage
        // error.
        if (rest.size() == 2 && rest[0] == "--server") {
            auto given = ParseServerEndpoint(rest[1]);
            if (!given) {
                return Usage("--server needs HOST or HOST:PORT");
            }
            endpoint = *given;
            rest.clear();
        } else if (!rest.empty()) {
            return Usage("update takes only --server HOST:PORT");
        }
    }
    // For example, "list" with nothing after it gives "list takes one argument", and "categories
    // x" gives "categories takes no argument".
    if (rest.size() != (needs_arg ? 1u : 0u)) {
        return Usage(std::string(command) +
                     (needs_arg ? " takes one argument" : " takes no argument"));
    }

    // Only these two commands may create the store, and they also trigger the site-host report.
    const bool writes = command == "import" || command == "update";
    if (writes) {
        ReportRefusedSiteHosts();  // the portal host goes into imported links
    }
    // A package that cannot be read is refused before the store is touched.
    if (command == "import" && ::access(std::string(rest[0]).c_str(), R_OK) != 0) {
        return Fail("cannot read " + std::string(rest[0]) + " (" + std::strerror(errno) + ")");
    }

    CTableLibrary tables;
    // Without --db, the default-constructed store is used. With --db, reading commands open the
    // file read-only and only writing commands may create it.
    CMaterialStore store = db_path.empty()
                               ? CMaterialStore()
                               : CMaterialStore(db_path, writes ? StoreAccess::CreateIfMissing
                                                                : StoreAccess::ReadOnly);
    // The quiet presenter applies only inside this block, while Connect runs.
    int connected = 0;
    {
        CQuietPresenter quiet;
        CScopedMessagePresenter scoped(&quiet);
        connected = store.Connect();
    }
    if (!connected) {
        return Fail(DescribeFailure(store, command));
    }

    if (command == "update") {
        // The client gets a callback that does nothing and a null context.
        CQelNetClient client([](void*) {}, nullptr);
        CNoSyncProgress progress;
        // The exit status is 0 only when UpdateLocalData reports success, and 1 otherwise.
        return UpdateLocalData(client, store, endpoint, progress) ? 0 : 1;
    }

    CDbRecordSet set;
    int ok = 0;
    if (command == "categories") {
        ok = store.QueryCategories(set);
    } else if (command == "tree") {
        // tree prints its own output and returns here; it does not reach the shared ok check
        // below.
        if (!store.QueryCategories(set)) {
            return Fail("query failed");
        }
        PrintTree(set);
        return 0;
    } else if (command == "list") {
        ok = store.QueryArticlesByClass(rest[0], set);
    } else if (command == "search") {
        ok = store.SearchArticlesByTitle(rest[0], set);
    } else if (command == "show") {
        ok = store.QueryArticleById(rest[0], set);
        // A successful query with no row means the id is unknown. That exits with 1 instead of
        // printing nothing.
        if (ok && set.IsEmpty()) {
            return Fail("no article " + std::string(rest[0]));
        }
    } else if (command == "history") {
        ok = store.QueryHistory(set);
    } else if (command == "favorites") {
        ok = store.QueryFavorites(set);
    } else if (command == "latest-date") {
        // The newest date as the client asks for it, but an empty store (or
        // one whose newest date is unreadable) says so instead of giving the
        // calendar's day zero.
        CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
        // A direct query on the store's connection, bypassing the store's own newest-date call.
        CDbOperator op(handle.GetConnection());
        // Sorting by AddDate in descending order with TOP 1 leaves at most one row, the newest.
        if (!op.Query("SELECT TOP 1 AddDate FROM FS_News ORDER BY AddDate DESC", set, nullptr)) {
            return Fail("cannot read the article table");
        }
        // An empty result prints {"AddDate":null}. Otherwise the row is printed as its JSON
        // object.
        std::printf("%s\n",
                    set.IsEmpty() ? "{\"AddDate\":null}" : RecordToJson(*set.GetAt(0)).c_str());
        return 0;
    } else if (command == "import") {
        return ImportCommand(store, std::string(rest[0]), unsigned_ok);
    }
    // ok covers categories, list, search, show, history and favorites. Each of these prints its
    // set only when its query succeeded.
    if (!ok) {
        return Fail("query failed");
    }
    PrintSet(set);
    return 0;
}

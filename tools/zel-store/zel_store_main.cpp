// zel-store: a command-line view of the client's material store for
// operators and support staff. Output is JSON Lines; errors go to stderr.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/browse/CategoryTree.h"
#include "client/store/MaterialStore.h"
#include "client/store/PackageSignature.h"
#include "client/sync/ServerProcedures.h"
#include "plinth/core/CommandLine.h"
#include "plinth/core/Files.h"
#include "plinth/core/MessageBox.h"
#include "plinth/core/Paths.h"
#include "resources/SiteHosts.h"
#include "tabula/AdoConnection.h"
#include "tabula/DbRowReader.h"
#include "tabula/InterruptedWrite.h"
#include "tabula/PackageFile.h"
#include "tabula/TableStruct.h"
#include "tools/zel-store/JsonLines.h"

namespace {
constexpr const char* kUsage =
    "usage: zel-store [--db PATH] COMMAND [ARG]\n"
    "commands:\n"
    "  categories           every category\n"
    "  tree                 the category tree as the client shows it: one node a\n"
    "                       line, depth first, with \"depth\" (1 at the top)\n"
    "  list CLASSID         the articles of a category, newest first\n"
    "  search KEYWORD       articles whose title contains the keyword\n"
    "  search --full KEYWORD [--limit N]\n"
    "                       full-text search of titles and visible article text:\n"
    "                       NewsID, Title, AddDate, Snippet and Rank, best first;\n"
    "                       at most N hits (default 200, 0 for all). Blank-separated\n"
    "                       parts must all be found; letters match in any case\n"
    "                       and full width. A store made before the index is\n"
    "                       indexed first (not with --db, which only reads)\n"
    "  show NEWSID          one article\n"
    "  latest-date          the date of the newest article (null when there is none)\n"
    "  history              the browse history, oldest first\n"
    "  favorites            the favourites, oldest first\n"
    "  import [--unsigned] PACKAGE\n"
    "                       merge a material package into the store; the package\n"
    "                       must be signed by a trusted key (PACKAGE.minisig beside\n"
    "                       it, docs/signatures.md) unless --unsigned is given\n"
    "  update [--server HOST:PORT] [--min-speed BYTES/SECONDS]\n"
    "                       fetch new material from the update server and merge\n"
    "                       it, as the client's \"更新本地资料\" does (messages on\n"
    "                       stderr; exit status 0 only when a package was merged);\n"
    "                       the server defaults to ZEL_UPDATE_SERVER, else the\n"
    "                       profile's [Sites] UpdateServer, else the built-in host;\n"
    "                       a transfer that averages fewer than BYTES a second over\n"
    "                       SECONDS is abandoned like a broken one (default\n"
    "                       1024/60); Ctrl+C stops the update, the part of the\n"
    "                       package that arrived kept for the next run\n"
    "--db may stand before or after the command; every option is written\n"
    "--name VALUE or --name=VALUE (a value that begins with -- only the second way).\n"
    "Without --db the client's own store is used (created when missing, as the\n"
    "client does). With --db PATH the file must be a store: only import and\n"
    "update write, and only they create a new store where no file is (its folder\n"
    "must exist; a failed import or update removes the store it created); every\n"
    "other command reads the file without changing it. A file\n"
    "that is not a store is refused and left as it is.\n"
    "Output is JSON Lines on stdout; errors go to stderr. Exit status: 0 done,\n"
    "1 failed (output that cannot be written included), 2 wrong command line\n"
    "(an unknown or repeated option, a missing or malformed value).\n";

int Usage(const std::string& message) {
    return zel::cli::RefuseCommandLine("zel-store", message, kUsage);
}

// "--min-speed BYTES/SECONDS" into the options' low-speed limit.
bool ParseMinSpeed(std::string_view text, CQelNetOptions& options) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    auto number = [](std::string_view digits, long& out) {
        const char* end = digits.data() + digits.size();
        const auto [ptr, ec] = std::from_chars(digits.data(), end, out);
        return ec == std::errc() && ptr == end && out >= 1;
    };
    long bytes = 0;
    long seconds = 0;
    if (!number(text.substr(0, slash), bytes) || !number(text.substr(slash + 1), seconds)) {
        return false;
    }
    options.low_speed_bytes = bytes;
    options.low_speed_time = std::chrono::seconds(seconds);
    return true;
}

// The progress of "update" from a terminal: nobody watches it, and Ctrl+C
// (SIGINT) or SIGTERM stops the update as "取消" does in the client. The
// signals are taken by a thread of its own; made before any other thread.
class CInterruptProgress : public CNoSyncProgress {
public:
    CInterruptProgress() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        m_thread = std::jthread([this, signals](std::stop_token stop) {
            const timespec tick{0, 100'000'000};
            while (!stop.stop_requested()) {
                if (sigtimedwait(&signals, nullptr, &tick) > 0) {
                    m_cancelled.store(true);
                }
            }
        });
    }
    bool IsCancelled() const override { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
    std::jthread m_thread;  // last: stopped before the flag goes
};

int Fail(const std::string& message) {
    return zel::cli::Failed("zel-store", message);
}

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
    const std::vector<CCategoryKey> keys = CategoryKeysOf(set);
    std::string out;
    for (const CCategoryNode& node : BuildCategoryTree(keys)) {
        const std::string row = RecordToJson(*set.GetAt(node.row));
        out += "{\"depth\":" + std::to_string(node.depth);
        if (row.size() > 2) {
            out += ',';
        }
        out.append(row, 1);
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
// checked before it is copied; the signature is checked on the copy.
int ImportCommand(CMaterialStore& store, const std::string& package, bool unsigned_ok) {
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
        return refuse(
            "it is not a material package (it begins neither with gzip's mark nor with the "
            "package mark ZELPKG)");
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
    // The private copy is what gets merged, so that is what is checked: it
    // must carry a valid signature by a trusted key (PACKAGE.minisig), unless
    // the operator says --unsigned.
    if (!unsigned_ok) {
        const std::string refused =
            CheckPackageSignature(copy, package + ".minisig", {}, GetExePath());
        if (!refused.empty()) {
            RemoveTempFile(copy);
            return refuse(refused + " (--unsigned imports a package without a signature)");
        }
    }
    CImportOutcome outcome;
    const int imported = store.ImportPackage(copy, &outcome);
    RemoveTempFile(copy);
    if (!imported) {
        return refuse(outcome.reason.empty() ? ImportErrorText(outcome.error) : outcome.reason);
    }
    std::printf("{\"PackageArticles\":%d,\"Added\":%d}\n", outcome.package_articles, outcome.added);
    return 0;
}

// A store whose import was cut short (the program killed mid-way) keeps the
// import's journal beside it, and the file cannot be read until the journal
// is rolled back, which writes it. A reading command rolls it back when the
// file and its folder may be written, and says so; else it names the cause.
// 0 to go on, else the exit status.
int RollBackCutShortImport(const std::string& path) {
    if (!HasInterruptedWrite(path)) {
        return 0;
    }
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (::access(path.c_str(), W_OK) != 0 ||
        ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
        return Fail(path +
                    " holds an import that was cut short; it is rolled back when the store " +
                    "is opened by a user who may write the file and its folder");
    }
    std::fprintf(stderr,
                 "zel-store: %s holds an import that was cut short; it is being rolled back\n",
                 path.c_str());
    std::string why;
    if (RollBackInterruptedWrite(path, &why) == InterruptedWrite::Failed) {
        return Fail("cannot roll back the import cut short in " + path + " (" + why + ")");
    }
    return 0;
}

// The store's message box is for the client's user; the tool says the same
// in its own words (DescribeFailure).
class CQuietPresenter : public IMessagePresenter {
public:
    int Show(std::string_view, std::string_view, MsgIcon, MsgButtons) override { return IDOK; }
};

struct CTableLibrary {
    CTableLibrary() { CTableStructMgr::Create(&CreateTableStruct); }
    ~CTableLibrary() { CTableStructMgr::Free(); }
};
}  // namespace

// Why the store could not be opened, for the operator.
std::string DescribeFailure(const CMaterialStore& store, std::string_view command) {
    const std::string path = store.GetDatabasePath();
    const std::string why = store.GetConnectErrorText();
    switch (store.GetConnectError()) {
        case StoreError::Missing:
            return "no store at " + path + " (" + why + "); only import and update create one";
        case StoreError::FolderMissing:
            return "the folder of " + path + " does not exist; it is not created";
        case StoreError::NotAStore:
            return path + " is not a material store (" + why + "); it was left as it is";
        case StoreError::Busy:
            return path + " is locked by another program (" + why +
                   "); try again when that program has finished with it";
        case StoreError::Denied:
            return std::string("no permission to ") +
                   (command == "import" || command == "update" ? "read and write " : "read ") +
                   path + " (" + why + ")";
        default:
            return "cannot open the store at " + path + (why.empty() ? "" : " (" + why + ")");
    }
}

namespace {
// What the command line asks for.
struct CCommandLine {
    std::string db_path;  // empty: the client's own store
    std::string command;
    std::string argument;                   // the one argument of list, search, show and import
    std::optional<CServerEndpoint> server;  // update --server
    bool full_text = false;                 // search --full
    size_t limit = 200;                     // search --full --limit
    CQelNetOptions net_options;             // update --min-speed
    bool unsigned_ok = false;               // import --unsigned
};

// The largest --limit accepted.
constexpr int64_t kMaxSearchLimit = 1000000;

// The grammar of the command line: --db goes with every command, before or
// after it.
const zel::cli::CGrammar& Grammar() {
    using enum zel::cli::OptionKind;
    static const zel::cli::CGrammar grammar = {
        {{"--db"}},
        {
            {"categories"},
            {"tree"},
            {"list", {}, 1, 1},
            {"search", {{"--full", Flag}, {"--limit"}}, 1, 1},
            {"show", {}, 1, 1},
            {"latest-date"},
            {"history"},
            {"favorites"},
            {"import", {{"--unsigned", Flag}}, 1, 1},
            {"update", {{"--server"}, {"--min-speed"}}, 0, 0},
        }};
    return grammar;
}

bool Writes(std::string_view command) {
    return command == "import" || command == "update";
}

// Reads the command line into `line`. Returns the exit status when the tool
// ends here (its usage asked for, or a wrong command line).
std::optional<int> ParseCommandLine(const std::vector<std::string_view>& args, CCommandLine& line) {
    zel::cli::CCommandLine parsed;
    const std::string wrong = zel::cli::ParseCommandLine(Grammar(), args, parsed);
    if (parsed.help) {
        std::fputs(kUsage, stdout);
        return zel::cli::kExitDone;
    }
    if (!wrong.empty()) {
        return Usage(wrong);
    }
    line.command = parsed.command;
    line.db_path = parsed.Value("--db").value_or("");
    if (!parsed.arguments.empty()) {
        line.argument = parsed.arguments.front();
    }
    line.unsigned_ok = parsed.Has("--unsigned");
    line.full_text = parsed.Has("--full");
    if (const auto limit = parsed.Value("--limit")) {
        if (!line.full_text) {
            return Usage("option --limit goes with search --full");
        }
        const auto value = zel::cli::ReadWholeNumber(*limit, 0, kMaxSearchLimit);
        if (!value) {
            return Usage("option --limit needs a number from 0 to " +
                         std::to_string(kMaxSearchLimit) + ", not " + *limit);
        }
        line.limit = static_cast<size_t>(*value);
    }
    if (const auto server = parsed.Value("--server")) {
        line.server = ParseServerEndpoint(*server);
        if (!line.server) {
            return Usage("option --server needs HOST or HOST:PORT, not " + *server);
        }
    }
    if (const auto speed = parsed.Value("--min-speed");
        speed && !ParseMinSpeed(*speed, line.net_options)) {
        return Usage("option --min-speed needs BYTES/SECONDS, both whole numbers from 1, not " +
                     *speed);
    }
    if (line.full_text && line.argument.find_first_not_of(" \t\r\n") == std::string::npos) {
        return Usage("search --full needs a keyword");
    }
    return std::nullopt;
}

// Opens the store the command works on: the client's own, or the one at
// --db (read-only unless the command writes). Returns the exit status when
// it cannot be used.
std::optional<int> OpenStore(CMaterialStore& store, std::string_view command) {
    int connected = 0;
    {
        CQuietPresenter quiet;
        CScopedMessagePresenter scoped(&quiet);
        connected = store.Connect();
    }
    if (!connected) {
        return Fail(DescribeFailure(store, command));
    }
    return std::nullopt;
}

// The newest date as the client asks for it, but an empty store (or one
// whose newest date is unreadable) says so instead of giving the calendar's
// day zero.
int LatestDateCommand(CMaterialStore& store) {
    std::optional<COleDateTime> latest;
    if (!store.GetLatestAddDate(&latest)) {
        return Fail("cannot read the article table");
    }
    std::printf("{\"AddDate\":%s}\n", latest ? JsonQuote(latest->Format()).c_str() : "null");
    return 0;
}

// The client's material update, its messages on stderr.
int UpdateCommand(CMaterialStore& store, const CCommandLine& line) {
    // Before the client starts its thread, which must not take the signals.
    CInterruptProgress progress;
    CQelNetClient client([](void*) {}, nullptr, line.net_options);
    return UpdateLocalData(client, store, line.server.value_or(GetUpdateServerEndpoint()), progress)
               ? 0
               : 1;
}

// The commands that print rows of the store as they are.
int QueryCommand(CMaterialStore& store, const CCommandLine& line) {
    CDbRecordSet set;
    int ok = 0;
    if (line.command == "categories") {
        ok = store.QueryCategories(set);
    } else if (line.command == "list") {
        ok = store.QueryArticlesByClass(line.argument, set);
    } else if (line.command == "search") {
        ok = store.SearchArticlesByTitle(line.argument, set);
    } else if (line.command == "show") {
        ok = store.QueryArticleById(line.argument, set);
        if (ok && set.IsEmpty()) {
            return Fail("no article " + line.argument);
        }
    } else if (line.command == "history") {
        ok = store.QueryHistory(set);
    } else if (line.command == "favorites") {
        ok = store.QueryFavorites(set);
    }
    if (!ok) {
        return Fail("query failed");
    }
    PrintSet(set);
    return 0;
}

// A hit's date: the search gives a date it cannot read as the calendar's day
// zero, which no article carries; shown as null, as everywhere else.
std::string DateJson(const COleDateTime& date) {
    return date == COleDateTime() ? std::string("null") : JsonQuote(date.Format());
}

// The full-text search, its hits as JSON Lines. A store without the index
// is indexed first when it may be written.
int FullTextCommand(CMaterialStore& store, const CCommandLine& line) {
    std::vector<CFullTextHit> hits;
    FullTextError error = FullTextError::None;
    if (!store.SearchFullText(line.argument, line.limit, hits, &error) &&
        error == FullTextError::NoIndex) {
        if (!line.db_path.empty()) {
            return Fail(
                "the store has no full-text index yet; a full-text search in the "
                "client builds it");
        }
        if (!store.BuildFullTextIndex({}, &error)) {
            return Fail("cannot build the full-text index");
        }
        store.SearchFullText(line.argument, line.limit, hits, &error);
    }
    if (error != FullTextError::None) {
        return Fail(error == FullTextError::EmptyQuery ? "empty keyword" : "query failed");
    }
    for (const CFullTextHit& hit : hits) {
        char rank[64];
        std::snprintf(rank, sizeof rank, "%.6g", hit.Rank);
        std::printf("{\"NewsID\":%s,\"Title\":%s,\"AddDate\":%s,\"Snippet\":%s,\"Rank\":%s}\n",
                    JsonQuote(hit.NewsID).c_str(), JsonQuote(hit.Title).c_str(),
                    DateJson(hit.AddDate).c_str(), JsonQuote(hit.Snippet).c_str(), rank);
    }
    return 0;
}

int TreeCommand(CMaterialStore& store) {
    CDbRecordSet set;
    if (!store.QueryCategories(set)) {
        return Fail("query failed");
    }
    PrintTree(set);
    return 0;
}

int RunCommand(CMaterialStore& store, const CCommandLine& line) {
    if (line.command == "update") {
        return UpdateCommand(store, line);
    }
    if (line.command == "import") {
        return ImportCommand(store, line.argument, line.unsigned_ok);
    }
    if (line.command == "tree") {
        return TreeCommand(store);
    }
    if (line.command == "latest-date") {
        return LatestDateCommand(store);
    }
    if (line.full_text) {
        return FullTextCommand(store, line);
    }
    return QueryCommand(store, line);
}
// A store file the command is about to create, removed again when the
// command fails: a failed import or update leaves nothing behind.
class CCreatedStore {
public:
    explicit CCreatedStore(const std::string& path) : m_path(path) {
        std::error_code ec;
        m_created = !path.empty() && !std::filesystem::exists(path, ec) && !ec;
    }
    // Called with the store closed. A store that holds material by now was
    // filled by another import that ran at the same time, and stays.
    void RemoveUnless(bool kept) const {
        if (!m_created || kept || !IsEmptyStore()) {
            return;
        }
        std::error_code ec;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            std::filesystem::remove(m_path + suffix, ec);
        }
    }

private:
    bool IsEmptyStore() const {
        CAdoConnection conn(nullptr);
        if (!conn.Open(m_path, true)) {
            return conn.GetOpenError() != DbOpenError::Busy;
        }
        CDbRowReader row(&conn,
                         "SELECT (SELECT count(*) FROM FS_News) + (SELECT count(*) FROM "
                         "FS_NewsClass)");
        const bool read = row.Next();
        // No tables at all: the store was never filled.
        return read ? row.Int(0) == 0 : conn.GetLastFailure() != DbFailure::Busy;
    }

    std::string m_path;
    bool m_created = false;
};

int Run(const CCommandLine& line) {
    const bool writes = Writes(line.command);
    if (writes) {
        ReportRefusedSiteHosts();  // the portal host goes into imported links
    }
    // A package that cannot be read is refused before the store is touched.
    if (line.command == "import" && ::access(line.argument.c_str(), R_OK) != 0) {
        return Fail("cannot import " + line.argument + ": cannot read it (" + std::strerror(errno) +
                    "); the store is unchanged");
    }

    if (!writes && !line.db_path.empty()) {
        if (const int status = RollBackCutShortImport(line.db_path); status != 0) {
            return status;
        }
    }
    CTableLibrary tables;
    const CCreatedStore created(writes ? line.db_path : std::string());
    int status = zel::cli::kExitFailed;
    {
        CMaterialStore store =
            line.db_path.empty()
                ? CMaterialStore()
                : CMaterialStore(line.db_path,
                                 writes ? StoreAccess::CreateIfMissing : StoreAccess::ReadOnly);
        if (std::optional<int> refused = OpenStore(store, line.command)) {
            status = *refused;
        } else {
            status = RunCommand(store, line);
        }
    }
    created.RemoveUnless(status == zel::cli::kExitDone);
    return status;
}
}  // namespace

int main(int argc, char** argv) {
    CCommandLine line;
    std::optional<int> status =
        ParseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc), line);
    return zel::cli::FinishOutput("zel-store", status ? *status : Run(line));
}

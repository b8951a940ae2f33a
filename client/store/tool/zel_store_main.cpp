// zel-store: a command-line view of the client's material store for
// operators and support staff. Output is JSON Lines; errors go to stderr.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/store/MaterialStore.h"
#include "client/store/tool/JsonLines.h"
#include "client/sync/ServerProcedures.h"
#include "plinth/core/Files.h"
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
    "  update [--server HOST:PORT]\n"
    "                       fetch new material from the update server and merge\n"
    "                       it, as the client's \"更新本地资料\" does (messages on\n"
    "                       stderr; exit status 0 only when a package was merged)\n"
    "PATH defaults to the client's own store. The update server defaults to\n"
    "ZEL_UPDATE_SERVER, else the built-in host.\n";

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

int CountArticles(CMaterialStore& store) {
    CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
    CDbOperator op(handle.GetConnection());
    CDbRecordSet set;
    if (!op.Query("SELECT count(*) AS n FROM FS_News", set, nullptr) || set.IsEmpty()) {
        return 0;
    }
    auto* n = dynamic_cast<CIntData*>(set.GetAt(0)->GetDataByFieldName("n"));
    return n ? n->GetValue() : 0;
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
    const std::string_view known[] = {"categories", "list",      "search", "show",  "latest-date",
                                      "history",    "favorites", "import", "update"};
    if (std::find(std::begin(known), std::end(known), command) == std::end(known)) {
        return Fail("unknown command " + std::string(command) + "\n" + kUsage);
    }
    const bool needs_arg =
        command == "list" || command == "search" || command == "show" || command == "import";
    CServerEndpoint endpoint = GetUpdateServerEndpoint();
    if (command == "update") {
        if (rest.size() == 2 && rest[0] == "--server") {
            auto given = ParseServerEndpoint(rest[1]);
            if (!given) {
                return Fail("--server needs HOST:PORT");
            }
            endpoint = *given;
            rest.clear();
        } else if (!rest.empty()) {
            return Fail("update takes only --server HOST:PORT");
        }
    }
    if (rest.size() != (needs_arg ? 1u : 0u)) {
        return Fail(std::string(command) +
                    (needs_arg ? " takes one argument" : " takes no argument"));
    }

    CTableLibrary tables;
    CMaterialStore store = db_path.empty() ? CMaterialStore() : CMaterialStore(db_path);
    if (!store.Connect()) {
        return Fail("cannot open the store at " + store.GetDatabasePath());
    }

    if (command == "update") {
        CQelNetClient client([](void*) {}, nullptr);
        CNoSyncProgress progress;
        return UpdateLocalData(client, store, endpoint, progress) ? 0 : 1;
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
        // The import inflates the file it is given in place, as the client
        // does with its download; the operator's package stays as it is.
        const std::string package(rest[0]);
        const std::string copy = GeneralTempMDBFilePath();
        std::error_code ec;
        if (copy.empty() ||
            !std::filesystem::copy_file(package, copy,
                                        std::filesystem::copy_options::overwrite_existing, ec)) {
            DeleteFileForce(copy);
            return Fail("cannot read " + package);
        }
        const int before = CountArticles(store);
        int count = -1;
        const int imported = store.ImportPackage(copy, &count);
        DeleteFileForce(copy);
        if (!imported) {
            return Fail("cannot import " + package + "; the store is unchanged");
        }
        std::printf("{\"PackageArticles\":%d,\"Added\":%d}\n", count,
                    CountArticles(store) - before);
        return 0;
    }
    if (!ok) {
        return Fail("query failed");
    }
    PrintSet(set);
    return 0;
}

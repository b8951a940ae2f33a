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

#include "client/browse/CategoryTree.h"
#include "client/store/MaterialStore.h"
#include "client/store/tool/JsonLines.h"
#include "plinth/core/Files.h"
#include "tabula/TableStruct.h"

namespace {
constexpr const char* kUsage =
    "usage: zel-store [--db PATH] COMMAND [ARG]\n"
    "commands:\n"
    "  categories           every category\n"
    "  tree                 the category tree as the client shows it: one node a\n"
    "                       line, depth first, with \"depth\" (1 at the top)\n"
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
    const std::string_view known[] = {"categories",  "tree",    "list",      "search", "show",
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
    } else if (command == "tree") {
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

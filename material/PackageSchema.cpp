/*
 * Decides whether an opened package database has the layout the material reader expects, and says
 * why not in one sentence when it does not. CheckPackageSchema first scans sqlite_master for any
 * view, trigger or virtual table, then checks FS_NewsClass and then FS_News for kind, hidden or
 * computed columns, and required column names. It stops at the first reason found, so a package
 * with several faults reports only the earliest in that order.
 */
#include "material/PackageSchema.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "plinth/core/Text.h"
#include "tabula/AdoConnection.h"
#include "tabula/DbRowReader.h"

namespace {

// The view, trigger or virtual table the package holds, named; empty when
// it holds none.
std::string FindActiveObject(CAdoConnection& package) {
    // A row of this listing has type, name and the CREATE text, read by column index 0, 1 and 2.
    CDbRowReader row(&package, "SELECT type, name, sql FROM sqlite_master");
    while (row.Next()) {
        const std::string type = row.Text(0);
        const std::string name = row.Text(1);
        if (type == "view" || type == "trigger") {
            return "it holds the " + type + " " + name +
                   ", and a package may hold nothing but tables";
        }
        // SQLite records a virtual table with type "table", so it can only be told apart by its
        // CREATE text. The text is trimmed and lower-cased so that "  Create VIRTUAL table ..." is
        // caught too.
        if (LowerAscii(Trim(row.Text(2))).starts_with("create virtual")) {
            return "it holds the virtual table " + name +
                   ", and a package may hold nothing but plain tables";
        }
    }
    // A read error ends the loop the same way as the last row, so the failure has to be checked
    // after it.
    if (row.Failed()) {
        return "its list of tables cannot be read (" + package.GetLastError() + ")";
    }
    return {};
}

// Empty when the package's table of that name is a plain table with at least
// these columns, none of them computed or hidden; else why not.
std::string CheckTable(CAdoConnection& package, const char* table,
                       const std::vector<std::string_view>& columns) {
    std::string type;
    {
        // SQLite table names ignore case, so the lookup does too: a table created as "fs_news" is
        // still found for "FS_News".
        CDbRowReader row(&package, "SELECT type FROM sqlite_master WHERE name = ?1 COLLATE NOCASE",
                         {std::string(table)});
        if (row.Next()) {
            type = row.Text(0);
        } else if (row.Failed()) {
            return "its list of tables cannot be read (" + package.GetLastError() + ")";
        }
    }
    // No row and no read error leaves the type empty, which means no object has that name.
    if (type.empty()) {
        return std::string("it has no table ") + table;
    }
    if (type != "table") {
        return std::string(table) + " is a " + type + " where the package must have a table";
    }
    CDbRowReader row(&package, "SELECT name, hidden FROM pragma_table_xinfo(?1)",
                     {std::string(table)});
    std::vector<std::string> names;
    while (row.Next()) {
        if (row.Int(1) != 0) {
            return "the column " + row.Text(0) + " of " + table +
                   " is computed or hidden, and a package may hold only plain columns";
        }
        names.push_back(row.Text(0));
    }
    if (row.Failed()) {
        return std::string("the columns of ") + table + " cannot be read (" +
               package.GetLastError() + ")";
    }
    // Column names are matched exactly and case-sensitively here. Columns beyond the required ones
    // are allowed.
    for (std::string_view column : columns) {
        if (std::find(names.begin(), names.end(), column) == names.end()) {
            return std::string("the table ") + table + " lacks the column " + std::string(column);
        }
    }
    return {};
}

}  // namespace

std::string CheckPackageSchema(CAdoConnection& package) {
    std::string why = FindActiveObject(package);
    if (why.empty()) {
        why =
            CheckTable(package, "FS_NewsClass", {"ClassID", "ClassCName", "ParentID", "ChildNum"});
    }
    if (why.empty()) {
        why = CheckTable(package, "FS_News", {"NewsID", "ClassID", "AddDate", "Title", "Content"});
    }
    return why;
}

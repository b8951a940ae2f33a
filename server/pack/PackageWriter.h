#pragma once
// Building material packages from a content database: every category and
// the articles added after a date, sealed as the client's import expects
// (docs/package-format.md).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "material/PackagePassword.h"
#include "plinth/core/OleDateTime.h"

struct CPackResult {
    bool ok = false;
    std::string error;
    int categories = 0;
    int articles = 0;
};

// The longest title an article may have, and the longest NewsID, ClassID,
// category name and ParentID, in characters (the store's columns).
inline constexpr int kMaxTitleChars = 100;
inline constexpr int kMaxKeyChars = 50;

// Writes the package of the articles added after since (and, when until is
// given, not after until) to out_path (through a temporary file and a rename, so
// that out_path never holds half a package). The content database needs the
// tables "FS_NewsClass" and "FS_News" with the store's columns; AddDate as
// "YYYY-MM-DD HH:MM:SS" text. Content that cannot go into a package is
// refused before anything is written, the first such row named: a date of
// another form (of any article), and among the articles packed one without
// a NewsID, a NewsID given twice, or a value longer than its column
// (kMaxTitleChars, kMaxKeyChars); a category without a ClassID, given twice
// or too long.
CPackResult WriteMaterialPackage(const std::string& content_db, const COleDateTime& since,
                                 const std::string& out_path,
                                 std::string_view password = kPackagePassword,
                                 const std::optional<COleDateTime>& until = std::nullopt);

// A row of a content database that cannot go into a package: its table
// ("FS_News" or "FS_NewsClass"), its rowid, and what is wrong, naming the
// row by its NewsID or ClassID.
struct CContentFault {
    std::string table;
    int64_t rowid = 0;
    std::string why;
};

// Every row of the content database that cannot go into any package, by the
// rules WriteMaterialPackage checks, applied to every row whatever its date:
// of rows sharing a NewsID (ClassID) the first is kept and the later ones
// are named. False, with the reason, when the database cannot be read.
bool FindContentFaults(const std::string& content_db, std::vector<CContentFault>* faults,
                       std::string* error);

// Writes a copy of the content database (one consistent state of it) to
// out_db without the rows that cannot go into a package, which are listed
// in left_out; packages built from the copy are refused for none of its
// rows. False, with the reason, when it cannot.
bool WriteServableContent(const std::string& content_db, const std::string& out_db,
                          std::vector<CContentFault>* left_out, std::string* error);

// Seals a plain package database: encrypts it with the password and
// compresses the result into out_path. Returns false with the reason.
bool SealPackage(const std::string& plain_db, const std::string& out_path,
                 std::string_view password, std::string* error);

#pragma once
// Building material packages from a content database: every category and
// the articles added after a date, sealed as the client's import expects
// (docs/package-format.md).

#include <optional>
#include <string>
#include <string_view>

#include "material/PackagePassword.h"
#include "plinth/core/OleDateTime.h"

struct CPackResult {
    bool ok = false;
    std::string error;
    int categories = 0;
    int articles = 0;
};

// Writes the package of the articles added after since (and, when until is
// given, not after until) to out_path (through a temporary file and a rename, so
// that out_path never holds half a package). The content database needs the
// tables "FS_NewsClass" and "FS_News" with the store's columns; AddDate as
// "YYYY-MM-DD HH:MM:SS" text.
CPackResult WriteMaterialPackage(const std::string& content_db, const COleDateTime& since,
                                 const std::string& out_path,
                                 std::string_view password = kPackagePassword,
                                 const std::optional<COleDateTime>& until = std::nullopt);

// Seals a plain package database: encrypts it with the password and
// compresses the result into out_path. Returns false with the reason.
bool SealPackage(const std::string& plain_db, const std::string& out_path,
                 std::string_view password, std::string* error);

#pragma once
// What the database inside a material package must look like to be read:
// plain tables FS_NewsClass and FS_News with the store's columns, and no
// view, trigger or virtual table anywhere (any of them could make reading
// the package run without end). docs/package-format.md lists the refusals.

#include <string>

class CAdoConnection;

// Empty when the opened package database may be read; else why not, in a
// sentence for the operator ("the table FS_News lacks the column AddDate").
std::string CheckPackageSchema(CAdoConnection& package);

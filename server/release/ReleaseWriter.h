#pragma once
// Builds a release: one zip archive per program file and the release
// manifest "ZELUpDate.ini" that lists them.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "plinth/sign/Minisign.h"

struct CReleaseResult {
    bool ok = false;
    std::string error;
    int files = 0;
    std::vector<std::string> left_out;  // folders of earlier releases under the files folder
};

// Every regular file under files_dir (recursively, in name order) becomes
// out_dir/<relative name>.zip holding one entry under its relative name,
// and one manifest entry with the release version. Names in run_files are
// marked to be started after unpacking; each must be a file of the release.
// Folders below files_dir that hold a release (a ZELUpDate.ini, out_dir
// among them) are left out and listed in left_out; out_dir being files_dir
// itself is refused. The release is built in a folder beside out_dir and
// then takes its place whole: an out_dir holding an earlier release is
// replaced (none of its archives stay), one holding anything else is
// refused and left as it is.
// Every entry also gets FileHash<i>, the SHA-256 of its archive. Given a
// secret key, the manifest is signed (ZELUpDate.ini.minisig, trusted comment
// "zhixingxia kind=release file=ZELUpDate.ini version=V").
// A non-empty announced_key (the base64 line of a public key) goes into
// [System] as AddTrustedKey: the key that later releases are signed with,
// which the Updater adds to the installation's trusted keys once it has
// installed this (signed) release.
CReleaseResult WriteRelease(const std::filesystem::path& files_dir, const std::string& version,
                            const std::filesystem::path& out_dir,
                            const std::set<std::string>& run_files = {},
                            const zel::sign::CSecretKey* sign_key = nullptr,
                            const std::string& announced_key = {});

// Empty when the text may be a release version: a decimal number above 0
// that reads back as written (digits, at most one point between digits, no
// leading zero, no trailing zero after the point but for "N.0"), else why
// not ("1.10" would be read as 1.1).
std::string CheckVersionText(const std::string& version);

#pragma once
// Builds a release: one zip archive per program file and the release
// manifest "ZELUpDate.ini" that lists them.

#include <filesystem>
#include <set>
#include <string>

#include "plinth/sign/Minisign.h"

struct CReleaseResult {
    bool ok = false;
    std::string error;
    int files = 0;
};

// Every regular file under files_dir (recursively, in name order) becomes
// out_dir/<relative name>.zip holding one entry under its relative name,
// and one manifest entry with the release version. Names in run_files are
// marked to be started after unpacking. An out_dir below files_dir is left
// out of the release; out_dir being files_dir itself is refused.
// Every entry also gets FileHash<i>, the SHA-256 of its archive. Given a
// secret key, the manifest is signed (ZELUpDate.ini.minisig, trusted comment
// "zhixingxia kind=release file=ZELUpDate.ini version=V"); without one, a
// signature left from an earlier release is removed.
// A non-empty announced_key (the base64 line of a public key) goes into
// [System] as AddTrustedKey: the key that later releases are signed with,
// which the Updater adds to the installation's trusted keys once it has
// installed this (signed) release.
CReleaseResult WriteRelease(const std::filesystem::path& files_dir, const std::string& version,
                            const std::filesystem::path& out_dir,
                            const std::set<std::string>& run_files = {},
                            const zel::sign::CSecretKey* sign_key = nullptr,
                            const std::string& announced_key = {});

// Whether a version text starts with a decimal number.
bool IsVersionText(const std::string& version);

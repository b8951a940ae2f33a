#pragma once
// The text of an update manifest (ZELUpDate.ini), as a release writes it.

#include <string>
#include <vector>

namespace zel_test {

// One file of a manifest.
struct CManifestEntry {
    std::string name;
    std::string version;
    int isRun = 0;
};

// The manifest of the release version listing the files, lines ending with eol.
std::string ManifestText(const std::string& version, const std::vector<CManifestEntry>& files,
                         const std::string& eol = "\n");

}  // namespace zel_test

/*
 * Builds the text of an update manifest: a [System] section with the version and file count, then
 * a [FileInfo] section with three keys per file, numbered from 0.
 */
#include "tests/support/Manifests.h"

namespace zel_test {

std::string ManifestText(const std::string& version, const std::vector<CManifestEntry>& files,
                         const std::string& eol) {
    std::string text = "[System]" + eol + "Version=" + version + eol +
                       "FileCount=" + std::to_string(files.size()) + eol + "[FileInfo]" + eol;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string n = std::to_string(i);
        // The entry {"a.exe", "1.0", 1} at index 0 gives FileName0=a.exe, FileVersion0=1.0 and
        // FileIsRun0=1.
        text += "FileName" + n + "=" + files[i].name + eol;
        text += "FileVersion" + n + "=" + files[i].version + eol;
        text += "FileIsRun" + n + "=" + std::to_string(files[i].isRun) + eol;
    }
    return text;
}

}  // namespace zel_test

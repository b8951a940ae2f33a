/*
 * Locates the installed manifest and the update folder's downloaded copy, reads the version and
 * file lists from them, and works out which files an upgrade replaces. The constructor ensures the
 * program folder ends in '/' and creates the update folder, client or server by flag. Every path
 * is built from those two folders.
 */
#include "manifest/UpdateManifest.h"

#include <algorithm>
#include <string>

#include "manifest/ProfileReader.h"
#include "plinth/core/FileSystem.h"
#include "plinth/core/Paths.h"

namespace {
constexpr std::string_view kSystemSection = "System";
constexpr std::string_view kFileInfoSection = "FileInfo";
}  // namespace

CUpdateManifest::CUpdateManifest(int flag) : CUpdateManifest(flag, GetExePath()) {}

CUpdateManifest::CUpdateManifest(int flag, std::string exeDir)
    : m_exeDir(std::move(exeDir)), m_flag(flag) {
    // "/opt/app" becomes "/opt/app/", and an empty folder becomes "/".
    if (m_exeDir.empty() || m_exeDir.back() != '/') {
        m_exeDir += '/';
    }
    m_updateDir = m_exeDir;
    m_updateDir += flag == kClientUpdate ? kClientUpdateFolderName : kServerUpdateFolderName;
    m_updateDir += '/';
    // An existing folder is fine; any other failure shows up when the folder is used.
    MakeFolder(m_updateDir, 0755);
}

std::string CUpdateManifest::GetInstalledManifestPath() const {
    return m_exeDir + std::string(kManifestFileName);
}

std::string CUpdateManifest::GetDownloadedManifestPath() const {
    return m_updateDir + std::string(kManifestFileName);
}

int CUpdateManifest::ReadVersion(double& version) const {
    // The client reads the installed manifest and any other flag reads the downloaded one. A
    // missing or empty Version returns 0, with version 0.0.
    const std::string path =
        m_flag == kClientUpdate ? GetInstalledManifestPath() : GetDownloadedManifestPath();
    const std::string text = GetPrivateProfileString(kSystemSection, "Version", "", path);
    version = ParseLeadingDouble(text);
    return text.empty() ? 0 : 1;
}

void CUpdateManifest::ReadFileList(const std::string& manifestPath, CUpdateFileList& list) const {
    const CProfileFile profile = CProfileFile::Load(manifestPath);
    // The count is capped at kMaxManifestEntries, and a negative FileCount yields no entries.
    const int count = std::min(profile.GetInt(kSystemSection, "FileCount", 0), kMaxManifestEntries);
    for (int i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        CUpdateFileInfo info;
        info.FileName = profile.GetString(kFileInfoSection, "FileName" + index, "");
        info.FileVersion =
            ParseLeadingDouble(profile.GetString(kFileInfoSection, "FileVersion" + index, ""));
        info.FileIsRun = profile.GetInt(kFileInfoSection, "FileIsRun" + index, 0);
        list.push_back(std::move(info));
    }
}

int CUpdateManifest::GetFilesToUpdate(CUpdateFileList& out) const {
    CUpdateFileList installed;
    CUpdateFileList downloaded;
    ReadFileList(GetInstalledManifestPath(), installed);
    ReadFileList(GetDownloadedManifestPath(), downloaded);

    for (CUpdateFileInfo& entry : downloaded) {
        // Names compare byte for byte; each installed entry matches once.
        auto match =
            std::find_if(installed.begin(), installed.end(),
                         [&](const CUpdateFileInfo& a) { return a.FileName == entry.FileName; });
        if (match != installed.end()) {
            const bool same = match->FileVersion == entry.FileVersion;
            installed.erase(match);
            if (same) {
                continue;
            }
        }
        out.push_back(std::move(entry));
    }
    return 1;
}

void CUpdateManifest::FreeFileList(CUpdateFileList& list) {
    list.clear();
}

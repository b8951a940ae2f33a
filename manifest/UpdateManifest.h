#pragma once
// The update manifest "ZELUpDate.ini": where the installed and the downloaded
// copies live, how they are read, and which files an upgrade must replace.
// Built into both programs.

#include <list>
#include <string>
#include <string_view>

inline constexpr std::string_view kManifestFileName = "ZELUpDate.ini";
inline constexpr std::string_view kClientUpdateFolderName = "ZELClientUpdate";
inline constexpr std::string_view kServerUpdateFolderName = "ZELServerUpdate";

// The most entries a manifest is read with; a larger "FileCount" is cut to
// this many, so a damaged count cannot exhaust memory.
inline constexpr int kMaxManifestEntries = 10000;

// One file of a release.
struct CUpdateFileInfo {
    std::string FileName;      // relative to the program folder
    double FileVersion = 0.0;  // version of this file
    int FileIsRun = 0;         // 1: start the file after unpacking it

    bool operator==(const CUpdateFileInfo&) const = default;
};

// An ordered file list; it owns its entries.
using CUpdateFileList = std::list<CUpdateFileInfo>;

class CUpdateManifest {
public:
    // The two modes of a manifest object, given as its flag.
    // kClientUpdate: the update folder is "ZELClientUpdate" and ReadVersion
    // reads the installed manifest.
    static constexpr int kClientUpdate = 0;
    // kServerUpdate (any other flag): the update folder is "ZELServerUpdate"
    // and ReadVersion reads the downloaded manifest.
    static constexpr int kServerUpdate = 1;

    // The program folder is that of the running executable. The update
    // folder is created when missing.
    explicit CUpdateManifest(int flag = kClientUpdate);
    // The same with the program folder given (a trailing "/" is added when
    // missing).
    CUpdateManifest(int flag, std::string exeDir);
    virtual ~CUpdateManifest() = default;

    // Reads "Version" of "System" from the installed manifest (kClientUpdate)
    // or the downloaded one (kServerUpdate). Non-zero when the text read is not empty.
    int ReadVersion(double& version) const;

    // Appends one entry per index 0 .. FileCount-1 of the manifest at the path.
    // A missing file reads as FileCount 0.
    void ReadFileList(const std::string& manifestPath, CUpdateFileList& list) const;

    // Appends the downloaded entries that are new or whose version differs from
    // the installed entry of the same name. Always returns 1.
    int GetFilesToUpdate(CUpdateFileList& out) const;

    const std::string& GetUpdateDir() const { return m_updateDir; }
    const std::string& GetExeDir() const { return m_exeDir; }
    std::string GetInstalledManifestPath() const;
    std::string GetDownloadedManifestPath() const;

    // Removes every entry from the list.
    static void FreeFileList(CUpdateFileList& list);

private:
    std::string m_updateDir;
    std::string m_exeDir;
    int m_flag;
};

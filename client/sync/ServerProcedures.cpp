#include "client/sync/ServerProcedures.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

#include "client/store/MaterialStore.h"
#include "client/store/PackageSignature.h"
#include "client/sync/LoginServer.h"
#include "client/sync/RemoteCall.h"
#include "client/sync/RemoteFunctions.h"
#include "manifest/InstallAccess.h"
#include "manifest/ProfileReader.h"
#include "manifest/ProgramNames.h"
#include "manifest/ReleaseCheck.h"
#include "manifest/UpdateManifest.h"
#include "plinth/core/ComputerId.h"
#include "plinth/core/Files.h"
#include "plinth/core/MessageBox.h"
#include "plinth/core/Paths.h"
#include "plinth/core/Spawn.h"
#include "wirely/QelFileTransmitter.h"

namespace fs = std::filesystem;

namespace {

// The server session of one procedure: held from the log-in to the end, and
// on every way out the client logs out before the handle is released.
class CProcedureSession {
public:
    CProcedureSession(CQelNetClient& client, const ISyncProgress& progress)
        : m_client(client), m_progress(progress), m_handle(client.GetSessionHandle()) {}
    ~CProcedureSession() { End(); }
    CProcedureSession(const CProcedureSession&) = delete;
    CProcedureSession& operator=(const CProcedureSession&) = delete;

    // The session; throws as a network failure when the log-in did not leave one.
    CQelNetSession& Get() {
        if (!m_handle) {
            throw CQelNetException(QEL_ERR_NOT_LOGGED_IN, "no session");
        }
        return *m_handle;
    }
    void End() {
        if (!m_ended) {
            m_ended = true;
            // After a cancel the server is not waited for long: the user
            // asked to be done.
            m_client.Logout(m_progress.IsCancelled() ? kLogoutAfterCancel : kLogoutLimit);
            m_handle.Release();
        }
    }
    // A way out with a failure: log out first, then tell the user; 0.
    int Fail(std::string_view text) {
        End();
        ShowMessageBox(text);
        return 0;
    }

private:
    static constexpr std::chrono::milliseconds kLogoutLimit{5000};
    static constexpr std::chrono::milliseconds kLogoutAfterCancel{500};
    CQelNetClient& m_client;
    const ISyncProgress& m_progress;
    CUseCountObjHandle<CQelNetSession> m_handle;
    bool m_ended = false;
};

// While a procedure runs, the network client asks its progress whether the
// user cancelled, so that a log-in, a remote call or a transfer in flight
// ends at once rather than when the server gives up.
class CCancelScope {
public:
    CCancelScope(CQelNetClient& client, const ISyncProgress& progress) : m_client(client) {
        m_client.SetCancelCheck([&progress] { return progress.IsCancelled(); });
    }
    ~CCancelScope() { m_client.SetCancelCheck(nullptr); }
    CCancelScope(const CCancelScope&) = delete;
    CCancelScope& operator=(const CCancelScope&) = delete;

private:
    CQelNetClient& m_client;
};

// A cancel from the user ends the procedure between two steps.
void ThrowIfCancelled(const ISyncProgress& progress) {
    if (progress.IsCancelled()) {
        throw CQelNetException(QEL_ERR_CANCELLED, "cancelled");
    }
}

// The log-in of a procedure; on a cancel the user is told the procedure's
// own cancel text.
int Login(CQelNetClient& client, const CServerEndpoint& endpoint, std::string_view cancelled_text) {
    bool cancelled = false;
    if (LoginServer(client, endpoint, &cancelled)) {
        return 1;
    }
    if (cancelled) {
        ShowMessageBox(cancelled_text);
    }
    return 0;
}

// Downloads one file the server handed out, reporting its bytes; 0 when the
// transfer failed or was cancelled (a part stays for a resumed try).
int Download(CQelNetSession& session, DWORD value, const std::string& name,
             const std::string& local_path, int flags1, ISyncProgress& progress) {
    CQelFileTransmitter transmitter(session);
    transmitter.SetProgress([&progress](uint64_t received, uint64_t total) {
        progress.SetTransferProgress(received, total);
        return !progress.IsCancelled();
    });
    progress.SetTransferProgress(0, 0);
    return transmitter.DownloadFile(value, name, local_path, flags1, 1, nullptr, 0xFFFFFFFF);
}

// The signature of a file the server handed out comes under the file's value
// as NAME.minisig. True when it arrived, false when the server has none (404:
// the package is then refused as unsigned); a broken or cancelled transfer
// throws as a network failure.
bool DownloadSignature(CQelNetSession& session, DWORD value, const std::string& name,
                       const std::string& local_path, ISyncProgress& progress) {
    CQelFileTransmitter transmitter(session);
    transmitter.SetProgress([&progress](uint64_t, uint64_t) { return !progress.IsCancelled(); });
    if (transmitter.DownloadFile(value, name + ".minisig", local_path, 1, 1, nullptr, 0xFFFFFFFF)) {
        return true;
    }
    if (transmitter.LastHttpStatus() == 404 && !progress.IsCancelled()) {
        return false;
    }
    throw CQelNetException(QEL_ERR_TRANSPORT, "signature download failed");
}

uint64_t Fnv1a(std::string_view text) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// The archive of a release file relative to the update folder; no value
// when the name would lead out of the program folder.
std::optional<fs::path> RelativeArchive(const std::string& name) {
    std::string normal = name;
    for (auto& c : normal) {
        if (c == '\\') {
            c = '/';
        }
    }
    const fs::path relative(normal + ".zip");
    if (normal.empty() || relative.is_absolute()) {
        return std::nullopt;
    }
    for (const auto& part : relative) {
        if (part == ".." || part == ".") {
            return std::nullopt;
        }
    }
    return relative;
}

// The archive path of a release file inside the update folder; no value when
// the name would lead out of it. Missing folders of the name are created.
std::optional<std::string> ArchivePath(const std::string& update_dir, const std::string& name) {
    const std::optional<fs::path> relative = RelativeArchive(name);
    if (!relative) {
        return std::nullopt;
    }
    const fs::path archive = fs::path(update_dir) / *relative;
    std::error_code ec;
    fs::create_directories(archive.parent_path(), ec);
    return archive.string();
}

}  // namespace

std::string UpdateSucceededText(int count) {
    return "成功更新了 " + std::to_string(count) + " 条资料";
}

std::string RefusedUpgradeText(EReleaseFault fault) {
    return std::string(kUpgradeNetworkErrorText) + "\n" + std::string(ReleaseFaultText(fault));
}

std::string NetworkFailureText(std::string_view text, const CQelNetException& failure) {
    std::string out(text);
    if (failure.GetCode() != QEL_ERR_SERVER || failure.What().empty()) {
        return out;
    }
    // The reason comes from the server: one line, of bounded size, never
    // cut inside a character.
    std::string reason;
    for (const char c : failure.What()) {
        reason.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
    }
    if (reason.size() > kMaxServerReasonBytes) {
        size_t end = kMaxServerReasonBytes;
        while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) {
            --end;
        }
        reason = reason.substr(0, end) + "…";
    }
    return out + "\n服务器给出的原因:" + reason;
}

std::string NewerReleaseText(const std::string& version) {
    return "有新版本 " + version + " 可以升级";
}

std::string DownloadingFileText(const std::string& name, size_t index, size_t count) {
    return "正在下载升级文件 " + name + "(" + std::to_string(index) + "/" + std::to_string(count) +
           ")…";
}

std::string PackageDownloadPath(const std::string& store_path) {
    const std::string base = GetCacheHome();
    if (base.empty()) {
        return {};
    }
    const fs::path folder = fs::path(base) / "zhixingxia" / "packages";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        return {};
    }
    // Only this user reads the packages that arrive here.
    ::chmod(folder.c_str(), 0700);
    char name[40];
    std::snprintf(name, sizeof(name), "package-%016llx.pkg",
                  static_cast<unsigned long long>(Fnv1a(store_path)));
    return (folder / name).string();
}

std::vector<std::string> UpdaterArguments(int client_pid) {
    return {std::string(kUpdaterPidFlag), UpdaterPidArgument(client_pid)};
}

int UpdateLocalData(CQelNetClient& client, CMaterialStore& store, const CServerEndpoint& endpoint,
                    ISyncProgress& progress) {
    progress.SetCancelEnabled(true);
    progress.SetStatusText(std::string(kStepLogin));
    const CCancelScope cancel_scope(client, progress);
    if (!Login(client, endpoint, kUpdateCancelledText)) {
        return 0;
    }
    CProcedureSession session(client, progress);
    // What the user is told when a step throws what it does not report by
    // its result (the store: a damaged file, no memory): the step's message.
    std::string_view step_failure = kLocalDataErrorText;
    std::string package;
    std::string signature;
    bool importing = false;
    try {
        ThrowIfCancelled(progress);
        progress.SetStatusText(std::string(kStepQueryLocal));
        DATE newest = 0.0;
        if (!store.GetLatestAddDate(&newest)) {
            return session.Fail(kLocalDataErrorText);
        }
        const int caller = static_cast<int>(GetRequestSerial().Next());

        step_failure = kUpdateNetworkErrorText;
        ThrowIfCancelled(progress);
        progress.SetStatusText(std::string(kStepRequestPackage));
        DWORD value = 0;
        std::string name;
        if (!CallRemote(session.Get(), caller,
                        RequestDownloadDataFileDecl(kMaterialUpdateCode, newest, &value, &name))) {
            return session.Fail(kNoNewMaterialText);
        }

        ThrowIfCancelled(progress);
        progress.SetStatusText(std::string(kStepDownloadPackage));
        package = PackageDownloadPath(store.GetDatabasePath());
        if (package.empty()) {
            package = GeneralTempMDBFilePath();
        }
        // A package that did not arrive whole is never imported: the run ends
        // as a network failure and the next one resumes the download.
        if (!Download(session.Get(), value, name, package, 1, progress)) {
            throw CQelNetException(QEL_ERR_TRANSPORT, "package download failed");
        }
        // The package's signature comes with it, under the same value.
        signature = package + ".minisig";
        DeleteFileForce(signature);
        DownloadSignature(session.Get(), value, name, signature, progress);
        ThrowIfCancelled(progress);

        const std::string computer_id = GetComputerID();
        CallRemote(session.Get(), caller,
                   OnUpdateDataCompleteDecl(&computer_id, kMaterialUpdateCode));

        progress.SetCancelEnabled(false);
        progress.SetStatusText(std::string(kStepImport));
        // Only a package signed by a trusted key is merged; any other is
        // removed with its signature, the store untouched.
        step_failure = kImportFailedText;
        importing = true;
        const std::string refused = CheckPackageSignature(package, signature, name, GetExePath());
        if (!refused.empty()) {
            DeleteFileForce(package);
            DeleteFileForce(signature);
            return session.Fail(std::string(kImportFailedText) + "\n" + refused);
        }
        int count = 0;
        const int imported = store.ImportPackage(package, &count);
        // A package the store refused is of no use to a later run: a whole
        // download that did not import would only be imported again.
        DeleteFileForce(package);
        DeleteFileForce(signature);
        if (!imported) {
            return session.Fail(kImportFailedText);
        }
        ShowMessageBox(UpdateSucceededText(count));
        session.End();
        return 1;
    } catch (const CQelNetException& e) {
        return session.Fail(progress.IsCancelled()
                                ? std::string(kUpdateCancelledText)
                                : NetworkFailureText(kUpdateNetworkErrorText, e));
    } catch (const std::exception&) {
        if (importing) {
            DeleteFileForce(package);
            DeleteFileForce(signature);
        }
        return session.Fail(step_failure);
    }
}

namespace {

// "软件升级" in an installation the user may not write (one the system's
// package manager made), once logged in: nothing is downloaded and the
// Updater is not started; the client asks the server whether a newer release
// exists and says that the package manager upgrades the program.
int TellReleaseOfSystemInstallation(CProcedureSession& session, int caller, double version,
                                    ISyncProgress& progress) {
    try {
        ThrowIfCancelled(progress);
        progress.SetStatusText(std::string(kStepCheckVersion));
        DWORD value = 0;
        std::string name;
        const bool newer =
            CallRemote(session.Get(), caller, RequestDownloadIniFileDecl(version, &value, &name));
        return session.Fail(
            std::string(kSystemInstallationText) + "\n" +
            std::string(newer ? kSystemNewerReleaseText : kSystemNoNewerReleaseText));
    } catch (const CQelNetException&) {
        return session.Fail(progress.IsCancelled() ? kUpgradeCancelledText
                                                   : kUpgradeNetworkErrorText);
    }
}

}  // namespace

int UpgradeSoftware(CQelNetClient& client, const CServerEndpoint& endpoint,
                    const std::string& exe_dir, int client_pid, ISyncProgress& progress,
                    EUpgradeMode mode) {
    progress.SetCancelEnabled(true);
    const CUpdateManifest manifest(CUpdateManifest::kClientUpdate, exe_dir);
    double version = 0.0;
    if (!manifest.ReadVersion(version)) {
        ShowMessageBox(kReadVersionFailedText, kDefaultMessageCaption, MsgIcon::Error);
        return 0;
    }
    progress.SetStatusText(std::string(kStepLogin));
    const CCancelScope cancel_scope(client, progress);
    if (!Login(client, endpoint, kUpgradeCancelledText)) {
        return 0;
    }
    CProcedureSession session(client, progress);
    CUpdateFileList files;
    const int caller = static_cast<int>(GetRequestSerial().Next());
    if (!CanUpgradeInPlace(exe_dir)) {
        return TellReleaseOfSystemInstallation(session, caller, version, progress);
    }
    // A release that fails a check: the files that failed leave the update
    // folder, and the user learns the step's failure and what was wrong.
    const auto refuse = [&](const CReleaseCheck& check, const std::vector<std::string>& bad) {
        std::fprintf(stderr, "软件升级: %s\n", check.detail.c_str());
        for (const std::string& path : bad) {
            std::error_code ec;
            fs::remove(path, ec);
        }
        CUpdateManifest::FreeFileList(files);
        return session.Fail(RefusedUpgradeText(check.fault));
    };
    try {
        ThrowIfCancelled(progress);
        progress.SetStatusText(std::string(kStepCheckVersion));
        DWORD value = 0;
        std::string name;
        if (!CallRemote(session.Get(), caller,
                        RequestDownloadIniFileDecl(version, &value, &name))) {
            return session.Fail(kAlreadyLatestText);
        }
        ThrowIfCancelled(progress);
        progress.SetStatusText(std::string(kStepDownloadManifest));
        const std::string manifest_path = manifest.GetDownloadedManifestPath();
        const std::string signature_path = DownloadedSignaturePath(manifest);
        // An old signature must never stand for a new manifest.
        std::error_code ec;
        fs::remove(signature_path, ec);
        if (!Download(session.Get(), value, name, manifest_path, 0, progress)) {
            ThrowIfCancelled(progress);
            return session.Fail(kUpgradeNetworkErrorText);
        }
        // The manifest's signature comes with it, under the same value; from
        // a server that has none nothing arrives, and the check refuses.
        DownloadSignature(session.Get(), value, name, signature_path, progress);
        if (const CReleaseCheck check = CheckReleaseManifest(manifest, version); !check.Passed()) {
            return refuse(check, {manifest_path, signature_path});
        }
        if (mode == EUpgradeMode::CheckOnly) {
            const std::string release =
                GetPrivateProfileString("System", "Version", "", manifest_path);
            fs::remove(manifest_path, ec);
            fs::remove(signature_path, ec);
            session.End();
            ShowMessageBox(NewerReleaseText(release));
            return 1;
        }
        manifest.GetFilesToUpdate(files);
        if (files.empty()) {
            return session.Fail(kNoFilesToUpdateText);
        }
        // A release that would write outside the installation is refused
        // whole, before any of its files is fetched.
        for (const CUpdateFileInfo& entry : files) {
            if (!RelativeArchive(entry.FileName)) {
                CUpdateManifest::FreeFileList(files);
                return session.Fail(std::string(kUpgradeNetworkErrorText) + "\n" +
                                    std::string(kUnsafeReleaseText));
            }
        }
        if (const CReleaseCheck check = CheckReleaseHashesListed(manifest, files);
            !check.Passed()) {
            return refuse(check, {manifest_path, signature_path});
        }
        const size_t count = files.size();
        size_t index = 0;
        // Each archive is checked as soon as it is here, on a thread of its
        // own while the next one arrives; a release that is not the
        // publisher's is refused before anything after that is fetched.
        struct CPendingCheck {
            std::string archive;
            std::future<CReleaseCheck> result;
        };
        std::optional<CPendingCheck> pending;
        // Waits for the pending check; true when it refused the release (the
        // archive that failed and the one fetched meanwhile are removed).
        const auto refused = [&](const std::string& fetched_meanwhile) {
            if (!pending) {
                return false;
            }
            const CReleaseCheck check = pending->result.get();
            std::vector<std::string> bad = {pending->archive};
            pending.reset();
            if (check.Passed()) {
                return false;
            }
            if (!fetched_meanwhile.empty()) {
                bad.push_back(fetched_meanwhile);
            }
            refuse(check, bad);
            return true;
        };
        while (!files.empty()) {
            const CUpdateFileInfo entry = files.front();
            files.pop_front();
            ++index;
            ThrowIfCancelled(progress);
            progress.SetStatusText(DownloadingFileText(entry.FileName, index, count));
            if (!CallRemote(session.Get(), caller,
                            RequestDownloadUpdateFileDecl(&entry.FileName, &value, &name))) {
                throw CQelNetException(QEL_ERR_GENERAL, "file not offered");
            }
            const std::optional<std::string> archive =
                ArchivePath(manifest.GetUpdateDir(), entry.FileName);
            if (!archive) {
                throw CQelNetException(QEL_ERR_GENERAL, "file name leads out of the folder");
            }
            if (!Download(session.Get(), value, name, *archive, 0, progress)) {
                throw CQelNetException(QEL_ERR_GENERAL, "file download failed");
            }
            if (refused(*archive)) {
                return 0;
            }
            pending = CPendingCheck{
                *archive, std::async(std::launch::async, [&manifest, entry, path = *archive] {
                    return CheckReleaseArchive(manifest, entry.FileName, path);
                })};
        }
        if (refused({})) {
            return 0;
        }
        CUpdateManifest::FreeFileList(files);
    } catch (const CQelNetException& e) {
        CUpdateManifest::FreeFileList(files);
        return session.Fail(progress.IsCancelled()
                                ? std::string(kUpgradeCancelledText)
                                : NetworkFailureText(kUpgradeNetworkErrorText, e));
    }
    progress.SetCancelEnabled(false);
    const std::string updater = manifest.GetExeDir() + ProgramFileName(kUpdaterProgramName);
    // Without the Updater running, closing the client would leave the user
    // with neither: it stays open and says so.
    if (!StartProgramDetached(updater, UpdaterArguments(client_pid))) {
        return session.Fail(kUpdaterStartFailedText);
    }
    session.End();
    return 1;
}

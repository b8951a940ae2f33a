#pragma once
// The two server procedures of the client: the material update ("更新本地资料")
// and the software upgrade check with the hand-off to the Updater ("软件升级").
// Both log in at their start and log out on every way out after a log-in,
// tell the user the outcome in a message box, and report their steps to a
// progress interface. They wait for the server on the calling thread, so a
// window runs them on a worker thread.

#include <string>
#include <string_view>

#include "client/sync/SyncProgress.h"
#include "manifest/ReleaseCheck.h"
#include "resources/SiteHosts.h"
#include "wirely/QelNetClient.h"

class CMaterialStore;

// The texts the user sees.
inline constexpr std::string_view kLoginFailedText = "网络异常,登录服务器失败!";
inline constexpr std::string_view kLocalDataErrorText = "访问本地数据出错,更新失败!";
inline constexpr std::string_view kNoNewMaterialText = "没有需要更新的资料";
inline constexpr std::string_view kImportFailedText = "更新到本地失败!";
inline constexpr std::string_view kUpdateNetworkErrorText = "网络异常,更新操作失败!";
inline constexpr std::string_view kReadVersionFailedText = "读取升级配置文件版本失败!";
inline constexpr std::string_view kAlreadyLatestText = "当前软件已经是最新版本,不需要升级";
inline constexpr std::string_view kUpgradeNetworkErrorText = "网络异常,升级失败!";
inline constexpr std::string_view kNoFilesToUpdateText = "需更新的文件数为0,升级失败!";
inline constexpr std::string_view kUpdateCancelledText = "已取消更新";
inline constexpr std::string_view kUpgradeCancelledText = "已取消升级";
// The line added below the upgrade's failure when the release names a file
// outside the installation.
inline constexpr std::string_view kUnsafeReleaseText =
    "服务器提供的新版本含有安装目录以外的文件,已作为不安全的版本拒绝。";
inline constexpr std::string_view kUpdaterStartFailedText =
    "无法启动升级程序,升级未能完成,请重新安装知行匣后再试!";
// A release refused by its checks: the step's failure and, on a line of its
// own, what was wrong.
std::string RefusedUpgradeText(EReleaseFault fault);
// A step that failed on the network: its text and, when the server said why
// its function failed, a line "服务器给出的原因:REASON" (the reason on one
// line, at most kMaxServerReasonBytes).
inline constexpr size_t kMaxServerReasonBytes = 300;
std::string NetworkFailureText(std::string_view text, const CQelNetException& failure);
// "有新版本 V 可以升级": a signed release newer than the installed one.
std::string NewerReleaseText(const std::string& version);
// "成功更新了 %d 条资料".
std::string UpdateSucceededText(int count);

// Step texts of the progress window.
inline constexpr std::string_view kStepLogin = "正在登录更新服务器…";
inline constexpr std::string_view kStepQueryLocal = "正在读取本地资料的日期…";
inline constexpr std::string_view kStepRequestPackage = "正在查询新的资料…";
inline constexpr std::string_view kStepDownloadPackage = "正在下载资料包…";
inline constexpr std::string_view kStepImport = "正在把资料合并到本地…";
inline constexpr std::string_view kStepCheckVersion = "正在检查新版本…";
inline constexpr std::string_view kStepDownloadManifest = "正在下载升级配置文件…";
// "正在下载升级文件 NAME(i/n)…".
std::string DownloadingFileText(const std::string& name, size_t index, size_t count);

// Where the material package is downloaded: one fixed file per store in the
// user's private cache folder, so that a broken download is resumed by the
// next run. Empty when no such folder can be made.
std::string PackageDownloadPath(const std::string& store_path);

// The material update. 1 when the package was imported (the caller then
// reloads the category tree), 0 in every other case; a message box has told
// the user the outcome either way. A failed download ends the procedure as
// a network failure and never reaches the import; what arrived stays for the
// next run to resume. A cancel stops the step in flight (log-in, remote call
// or transfer) at once, logs out and says that the user cancelled; a part
// of the package stays for the next run too. A package the import refuses
// is removed. An error the store throws ends the procedure with the
// message of the step it came from.
int UpdateLocalData(CQelNetClient& client, CMaterialStore& store, const CServerEndpoint& endpoint,
                    ISyncProgress& progress);

// The software upgrade. exe_dir is the program folder (ending with "/"),
// client_pid the process the Updater is to wait for (this process in the
// client). 1 when the Updater runs and the caller must now close; 0
// otherwise, after a message box (the files fetched so far stay in the update
// folder, and a later run fetches them again over themselves). Nothing is
// handed to the Updater before the release has passed its checks
// (manifest/ReleaseCheck.h): the manifest's signature, before its file list
// is read, and each archive's hash, as soon as it has arrived. A release
// that fails is refused with the step's failure message and a line saying
// what was wrong, and the files that failed are removed. A release that
// names a file outside the program folder is refused before any of its
// files is fetched. A cancel ends it as in the material update.
// With CheckOnly the procedure ends once the manifest has passed its checks:
// it tells the newer version (NewerReleaseText), removes what it fetched and
// returns 1; nothing else is fetched and no Updater is started.
enum class EUpgradeMode { Install, CheckOnly };
int UpgradeSoftware(CQelNetClient& client, const CServerEndpoint& endpoint,
                    const std::string& exe_dir, int client_pid, ISyncProgress& progress,
                    EUpgradeMode mode = EUpgradeMode::Install);

// The Updater's arguments for the client process id (manifest/ProgramNames.h).
std::vector<std::string> UpdaterArguments(int client_pid);

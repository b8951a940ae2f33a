#pragma once
// The client's main window: the toolbar of navigation commands, the status
// bar, the category side bar "资料分类", the notification-area icon, and the
// two long-lived service objects (the material store and the network client).

#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <map>
#include <memory>

#include "client/store/MaterialStore.h"
#include "client/sync/RemoteCall.h"
#include "client/sync/SyncProgress.h"
#include "client/view/ViewHost.h"
#include "plinth/widgets/SizingControlBar.h"
#include "resources/SiteHosts.h"

class CQelNetClient;
class CZELClientView;
class QAction;
class QLabel;
class QMenu;
class QToolBar;

// Private messages of the frame, posted as events of these types.
inline constexpr QEvent::Type WM_STARTUP_READY = static_cast<QEvent::Type>(0x465);
inline constexpr QEvent::Type WM_TRAY_NOTIFY = static_cast<QEvent::Type>(0x466);

// WM_TRAY_NOTIFY: which icon and what the mouse did on it.
class CTrayNotifyEvent : public QEvent {
public:
    CTrayNotifyEvent(int icon_id, QSystemTrayIcon::ActivationReason reason)
        : QEvent(WM_TRAY_NOTIFY), m_iconId(icon_id), m_reason(reason) {}
    int m_iconId;
    QSystemTrayIcon::ActivationReason m_reason;
};

class CMainFrame : public QMainWindow, public IViewHost {
    Q_OBJECT
public:
    CMainFrame();
    // The store at another path (tests).
    explicit CMainFrame(const std::string& store_path);
    ~CMainFrame() override;

    // Builds the frame around its view: bars, network client, store
    // connection; posts WM_STARTUP_READY. 0 on success, -1 when a bar cannot
    // be made (the frame is then unusable).
    int OnCreate(CZELClientView* view);

    CZELClientView* GetActiveView() const { return m_pView; }
    CMaterialStore& GetStore() { return m_store; }
    CQelNetClient* GetNetClient() const { return m_pNetClient.get(); }

    // IViewHost
    void ShowClassBar(bool show) override;
    bool IsClassBarVisible() const override;
    void SetClassBarContent(QWidget* content) override;
    // The two server procedures, run on a worker thread behind a modal
    // progress window; the window keeps repainting meanwhile.
    int UpdateLocalData() override;
    // On success the Updater runs and the frame closes.
    int UpgradeSoftware() override;

    // The update server: ZEL_UPDATE_SERVER, else the profile's setting, else
    // the built-in host.
    CServerEndpoint GetUpdateServerEndpoint() const;
    // The program folder whose manifest and Updater the upgrade uses
    // (default: the running program's folder).
    void SetProgramFolder(std::string folder) { m_programFolder = std::move(folder); }
    const std::string& GetProgramFolder() const { return m_programFolder; }
    // Whether a server procedure is running.
    bool IsProcedureRunning() const { return m_procedureRunning; }

    // Runs a command: the frame's own (tray items), else the view's; then
    // brings every toolbar button's pressed state up to date.
    void OnCommand(int id);
    void UpdateCommandUI();

    // Menu 140's popup: "打开知行匣(&S)", "关于知行匣(&A)", "退出(&E)"; each
    // item runs its command on this frame.
    std::unique_ptr<QMenu> LoadTrayMenu();

    // The notification-area icon is there and the desktop shows it.
    bool IsTrayIconShown() const;

    // Ctrl+P: prints the page shown (the web page, or the library's open
    // article) through the print dialog; nothing when no page is shown.
    void OnFilePrint();
    QAction* GetPrintAction() const { return m_printAction; }

    // A second start asked for the window: out of the notification area,
    // restored if minimised, and in front. Nothing before start-up is over.
    void ActivateFromOutside();

    // The frame's right-click menu (toolbar, status bar, side bar title):
    // the side bar's switch only. The toolbar cannot be hidden, so no menu
    // ever leaves the user without it.
    QMenu* createPopupMenu() override;

    // Window placement (size, position, maximised) and the bars' layout
    // (side bar width and side, toolbar place), kept in the profile when
    // the frame closes and taken again at the next start.
    void SavePlacement();

    QToolBar* GetToolBar() const { return m_wndToolBar; }
    QAction* GetToolBarAction(int id) const;
    QLabel* GetStatusLabel() const { return m_statusLabel; }
    // The installed version at the right of the status bar (null when the
    // program folder holds no manifest).
    QLabel* GetVersionLabel() const { return m_versionLabel; }
    CSizingControlBar& GetClassBar() { return m_wndClassBar; }
    QSystemTrayIcon* GetTrayIcon() const { return m_trayIcon; }

    CSizingControlBar m_wndClassBar;

signals:
    // The window is shown maximised: start-up is over.
    void startupFinished();
    // The frame has closed; the application ends.
    void frameClosed();

protected:
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    // Whether the desktop has a notification area.
    virtual bool IsSystemTrayAvailable() const;

private:
    // The installed release's version, from the manifest of the program
    // folder, at the right of the status bar.
    void ShowInstalledVersion();
    // At the upgrade hand-off: the screen and the article pages, for the
    // next start to reopen (once).
    void SaveReopenState();
    void ReopenLeftState();
    QMargins FrameMargins() const;
    // Moves (and if need be shrinks) the normal window wholly onto the
    // screen's work area.
    void KeepNormalGeometryOnScreen();
    bool CreateBars();
    // Runs the procedure behind the progress window; its result.
    int RunServerProcedure(const QString& title, std::function<int(ISyncProgress&)> procedure);
    void OnStartupReady();
    void OnTrayNotify(int icon_id, QSystemTrayIcon::ActivationReason reason);
    void AddTrayIcon();
    void RemoveTrayIcon();
    void BringToFront();
    void ShowMaximized();
    // Shows the window as the profile last had it; false when the profile
    // has no placement (first start).
    bool RestorePlacement();
    void OnDestroy();

    QLabel* m_statusLabel = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    std::map<int, QAction*> m_toolActions;
    std::unique_ptr<CQelNetClient> m_pNetClient;
    CMaterialStore m_store;
    QPointer<QSystemTrayIcon> m_trayIcon;
    CZELClientView* m_pView = nullptr;
    QAction* m_printAction = nullptr;
    std::string m_programFolder;
    bool m_procedureRunning = false;
    bool m_closed = false;
    // Where an un-maximised window goes when un-maximising would leave it
    // covering the screen.
    QRect m_normalGeometry;
    QLabel* m_versionLabel = nullptr;  // the status bar's
    bool m_started = false;
    bool m_classBarSized = false;
    bool m_classBarStateRestored = false;
};

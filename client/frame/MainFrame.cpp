#include "client/frame/MainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "client/frame/Profile.h"
#include "client/frame/SyncProgressDlg.h"
#include "client/sync/ServerProcedures.h"
#include "client/view/NavAddresses.h"
#include "client/view/ZELClientView.h"
#include "manifest/ProfileReader.h"
#include "manifest/UpdateManifest.h"
#include "plinth/core/MessageBox.h"
#include "plinth/core/Paths.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "plinth/widgets/TabWnd.h"
#include "resources/gui/ResourceIds.h"
#include "wirely/QelNetClient.h"

namespace {
// Where the window's placement is kept in the profile.
constexpr const char* kPlacementSection = "MainFrame";
constexpr const char* kPlacementKey = "Placement";
// What the upgrade hand-off leaves for the next start to reopen: the local
// library screen and its article pages.
constexpr const char* kReopenSection = "Reopen";
constexpr const char* kReopenLibraryKey = "Library";
constexpr const char* kReopenArticlesKey = "Articles";
constexpr const char* kReopenCurrentKey = "Current";

QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The network client's callback: the frame has nothing to do on it.
void NetClientCallback(void*) {}

// Shows the message boxes of a procedure that runs on a worker thread: each
// is shown on the window's thread by the presenter that was in place, and
// the worker waits for the answer. The progress window steps aside first: a
// message is the procedure's word, not a step still running. When the
// procedure goes on for a while after the message, the window comes back.
class CWorkerMessagePresenter : public IMessagePresenter {
public:
    CWorkerMessagePresenter(QDialog* progress, IMessagePresenter* inner,
                            std::function<void()> show_progress)
        : m_progress(progress), m_inner(inner), m_showProgress(std::move(show_progress)) {
        QObject::connect(progress, &QDialog::finished, progress, [this] { m_finished = true; });
    }
    int Show(std::string_view text, std::string_view caption, MsgIcon icon,
             MsgButtons buttons) override {
        auto show = [&] {
            if (m_inner) {
                return m_inner->Show(text, caption, icon, buttons);
            }
            CScopedMessagePresenter fallback(nullptr);
            return ShowMessageBox(text, caption, icon, buttons);
        };
        if (QThread::currentThread() == m_progress->thread()) {
            return show();
        }
        int answer = IDOK;
        QMetaObject::invokeMethod(
            m_progress,
            [&] {
                m_progress->hide();
                answer = show();
                QTimer::singleShot(kProgressBackMs, m_progress, [this] {
                    if (!m_finished && !m_progress->isVisible()) {
                        m_showProgress();
                    }
                });
            },
            Qt::BlockingQueuedConnection);
        return answer;
    }

private:
    static constexpr int kProgressBackMs = 500;
    QDialog* m_progress;
    IMessagePresenter* m_inner;
    std::function<void()> m_showProgress;
    bool m_finished = false;
};

// The nine button images of bitmap 128, with the mask colour transparent.
std::vector<QIcon> LoadToolbarImages() {
    std::vector<QIcon> icons;
    QImage strip(Q(res::kQrcToolbar));
    if (strip.isNull()) {
        return icons;
    }
    strip = strip.convertToFormat(QImage::Format_ARGB32);
    const QRgb mask = qRgb(res::kToolbarMaskRed, res::kToolbarMaskGreen, res::kToolbarMaskBlue);
    for (int y = 0; y < strip.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        for (int x = 0; x < strip.width(); ++x) {
            if ((line[x] & 0x00FFFFFF) == (mask & 0x00FFFFFF)) {
                line[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
    const int count = strip.width() / res::kToolbarButtonWidth;
    for (int i = 0; i < count; ++i) {
        QPixmap image = QPixmap::fromImage(strip.copy(
            i * res::kToolbarButtonWidth, 0, res::kToolbarButtonWidth, res::kToolbarButtonHeight));
        QIcon icon;
        // Normal, hot and disabled buttons show the same image.
        icon.addPixmap(image, QIcon::Normal);
        icon.addPixmap(image, QIcon::Active);
        icon.addPixmap(image, QIcon::Disabled);
        icon.addPixmap(image, QIcon::Selected);
        icons.push_back(icon);
    }
    return icons;
}
}  // namespace

CMainFrame::CMainFrame() : m_programFolder(GetExePath()) {
    setObjectName(QStringLiteral("MainFrame"));
}

CMainFrame::CMainFrame(const std::string& store_path)
    : m_store(store_path), m_programFolder(GetExePath()) {
    setObjectName(QStringLiteral("MainFrame"));
}

CMainFrame::~CMainFrame() {
    OnDestroy();
}

int CMainFrame::OnCreate(CZELClientView* view) {
    m_pView = view;
    if (view) {
        setCentralWidget(view);
        // A screen change that no command made (an article's link) shows too.
        connect(view, &CZELClientView::pageChanged, this, &CMainFrame::UpdateCommandUI);
    }
    if (!CreateBars()) {
        return -1;
    }
    m_pNetClient = std::make_unique<CQelNetClient>(&NetClientCallback, this);
    if (!m_store.Connect()) {
        // The store has told the user; the frame closes as soon as the event
        // loop runs, before the start-up message below is handled.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    QCoreApplication::postEvent(this, new QEvent(WM_STARTUP_READY));
    return 0;
}

bool CMainFrame::CreateBars() {
    // Toolbar 128: nine buttons, docked at the top only.
    m_wndToolBar = new QToolBar(Q(res::kToolbarCaption), this);
    m_wndToolBar->setObjectName(QStringLiteral("ToolBar128"));
    m_wndToolBar->setAllowedAreas(Qt::TopToolBarArea);
    m_wndToolBar->setFloatable(false);
    m_wndToolBar->setIconSize(QSize(res::kToolbarButtonWidth, res::kToolbarButtonHeight));
    m_wndToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const std::vector<QIcon> images = LoadToolbarImages();
    for (size_t i = 0; i < res::kToolbarButtons.size(); ++i) {
        const int id = res::kToolbarButtons[i];
        auto* action = new QAction(this);
        action->setProperty("commandId", id);
        action->setObjectName(QString::number(id));
        if (i < images.size()) {
            action->setIcon(images[i]);
        }
        // The tool tip is the text after the line break of the command's
        // string; a command without a string has none.
        action->setText(Q(res::ToolTipOf(id)));
        action->setToolTip(Q(res::ToolTipOf(id)));
        // The two server procedures never show pressed.
        action->setCheckable(id != res::ID_UPGRADE && id != res::ID_UPDATE_DATA);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_wndToolBar->addAction(action);
        m_toolActions[id] = action;
    }
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    // The toolbar is the way to every screen: it cannot be switched off.
    m_wndToolBar->toggleViewAction()->setEnabled(false);
    m_wndToolBar->toggleViewAction()->setVisible(false);

    // Ctrl+P, the one print command.
    m_printAction = new QAction(QStringLiteral("打印(&P)..."), this);
    m_printAction->setObjectName(QStringLiteral("PrintAction"));
    m_printAction->setShortcut(QKeySequence::Print);
    m_printAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_printAction, &QAction::triggered, this, &CMainFrame::OnFilePrint);
    addAction(m_printAction);

    // Status bar with its one text for the life of the window.
    m_statusLabel = new QLabel(Q(res::kStatusText));
    m_statusLabel->setObjectName(QStringLiteral("StatusText"));
    statusBar()->addWidget(m_statusLabel, 1);

    // The category side bar, docked left.
    if (!m_wndClassBar.Create(Q(res::kClassBarTitle), this, QSize(220, 250), true,
                              res::IDC_CLASS_BAR)) {
        return false;
    }
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    addDockWidget(Qt::LeftDockWidgetArea, &m_wndClassBar);

    // Bar layout saved in the profile takes effect; nothing here saves it.
    if (auto profile = OpenAppProfile()) {
        m_classBarStateRestored =
            CSizingControlBar::GlobalLoadState(this, *profile, Q(res::kClassBarStateSection));
    }
    // Hidden until the local library is chosen.
    m_wndClassBar.hide();
    return true;
}

QAction* CMainFrame::GetToolBarAction(int id) const {
    auto it = m_toolActions.find(id);
    return it == m_toolActions.end() ? nullptr : it->second;
}

void CMainFrame::ShowClassBar(bool show) {
    m_wndClassBar.setVisible(show);
    if (show && !m_classBarSized && !m_wndClassBar.isFloating()) {
        // The first time it shows, the bar takes its default width (a width
        // restored from the profile stands).
        m_classBarSized = true;
        if (!m_classBarStateRestored) {
            const Qt::DockWidgetArea area = dockWidgetArea(&m_wndClassBar);
            const bool across = area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea;
            const QSize size = m_wndClassBar.DefaultSize();
            resizeDocks({&m_wndClassBar}, {across ? size.height() : size.width()},
                        across ? Qt::Vertical : Qt::Horizontal);
        }
    }
}

bool CMainFrame::IsClassBarVisible() const {
    return m_wndClassBar.isVisible();
}

void CMainFrame::SetClassBarContent(QWidget* content) {
    m_wndClassBar.SetSubWnd(content);
}

CServerEndpoint CMainFrame::GetUpdateServerEndpoint() const {
    return ::GetUpdateServerEndpoint();
}

int CMainFrame::RunServerProcedure(const QString& title,
                                   std::function<int(ISyncProgress&)> procedure) {
    if (m_procedureRunning || !m_pNetClient) {
        return 0;
    }
    m_procedureRunning = true;
    CSyncProgressDlg dlg(title, std::move(procedure), this);
    // Always over the middle of the main window.
    auto show_centred = [this, &dlg] {
        dlg.adjustSize();
        for (int pass = 0; pass < 2; ++pass) {  // again once its frame is known
            QRect place = dlg.frameGeometry();
            place.moveCenter(frameGeometry().center());
            dlg.move(place.topLeft());
            dlg.show();
        }
    };
    IMessagePresenter* previous = SetMessagePresenter(nullptr);
    CWorkerMessagePresenter presenter(&dlg, previous, show_centred);
    SetMessagePresenter(&presenter);
    // Modal, run in a loop of its own: the window may step aside for a
    // message while the procedure goes on.
    QEventLoop loop;
    connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
    show_centred();
    loop.exec(QEventLoop::DialogExec);
    SetMessagePresenter(previous);
    m_procedureRunning = false;
    return dlg.GetResult();
}

int CMainFrame::UpdateLocalData() {
    const CServerEndpoint endpoint = GetUpdateServerEndpoint();
    CQelNetClient* client = m_pNetClient.get();
    return RunServerProcedure(QStringLiteral("更新本地资料"),
                              [this, client, endpoint](ISyncProgress& progress) {
                                  return ::UpdateLocalData(*client, m_store, endpoint, progress);
                              });
}

int CMainFrame::UpgradeSoftware() {
    const CServerEndpoint endpoint = GetUpdateServerEndpoint();
    CQelNetClient* client = m_pNetClient.get();
    const std::string folder = m_programFolder;
    const int pid = static_cast<int>(QCoreApplication::applicationPid());
    const int result = RunServerProcedure(
        QStringLiteral("软件升级"), [client, endpoint, folder, pid](ISyncProgress& progress) {
            return ::UpgradeSoftware(*client, endpoint, folder, pid, progress);
        });
    if (result) {
        // The new version comes back to the screen and the articles left.
        SaveReopenState();
        // The Updater waits for this process to end: close in the ordinary way.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    return result;
}

void CMainFrame::OnCommand(int id) {
    // A clicked button has toggled itself: the current page decides, also
    // while a command's dialog is open.
    UpdateCommandUI();
    switch (id) {
        case res::ID_TRAY_OPEN:
            ShowMaximized();
            break;
        case res::ID_TRAY_ABOUT:
            QDesktopServices::openUrl(QUrl(QString::fromStdString(HomeAddress())));
            break;
        case res::ID_TRAY_EXIT:
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            break;
        default:
            if (m_pView) {
                m_pView->OnCommand(id);
            }
            break;
    }
    UpdateCommandUI();
}

void CMainFrame::UpdateCommandUI() {
    if (!m_pView) {
        return;
    }
    for (auto& [id, action] : m_toolActions) {
        if (std::optional<bool> checked = m_pView->IsCommandChecked(id)) {
            action->setChecked(*checked);
        }
    }
}

std::unique_ptr<QMenu> CMainFrame::LoadTrayMenu() {
    auto menu = std::make_unique<QMenu>(Q(res::kTrayMenuTitle));
    for (const auto& item : res::kTrayMenuItems) {
        QAction* action = menu->addAction(Q(item.text));
        action->setProperty("commandId", item.id);
        const int id = item.id;
        // Queued: the command runs after the menu has closed.
        connect(
            action, &QAction::triggered, this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
    }
    return menu;
}

bool CMainFrame::event(QEvent* e) {
    if (e->type() == WM_STARTUP_READY) {
        OnStartupReady();
        return true;
    }
    if (e->type() == WM_TRAY_NOTIFY) {
        auto* tray = static_cast<CTrayNotifyEvent*>(e);
        OnTrayNotify(tray->m_iconId, tray->m_reason);
        return true;
    }
    return QMainWindow::event(e);
}

void CMainFrame::OnStartupReady() {
    if (m_closed || !m_pView) {
        return;  // the frame closed before start-up finished
    }
    m_pView->SetStore(&m_store);
    ShowInstalledVersion();
    ReopenLeftState();
    AddTrayIcon();
    // First start: maximised. Later: as the user left it.
    if (!RestorePlacement()) {
        ShowMaximized();
    }
    BringToFront();
    UpdateCommandUI();
    m_started = true;
    emit startupFinished();
}

void CMainFrame::ShowInstalledVersion() {
    std::string folder = m_programFolder;
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    const std::string version =
        GetPrivateProfileString("System", "Version", "", folder + std::string(kManifestFileName));
    if (version.empty()) {
        return;
    }
    const QString text = QStringLiteral("版本 %1").arg(QString::fromStdString(version));
    if (!m_versionLabel) {
        m_versionLabel = new QLabel;
        m_versionLabel->setObjectName(QStringLiteral("VersionText"));
        statusBar()->addPermanentWidget(m_versionLabel);
    }
    m_versionLabel->setText(text);
    if (m_statusLabel) {
        m_statusLabel->setToolTip(m_statusLabel->text() + QLatin1Char(' ') + text);
    }
}

void CMainFrame::SaveReopenState() {
    auto profile = OpenAppProfile();
    if (!profile || !m_pView) {
        return;
    }
    QStringList articles;
    int current = 0;
    if (CReadingDlg* reading = m_pView->ReadingWindow()) {
        for (const auto& item : reading->Pages()) {
            articles << QString::fromStdString(item->NewsID);
        }
        current = reading->Tabs()->currentIndex();
    }
    profile->beginGroup(QLatin1String(kReopenSection));
    profile->setValue(QLatin1String(kReopenLibraryKey), m_pView->CurrentPage() == NAV_LIBRARY);
    profile->setValue(QLatin1String(kReopenArticlesKey), articles);
    profile->setValue(QLatin1String(kReopenCurrentKey), current);
    profile->endGroup();
    profile->sync();
}

void CMainFrame::ReopenLeftState() {
    auto profile = OpenAppProfile();
    if (!profile || !m_pView || !profile->childGroups().contains(QLatin1String(kReopenSection))) {
        return;
    }
    profile->beginGroup(QLatin1String(kReopenSection));
    const bool library = profile->value(QLatin1String(kReopenLibraryKey)).toBool();
    const QStringList articles = profile->value(QLatin1String(kReopenArticlesKey)).toStringList();
    const int current = profile->value(QLatin1String(kReopenCurrentKey)).toInt();
    profile->endGroup();
    // Once: the next start is an ordinary one.
    profile->remove(QLatin1String(kReopenSection));
    profile->sync();
    CReadingDlg* reading = m_pView->ReadingWindow();
    if (!reading) {
        return;
    }
    for (const QString& id : articles) {
        reading->ReopenMaterial(id.toStdString());
    }
    if (current > 0 && current < reading->Tabs()->count()) {
        reading->Tabs()->SetCurPage(current);
    }
    if (library) {
        m_pView->OnLocalLibrary();
    }
}

bool CMainFrame::RestorePlacement() {
    auto profile = OpenAppProfile();
    if (!profile) {
        return false;
    }
    profile->beginGroup(QLatin1String(kPlacementSection));
    const QByteArray placement = profile->value(QLatin1String(kPlacementKey)).toByteArray();
    profile->endGroup();
    if (placement.isEmpty() || !restoreGeometry(placement)) {
        return false;
    }
    if (windowState() & Qt::WindowMaximized) {
        ShowMaximized();
    } else {
        setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen));
        // A place remembered on another screen, or a size that no longer
        // fits, is brought back onto this one.
        KeepNormalGeometryOnScreen();
        show();
        // Once shown, with its frame known.
        QTimer::singleShot(0, this, &CMainFrame::KeepNormalGeometryOnScreen);
    }
    return true;
}

void CMainFrame::SavePlacement() {
    auto profile = OpenAppProfile();
    if (!profile) {
        return;
    }
    profile->beginGroup(QLatin1String(kPlacementSection));
    profile->setValue(QLatin1String(kPlacementKey), saveGeometry());
    profile->endGroup();
    // The bars' layout once the side bar has been laid out (shown, or taken
    // from the profile): a bar never shown has no width of the user's yet.
    if (m_classBarSized || m_classBarStateRestored) {
        CSizingControlBar::GlobalSaveState(this, *profile, Q(res::kClassBarStateSection));
    }
    profile->sync();
}

void CMainFrame::ActivateFromOutside() {
    if (!m_started || m_closed) {
        return;  // start-up shows the window anyway
    }
    // As from the notification icon: back as it was before minimising.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    BringToFront();
}

QMenu* CMainFrame::createPopupMenu() {
    auto* menu = new QMenu(this);
    menu->addAction(m_wndClassBar.toggleViewAction());
    return menu;
}

void CMainFrame::OnFilePrint() {
    if (QWebEngineView* page = m_pView ? m_pView->PrintTarget() : nullptr) {
        CHtmlCtrl::PrintViewWithDialog(page, this);
    }
}

namespace {
// A window on the work area: the given one moved wholly onto it when it fits
// (frame included), else four fifths of the area, centred.
QRect FitOnScreen(const QRect& window, const QMargins& frame, const QRect& area) {
    QRect outer = window.marginsAdded(frame);
    if (window.isEmpty() || outer.width() >= area.width() || outer.height() >= area.height()) {
        outer.setSize(QSize(area.width() * 4 / 5, area.height() * 4 / 5));
        outer.moveCenter(area.center());
        return outer.marginsRemoved(frame);
    }
    if (outer.right() > area.right()) {
        outer.moveRight(area.right());
    }
    if (outer.bottom() > area.bottom()) {
        outer.moveBottom(area.bottom());
    }
    if (outer.left() < area.left()) {
        outer.moveLeft(area.left());
    }
    if (outer.top() < area.top()) {
        outer.moveTop(area.top());
    }
    return outer.marginsRemoved(frame);
}
}  // namespace

QMargins CMainFrame::FrameMargins() const {
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

void CMainFrame::KeepNormalGeometryOnScreen() {
    QScreen* s = screen();
    if (!s || isMaximized() || isMinimized() || isFullScreen()) {
        return;
    }
    const QRect fitted = FitOnScreen(geometry(), FrameMargins(), s->availableGeometry());
    if (fitted != geometry()) {
        setGeometry(fitted);
    }
}

void CMainFrame::ShowMaximized() {
    if (QScreen* s = screen(); s && !isMaximized()) {
        // The window it comes back to when it is un-maximised.
        m_normalGeometry = FitOnScreen(geometry(), FrameMargins(), s->availableGeometry());
        // Without a window manager nothing acts on the maximised state:
        // cover the screen's work area ourselves as well.
        setGeometry(s->availableGeometry());
    }
    showMaximized();
}

void CMainFrame::BringToFront() {
    raise();
    activateWindow();
}

bool CMainFrame::IsSystemTrayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CMainFrame::IsTrayIconShown() const {
    return m_trayIcon && m_trayIcon->isVisible() && IsSystemTrayAvailable();
}

void CMainFrame::AddTrayIcon() {
    if (m_trayIcon) {
        return;
    }
    auto* tray = new QSystemTrayIcon(QIcon(Q(res::kQrcIcon)), this);
    tray->setToolTip(Q(res::kTrayTip));
    connect(tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                QCoreApplication::postEvent(this, new CTrayNotifyEvent(0, reason));
            });
    tray->show();
    m_trayIcon = tray;
}

void CMainFrame::RemoveTrayIcon() {
    if (m_trayIcon) {
        m_trayIcon->hide();
        delete m_trayIcon.data();
    }
}

void CMainFrame::OnTrayNotify(int icon_id, QSystemTrayIcon::ActivationReason reason) {
    if (icon_id != 0) {
        return;
    }
    switch (reason) {
        case QSystemTrayIcon::DoubleClick:
            // Back from the notification area, as it was before minimising.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
            BringToFront();
            break;
        case QSystemTrayIcon::Context: {
            std::unique_ptr<QMenu> menu = LoadTrayMenu();
            menu->exec(QCursor::pos());
            break;
        }
        default:
            break;  // single clicks and other buttons do nothing
    }
}

void CMainFrame::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) {
        const auto old = static_cast<QWindowStateChangeEvent*>(e)->oldState();
        if ((old & Qt::WindowMaximized) &&
            !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized))) {
            // Un-maximised: a window the size of the work area (what covering
            // it left behind) becomes the sensible window kept for this.
            QTimer::singleShot(0, this, [this] {
                if (isMaximized() || isMinimized()) {
                    return;
                }
                const QRect area = screen() ? screen()->availableGeometry() : QRect();
                const QSize outer = geometry().marginsAdded(FrameMargins()).size();
                if (m_normalGeometry.isValid() &&
                    (outer.width() >= area.width() || outer.height() >= area.height())) {
                    setGeometry(m_normalGeometry);
                }
                KeepNormalGeometryOnScreen();
            });
        }
    }
    if (e->type() == QEvent::WindowStateChange && isMinimized()) {
        // Only a notification icon the user can see is a way back; without
        // one the window minimises to the task bar as usual.
        if (IsTrayIconShown()) {
            QTimer::singleShot(0, this, [this] {
                if (isMinimized()) {
                    hide();
                }
            });
        }
    }
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    if (m_procedureRunning) {
        // A server procedure still uses the network client and the store;
        // its window offers "取消".
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
    if (!e->isAccepted()) {
        return;
    }
    if (m_started && !m_closed) {
        SavePlacement();
    }
    m_closed = true;
    OnDestroy();
    emit frameClosed();
}

void CMainFrame::OnDestroy() {
    // The view's children first, then the icon and the network client; the
    // store disconnects when the frame object goes.
    if (m_pView) {
        CZELClientView* view = m_pView;
        m_pView = nullptr;
        takeCentralWidget();
        delete view;
    }
    RemoveTrayIcon();
    m_pNetClient.reset();
}

#include "client/app/ZELClientApp.h"

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

#include "client/app/InstanceChannel.h"
#include "client/app/SplashBanner.h"
#include "client/app/ZELClientDoc.h"
#include "client/frame/MainFrame.h"
#include "client/frame/Profile.h"
#include "client/view/ZELClientView.h"
#include "material/TableRecords.h"
#include "plinth/core/Files.h"
#include "plinth/core/MessageBox.h"
#include "plinth/core/Paths.h"
#include "plinth/i18n/Translations.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "plinth/widgets/ImageEx.h"
#include "plinth/widgets/MessageBoxPresenter.h"
#include "plinth/widgets/SkinLoader.h"
#include "resources/gui/ResourceIds.h"
#include "tabula/TableStruct.h"

namespace {
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Milliseconds since this process started (its start time in /proc), so that
// loading the program counts as start-up too.
double MillisecondsSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) {
        return -1;
    }
    // Fields after the command name start at field 3; start time is field 22.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20) {
        return -1;
    }
    const double start_ticks = fields[19].toDouble();
    const long hz = sysconf(_SC_CLK_TCK);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return now_ms - start_ticks * 1000.0 / static_cast<double>(hz);
}

// Chromium will not start as root with its sandbox on. Only then is it
// switched off, and the user is told so.
void PrepareWebEngineSandbox() {
    if (geteuid() != 0) {
        return;
    }
    std::fprintf(stderr,
                 "ZELClient: warning: running as root, so the web engine's sandbox is switched "
                 "off; run the client as a normal user to keep it on.\n");
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

// The pages are text and pictures: the browser composes them in software.
// That keeps a software OpenGL stack (as on a virtual display) out of the
// process, which costs more memory than the whole client otherwise needs.
// An operator's own choice in the environment stands.
void PreferSoftwareRendering() {
    setenv("QT_QUICK_BACKEND", "software", 0);
    setenv("QT_XCB_GL_INTEGRATION", "none", 0);
}

bool HasUsableDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
}  // namespace

CZELClientApp::CZELClientApp(int& argc, char** argv, Options options) : m_options(options) {
    if (!QCoreApplication::instance()) {
        PrepareWebEngineSandbox();
        PreferSoftwareRendering();
        CHtmlCtrl::RegisterSchemes();
        // The client speaks Chinese, and so do the browser's own pages.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        m_ownApp = std::make_unique<QApplication>(argc, argv);
    }
    QApplication::setApplicationName(QStringLiteral("ZELClient"));
    // No application display name: the window system would add it to every
    // window title, and the titles are the program's own.
    // Standard buttons, dialogs and the browser's texts in Chinese.
    InstallChineseTranslations(QCoreApplication::instance());
    // The window, the task bar and the switcher take the size they need;
    // the desktop file name ties the windows to the desktop entry (the
    // application id under Wayland; under X11 the window class is the
    // application name, the entry's StartupWMClass).
    QIcon icon;
    for (std::string_view size : {res::kQrcIcon, res::kQrcIconLarge, res::kQrcIconHuge}) {
        icon.addFile(Q(size));
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral(ZEL_APP_ID));
    // The window's close ends the program: a client hidden in the
    // notification area is still running.
    QApplication::setQuitOnLastWindowClosed(false);
    // Message boxes are real dialogs where someone can see them; on a
    // display-less platform they go to stderr.
    if (HasUsableDisplay()) {
        m_presenter = std::make_unique<CQMessageBoxPresenter>();
        m_presenterGuard = std::make_unique<CScopedMessagePresenter>(m_presenter.get());
    }
}

CZELClientApp::~CZELClientApp() {
    m_channel.reset();
    m_pMainWnd.reset();
    m_pDoc.reset();
    m_presenterGuard.reset();
}

bool CZELClientApp::InitInstance() {
    if (!TakeSingleInstance()) {
        return false;
    }
    // Temporary copies that an import of a killed client left behind.
    RemoveStaleTempFiles();
    PrepareTables();
    OpenProfile();
    ShowBanner();
    LoadSkin();
    return CreateMainWindow();
}

// One running copy at a time: a second start brings the running client to the
// front and ends.
bool CZELClientApp::TakeSingleInstance() {
    switch (m_hEvent.Acquire(kInstanceMarkerName)) {
        case CInstanceMarker::Result::HeldElsewhere:
            // The running client comes to the front; this one only says why
            // it does not start.
            CInstanceChannel::RequestActivation(CInstanceChannel::SocketPath(kInstanceMarkerName),
                                                kActivationWaitMs);
            ShowMessageBox(res::kAlreadyRunningText, res::kAlreadyRunningCaption, MsgIcon::Warning,
                           MsgButtons::Ok);
            return false;
        case CInstanceMarker::Result::Failed:
            // Without a place for the marker the client still runs.
            std::fprintf(stderr, "ZELClient: cannot create the single-instance marker %s\n",
                         CInstanceMarker::LockFilePath(kInstanceMarkerName).c_str());
            break;
        case CInstanceMarker::Result::Acquired:
            // A second start finds this client here.
            m_channel = std::make_unique<CInstanceChannel>();
            if (!m_channel->Listen(CInstanceChannel::SocketPath(kInstanceMarkerName))) {
                m_channel.reset();
            }
            break;
    }
    return true;
}

void CZELClientApp::PrepareTables() {
    CTableStructMgr::Create(&CreateTableStruct);
    m_tablesCreated = true;
}

void CZELClientApp::OpenProfile() {
    QApplication::setOrganizationName(Q(res::kProfileKey));
    OpenAppProfile()->sync();
}

void CZELClientApp::ShowBanner() {
    CImageEx image;
    image.LoadFromResource(res::kBannerResourceType, res::IDR_BANNER_JPG);
    CSplashBanner banner;
    banner.SetBitmap(image.DetachBitmap());
    banner.Show();
    QElapsedTimer wait;
    wait.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(m_options.banner_ms));
    m_bannerWaitMs = wait.elapsed();
    banner.Hide();
}

void CZELClientApp::LoadSkin() {
    m_skinLoaded = SkinLoad(GetExePath() + std::string(res::kSkinFileName));
}

// The document, the frame and its view; the frame stays hidden, without a
// menu bar, until its start-up message.
bool CZELClientApp::CreateMainWindow() {
    m_pDoc = std::make_unique<CZELClientDoc>();
    if (!m_pDoc->OnNewDocument()) {
        return false;
    }
    auto frame = std::make_unique<CMainFrame>();
    auto* view = new CZELClientView(frame.get());
    if (frame->OnCreate(view) != 0) {
        return false;
    }
    view->OnInitialUpdate();
    QObject::connect(frame.get(), &CMainFrame::frameClosed, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    if (m_options.report_startup) {
        QObject::connect(frame.get(), &CMainFrame::startupFinished, frame.get(),
                         [this] { ReportStartup(); });
    }
    if (m_channel) {
        CMainFrame* shown = frame.get();
        QObject::connect(m_channel.get(), &CInstanceChannel::activationRequested, shown,
                         [this, shown] {
                             shown->ActivateFromOutside();
                             if (m_options.report_startup) {
                                 std::fprintf(stderr,
                                              "ZELClient: a second start brought the window to "
                                              "the front (visible %d)\n",
                                              shown->isVisible() ? 1 : 0);
                                 std::fflush(stderr);
                             }
                         });
    }
    m_pMainWnd = std::move(frame);

    m_pMainWnd->setMenuWidget(nullptr);
    m_pMainWnd->hide();
    m_pMainWnd->setWindowTitle(Q(res::kMainWindowTitle));
    return true;
}

int CZELClientApp::ExitInstance(int code) {
    if (m_skinLoaded) {
        SkinRelease();
        m_skinLoaded = false;
    }
    m_pMainWnd.reset();
    if (m_tablesCreated) {
        CTableStructMgr::Free();
        m_tablesCreated = false;
    }
    m_channel.reset();
    m_hEvent.Release();
    return code;
}

int CZELClientApp::Run() {
    if (!InitInstance()) {
        return ExitInstance(1);
    }
    const int code = QApplication::exec();
    return ExitInstance(code);
}

void CZELClientApp::ReportStartup() const {
    const double total = MillisecondsSinceProcessStart();
    std::fprintf(
        stderr, "ZELClient: startup %.0f ms to the main window (banner wait %lld ms not counted)\n",
        total - static_cast<double>(m_bannerWaitMs), static_cast<long long>(m_bannerWaitMs));
    std::fflush(stderr);
}

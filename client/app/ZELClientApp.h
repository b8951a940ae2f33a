#pragma once
// The client's application object: runs the process's start-up (single
// instance, table structures, profile, banner, skin, the main window) and its
// shutdown, in that order.

#include <QString>
#include <memory>

#include "plinth/core/InstanceMarker.h"

class CInstanceChannel;
class CMainFrame;
class CQMessageBoxPresenter;
class CScopedMessagePresenter;
class CZELClientDoc;
class QApplication;

class CZELClientApp {
public:
    struct Options {
        // How long the banner stays up while the main thread waits.
        int banner_ms = 2000;
        // Print the start-up time to stderr once the window is shown.
        bool report_startup = false;
    };

    // Prepares the browser engine (it must be set up before the Qt
    // application exists) and creates the Qt application unless the process
    // has one already.
    CZELClientApp(int& argc, char** argv, Options options);
    ~CZELClientApp();
    CZELClientApp(const CZELClientApp&) = delete;
    CZELClientApp& operator=(const CZELClientApp&) = delete;

    // Start-up; false when the process is to end without a window (second
    // instance, or the main window could not be made).
    bool InitInstance();
    // Shutdown; returns the process exit code.
    int ExitInstance(int code);
    // InitInstance, the event loop, ExitInstance.
    int Run();

    CMainFrame* GetMainWnd() const { return m_pMainWnd.get(); }
    // Milliseconds the banner wait took (not counted as start-up time).
    qint64 BannerWaitMs() const { return m_bannerWaitMs; }

    // The name of the single-instance marker.
    static constexpr const char* kInstanceMarkerName = "ZEL_CLIENT_EVENT_";
    // How long a second start waits for the running client to answer.
    static constexpr int kActivationWaitMs = 1000;

private:
    // The steps of InitInstance, in their order.
    bool TakeSingleInstance();
    void PrepareTables();
    void OpenProfile();
    void ShowBanner();
    void LoadSkin();
    bool CreateMainWindow();

    void ReportStartup() const;

    Options m_options;
    std::unique_ptr<QApplication> m_ownApp;
    CInstanceMarker m_hEvent;
    std::unique_ptr<CInstanceChannel> m_channel;
    std::unique_ptr<CQMessageBoxPresenter> m_presenter;
    std::unique_ptr<CScopedMessagePresenter> m_presenterGuard;
    std::unique_ptr<CZELClientDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    bool m_tablesCreated = false;
    bool m_skinLoaded = false;
    qint64 m_bannerWaitMs = 0;
};

// Start-up and shutdown of the application object inside this process: the
// window it leaves behind, and what a missing skin does.

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QSignalSpy>

#include "WidgetTestSupport.h"
#include "client/app/ZELClientApp.h"
#include "client/frame/MainFrame.h"
#include "client/view/ZELClientView.h"
#include "plinth/core/InstanceMarker.h"
#include "plinth/core/Paths.h"
#include "tabula/TableStruct.h"

namespace {

TEST(ZELClientApp, StartsHiddenTitledWithoutMenuThenShowsMaximised) {
    // No skin next to the test program: start-up goes on without it.
    ASSERT_FALSE(std::filesystem::exists(GetExePath() + "Royale.ssk"));
    zel_test::CMessageRecorder messages;
    CScopedMessagePresenter guard(&messages);

    int argc = 1;
    char name[] = "ZELClient";
    char* argv[] = {name, nullptr};
    CZELClientApp app(argc, argv, CZELClientApp::Options{0, false});
    ASSERT_TRUE(app.InitInstance());
    EXPECT_NE(CTableStructMgr::m_pThis, nullptr);
    CMainFrame* frame = app.GetMainWnd();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("公务员考试知行匣 v3.0 Beta"));
    EXPECT_EQ(frame->menuWidget(), nullptr);
    EXPECT_FALSE(frame->isVisible());

    // The marker is held while the client runs.
    CInstanceMarker second;
    EXPECT_EQ(second.Acquire(CZELClientApp::kInstanceMarkerName),
              CInstanceMarker::Result::HeldElsewhere);

    QSignalSpy started(frame, &CMainFrame::startupFinished);
    ASSERT_TRUE(zel_test::WaitUntil([&] { return started.count() > 0; }));
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->isMaximized());
    EXPECT_EQ(frame->menuWidget(), nullptr);
    ASSERT_NE(frame->GetActiveView(), nullptr);
    EXPECT_EQ(frame->GetActiveView()->CurrentPage(), NAV_HOME);
    EXPECT_TRUE(messages.entries.empty());

    EXPECT_EQ(app.ExitInstance(0), 0);
    EXPECT_EQ(CTableStructMgr::m_pThis, nullptr);
    EXPECT_EQ(app.GetMainWnd(), nullptr);
    EXPECT_EQ(second.Acquire(CZELClientApp::kInstanceMarkerName),
              CInstanceMarker::Result::Acquired);
}

}  // namespace

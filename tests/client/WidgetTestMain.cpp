// One QApplication for the widget tests, created before any test runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "WidgetTestSupport.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "tests/support/TempFolder.h"

namespace zel_test {
namespace {
// A function-local static exists on first use, whatever order static objects are built in; SetUp
// fills it and TestRoot hands out the same string.
std::string& RootStorage() {
    static std::string root;
    return root;
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_folder = std::make_unique<zel_test::CTempFolder>("zel-client");
        m_folder->PointXdgInside();
        RootStorage() = m_folder->Root().string();
        // An overwrite flag of 0 keeps any platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The browser engine's sandbox is turned off only when the process runs as root.
        if (geteuid() == 0) {
            setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        }
        // Scheme registration and the shared OpenGL contexts attribute are set before the
        // QApplication below is constructed.
        CHtmlCtrl::RegisterSchemes();
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // These are static because QApplication holds on to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "client_widget_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        // The application is destroyed first, while the folder its XDG paths point into still
        // exists.
        m_app.reset();
        m_folder.reset();
    }

private:
    std::unique_ptr<zel_test::CTempFolder> m_folder;
    std::unique_ptr<QApplication> m_app;
};

// Registering during static initialization hands the environment to gtest, which calls SetUp
// before the first test.
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

const std::string& TestRoot() {
    return RootStorage();
}
}  // namespace zel_test

// One QApplication for the widget tests, created before any test runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "WidgetTestSupport.h"
#include "plinth/widgets/HtmlCtrl.h"

namespace zeltest {
namespace {
std::string& RootStorage() {
    static std::string root;
    return root;
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zel-client-XXXXXX").string();
        RootStorage() = mkdtemp(tmpl.data());
        for (const char* sub : {"data", "config", "runtime"}) {
            std::filesystem::create_directories(std::filesystem::path(RootStorage()) / sub);
        }
        std::filesystem::permissions(std::filesystem::path(RootStorage()) / "runtime",
                                     std::filesystem::perms::owner_all);
        setenv("XDG_DATA_HOME", (RootStorage() + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (RootStorage() + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (RootStorage() + "/runtime").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (geteuid() == 0) {
            setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        }
        CHtmlCtrl::RegisterSchemes();
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "client_widget_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        m_app.reset();
        std::error_code ec;
        std::filesystem::remove_all(RootStorage(), ec);
    }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

const std::string& TestRoot() {
    return RootStorage();
}
}  // namespace zeltest

#include "updater/gui/UpdaterApp.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/InstallAccess.h"
#include "plinth/core/MessageBox.h"
#include "plinth/core/Paths.h"
#include "plinth/i18n/Translations.h"
#include "plinth/widgets/MessageBoxPresenter.h"
#include "updater/core/CommandLine.h"
#include "updater/gui/UpdaterDlg.h"

int CUpdaterApp::Run(int argc, char** argv) {
    m_argc = argc;
    // An operator who tries the program by hand learns what it is for; the
    // client's own command line goes on to the installation.
    const CUpdaterCommand command =
        ReadUpdaterCommand(std::vector<std::string_view>(argv, argv + argc));
    switch (command.kind) {
        case CUpdaterCommand::Kind::Nothing:
            return 0;
        case CUpdaterCommand::Kind::Help:
            std::fputs(kUpdaterUsage, stdout);
            return 0;
        case CUpdaterCommand::Kind::Wrong:
            std::fprintf(stderr, "Updater: %s\n%s", command.error.c_str(), kUpdaterUsage);
            return 2;
        case CUpdaterCommand::Kind::Install:
            break;
    }
    if (!CanUpgradeInPlace(GetExePath())) {
        RefuseInstallation(argv);
        return 1;
    }
    InitInstance(argv, command.pid);
    return 0;
}

// The program folder is not the user's to write (the system's package
// manager installed it): the Updater says so before it touches anything,
// on stderr and, where someone can see it, in a message box. The client is
// not waited for and not started again.
void CUpdaterApp::RefuseInstallation(char** argv) {
    const std::string text = UpdaterRefusedText(GetExePath());
    std::fprintf(stderr, "Updater: %s\n", text.c_str());
    std::fflush(stderr);
    m_app = std::make_unique<QApplication>(m_argc, argv);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return;
    }
    PrepareApplication(*m_app);
    CQMessageBoxPresenter presenter(CQMessageBoxPresenter::Over::ActiveWindow);
    CScopedMessagePresenter scoped(&presenter);
    ShowMessageBox(text, "文件更新器", MsgIcon::Error);
}

void CUpdaterApp::PrepareApplication(QApplication& app) {
    InstallChineseTranslations(&app);
}

bool CUpdaterApp::InitInstance(char** argv, std::int32_t client_pid) {
    m_app = std::make_unique<QApplication>(m_argc, argv);
    PrepareApplication(*m_app);
    CQMessageBoxPresenter presenter(CQMessageBoxPresenter::Over::ActiveWindow);
    CScopedMessagePresenter scoped(&presenter);

    CUpdaterDlg dlg(client_pid, GetExePath());
    dlg.exec();
    return false;
}

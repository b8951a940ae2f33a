/*
 * Reads the command line and, only for an install request, creates the QApplication and runs the
 * progress dialog modally. Message boxes are routed through a presenter over the active window for
 * the dialog's lifetime. Help and usage errors are written to stdout or stderr without any GUI.
 */
#include "updater/gui/UpdaterApp.h"

#include <cstdio>
#include <string_view>
#include <vector>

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
    // Exit code 0 for nothing to do or help, 2 for a wrong command line.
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
    // The result of InitInstance is ignored; an installation run always exits with 0.
    InitInstance(argv, command.pid);
    return 0;
}

void CUpdaterApp::PrepareApplication(QApplication& app) {
    InstallChineseTranslations(&app);
}

bool CUpdaterApp::InitInstance(char** argv, std::int32_t client_pid) {
    m_app = std::make_unique<QApplication>(m_argc, argv);
    PrepareApplication(*m_app);
    CQMessageBoxPresenter presenter(CQMessageBoxPresenter::Over::ActiveWindow);
    // The presenter is in force only for this scope, which covers the whole dialog.
    CScopedMessagePresenter scoped(&presenter);

    CUpdaterDlg dlg(client_pid, GetExePath());
    dlg.exec();
    return false;
}

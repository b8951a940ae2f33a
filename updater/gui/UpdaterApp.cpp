#include "updater/gui/UpdaterApp.h"

#include <string_view>
#include <vector>

#include "plinth/core/Paths.h"
#include "plinth/i18n/Translations.h"
#include "updater/core/CommandLine.h"
#include "updater/gui/QtMessagePresenter.h"
#include "updater/gui/UpdaterDlg.h"

int CUpdaterApp::Run(int argc, char** argv) {
    m_argc = argc;
    InitInstance(argv);
    return 0;
}

void CUpdaterApp::PrepareApplication(QApplication& app) {
    InstallChineseTranslations(&app);
}

bool CUpdaterApp::InitInstance(char** argv) {
    const std::vector<std::string_view> args(argv, argv + m_argc);
    const std::optional<std::int32_t> pid = ParseClientProcessId(args);
    if (!pid) {
        return false;
    }
    m_app = std::make_unique<QApplication>(m_argc, argv);
    PrepareApplication(*m_app);
    CQtMessagePresenter presenter;
    CScopedMessagePresenter scoped(&presenter);

    CUpdaterDlg dlg(*pid, GetExePath());
    dlg.exec();
    return false;
}

#pragma once
// The Updater's application object: reads its command line once and runs the progress window until
// the installation ends.

#include <QApplication>
#include <cstdint>
#include <memory>

class CUpdaterApp {
public:
    // The program's whole run; returns the exit code.
    int Run(int argc, char** argv);

    // What the Qt application needs before the first window: Qt's own texts
    // (standard buttons, dialogs) in Chinese.
    static void PrepareApplication(QApplication& app);

private:
    // Runs the progress window modally for the installation that waits for
    // the client process. Returns false so that the program ends when the
    // window has ended.
    bool InitInstance(char** argv, std::int32_t client_pid);

    int m_argc = 0;  // QApplication keeps a reference to it
    std::unique_ptr<QApplication> m_app;
};

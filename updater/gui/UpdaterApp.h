#pragma once
// The Updater's application object: reads the client's process id from the
// command line and runs the progress window until the installation ends.

#include <QApplication>
#include <memory>

class CUpdaterApp {
public:
    // The program's whole run; returns the exit code.
    int Run(int argc, char** argv);

    // What the Qt application needs before the first window: Qt's own texts
    // (standard buttons, dialogs) in Chinese.
    static void PrepareApplication(QApplication& app);

private:
    // Ends the program at once, without a window, when the command line has
    // no "-u"; otherwise runs the progress window modally. Returns false so
    // that the program ends when the window has ended.
    bool InitInstance(char** argv);

    int m_argc = 0;  // QApplication keeps a reference to it
    std::unique_ptr<QApplication> m_app;
};

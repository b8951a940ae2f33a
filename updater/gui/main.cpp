// The Updater program: installs the upgrade that the client left in its
// update folder, then starts the client again.
#include "updater/gui/UpdaterApp.h"

int main(int argc, char** argv) {
    CUpdaterApp app;
    return app.Run(argc, argv);
}

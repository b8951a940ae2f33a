// ZELClient: the study-material client.

#include <cstdlib>
#include <cstring>

#include "client/app/ZELClientApp.h"

int main(int argc, char** argv) {
    CZELClientApp::Options options;
    const char* report = std::getenv("ZEL_STARTUP_REPORT");
    options.report_startup = report && std::strcmp(report, "0") != 0 && *report;
    CZELClientApp app(argc, argv, options);
    return app.Run();
}

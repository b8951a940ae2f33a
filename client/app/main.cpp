// ZELClient: the study-material client.

#include <cstdlib>
#include <cstring>

#include "client/app/ZELClientApp.h"
#include "resources/SiteHosts.h"

int main(int argc, char** argv) {
    // A host setting that is refused is said once, on stderr; its default
    // serves instead.
    ReportRefusedSiteHosts();
    CZELClientApp::Options options;
    const char* report = std::getenv("ZEL_STARTUP_REPORT");
    options.report_startup = report && std::strcmp(report, "0") != 0 && *report;
    CZELClientApp app(argc, argv, options);
    return app.Run();
}

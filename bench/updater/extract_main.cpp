// Extracts one archive into a folder the way the Updater installs a file:
// the benchmark times it against unzip on the same archive.
#include <cstdio>

#include "updater/core/ZipArchive.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE TARGET-FOLDER\n", argv[0]);
        return 2;
    }
    CZipArchive zip(argv[1]);
    if (!zip.ExtractAll(argv[2])) {
        std::fprintf(stderr, "%s\n", zip.GetLastError().c_str());
        return 1;
    }
    return 0;
}

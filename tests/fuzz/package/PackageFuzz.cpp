// Opening a material package from arbitrary bytes: inflating it in place and
// connecting to it must never crash, and never succeed (only a package sealed
// with the password can).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/store/MaterialStore.h"
#include "plinth/core/Files.h"
#include "tabula/AdoConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = GeneralTempMDBFilePath();
    if (path.empty()) {
        return 0;
    }
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) {
            std::fwrite(data, 1, size, f);
        }
        std::fclose(f);
    }
    UncompressFile(path);
    CAdoConnection package(nullptr);
    if (package.ConnectAccess(path, true, kPackagePassword, -1)) {
        std::fprintf(stderr, "arbitrary bytes opened as a package\n");
        std::abort();
    }
    ::unlink(path.c_str());
    return 0;
}

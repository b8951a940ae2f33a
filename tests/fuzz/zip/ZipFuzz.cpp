// Fuzzes archive extraction into a temporary folder: whatever the archive
// holds, nothing may be written outside that folder.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "updater/core/Process.h"
#include "updater/core/ZipArchive.h"

namespace {

struct Folders {
    std::string root;     // holds target/ and outside/
    std::string target;   // where archives are extracted
    std::string outside;  // must stay empty
};

const Folders& GetFolders() {
    static const Folders folders = [] {
        char pattern[] = "/tmp/zel-fuzz-zip-XXXXXX";
        Folders f;
        f.root = mkdtemp(pattern);
        f.target = f.root + "/target/";
        f.outside = f.root + "/outside/";
        mkdir(f.target.c_str(), 0755);
        mkdir(f.outside.c_str(), 0755);
        return f;
    }();
    static const bool cleanup = [] {
        std::atexit([] { std::filesystem::remove_all(GetFolders().root); });
        return true;
    }();
    (void)cleanup;
    return folders;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folders& f = GetFolders();
    // A link inside the target that leads out of it.
    symlink(f.outside.c_str(), (f.target + "escape").c_str());

    const int fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        CZipArchive zip("/proc/self/fd/" + std::to_string(fd));
        zip.ExtractAll(f.target);
    }
    close(fd);

    std::error_code ec;
    if (!std::filesystem::is_empty(f.outside, ec) ||
        std::filesystem::exists(f.root + "/evil", ec)) {
        __builtin_trap();
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(f.target, ec)) {
        // Only the planted link may be a link; no temporary file may remain.
        if ((e.is_symlink() && e.path().filename() != "escape") ||
            e.path().filename().string().starts_with(kExtractTempPrefix)) {
            __builtin_trap();
        }
    }
    RemoveFolderContents(f.target);
    return 0;
}

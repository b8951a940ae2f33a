// Fuzzes the profile reader and the manifest reading built on it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "manifest/ProfileReader.h"
#include "manifest/UpdateManifest.h"

namespace {

// It traps rather than returning, so the fuzzer records the failing input as a crash.
void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CProfileFile profile = CProfileFile::Parse(text);
    // The empty and "[" section names probe lookups under names that a header line can hardly
    // produce.
    for (std::string_view section : {"System", "FileInfo", "", "["}) {
        for (std::string_view key : {"Version", "FileCount", "FileName0", "FileVersion1", ""}) {
            const std::string value = profile.GetString(section, key, "default");
            // Every value fits within kProfileTextMax, and a value other than the default implies
            // that the key exists.
            Check(value.size() <= kProfileTextMax);
            Check(profile.HasKey(section, key) || value == "default");
            // These results are discarded; only a crash here would count.
            profile.GetInt(section, key, 7);
            ParseLeadingDouble(value);
        }
    }

    // The same bytes as a manifest file, read through a file descriptor.
    const int fd = memfd_create("manifest", MFD_CLOEXEC);
    // If memfd_create fails, the manifest part is skipped for this input.
    if (fd < 0) {
        return 0;
    }
    // On a short write the manifest is not read, but the descriptor is still closed below.
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        // The /proc/self/fd path lets ReadFileList open the in-memory file by name.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        // The static initializer runs once, so every input shares one mkdtemp folder.
        static const std::string folder = [] {
            char pattern[] = "/tmp/zel-fuzz-ini-XXXXXX";
            return std::string(mkdtemp(pattern));
        }();
        // Also registered only once, so the folder is removed a single time when the process
        // exits.
        static const bool cleanup = [] {
            std::atexit([] { std::filesystem::remove_all(folder); });
            return true;
        }();
        (void)cleanup;
        CUpdateManifest manifest(CUpdateManifest::kClientUpdate, folder);
        CUpdateFileList list;
        manifest.ReadFileList(path, list);
        // However many entries the input claims, the list stays within kMaxManifestEntries.
        Check(list.size() <= static_cast<std::size_t>(kMaxManifestEntries));
        for (const CUpdateFileInfo& f : list) {
            Check(f.FileName.size() <= kProfileTextMax);
        }
    }
    close(fd);
    return 0;
}

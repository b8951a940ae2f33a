/*
 * Opens a new zip archive by passing the UTF-8 path bytes straight to minizip's default file
 * functions.
 */
#include "server/release/ZipOpen.h"

zipFile OpenZipForWriting(const std::string& path) {
    return zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
}

/*
 * Opens a new zip archive on Windows by turning the UTF-8 path into UTF-16 and opening it with
 * minizip's wide-character Win32 file functions.
 */
#include "server/release/ZipOpen.h"

#include "plinth/core/win32/Wide.h"

// iowin32.h needs windows.h (through Wide.h) first.
#include <minizip/iowin32.h>

zipFile OpenZipForWriting(const std::string& path) {
    zlib_filefunc64_def files{};
    fill_win32_filefunc64W(&files);
    const std::wstring wide = plinth_win32::WidePath(path);
    return zipOpen2_64(wide.c_str(), APPEND_STATUS_CREATE, nullptr, &files);
}

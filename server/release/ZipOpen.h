#pragma once
// Opens a new zip archive for writing at a UTF-8 path: minizip's own file
// functions on Linux, its UTF-16 Windows file functions (iowin32) there.

#include <minizip/zip.h>

#include <string>

// The archive, or null when the file cannot be made.
zipFile OpenZipForWriting(const std::string& path);

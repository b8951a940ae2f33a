#pragma once
// The four remote functions of the update service, as the client declares them.

#include <string>

#include "client/sync/RemoteCall.h"

// The "short" value both material functions send.
inline constexpr short kMaterialUpdateCode = 7;

// Asks for a package of the material newer than the date; returns non-zero
// when there is some, with the file's value and name set.
inline CRemoteFunction RequestDownloadDataFileDecl(short code, double newest_date, DWORD* value,
                                                   std::string* name) {
    return {"RequestDownloadDataFile",
            {CRemoteParam::Short(code), CRemoteParam::Double(newest_date),
             CRemoteParam::Dword(value), CRemoteParam::String(name)},
            true};
}

// Tells the server that this computer has fetched its package.
inline CRemoteFunction OnUpdateDataCompleteDecl(const std::string* computer_id, short code) {
    return {"OnUpdateDataComplete",
            {CRemoteParam::ConstString(computer_id), CRemoteParam::Short(code)},
            false};
}

// Asks whether a release newer than the installed version exists; when it
// does, the release manifest's value and name are set.
inline CRemoteFunction RequestDownloadIniFileDecl(double installed_version, DWORD* value,
                                                  std::string* name) {
    return {"RequestDownloadIniFile",
            {CRemoteParam::Double(installed_version), CRemoteParam::Dword(value),
             CRemoteParam::String(name)},
            true};
}

// Asks for the archive of one file of the release.
inline CRemoteFunction RequestDownloadUpdateFileDecl(const std::string* file_name, DWORD* value,
                                                     std::string* name) {
    return {"RequestDownloadUpdateFile",
            {CRemoteParam::ConstString(file_name), CRemoteParam::Dword(value),
             CRemoteParam::String(name)},
            true};
}

#include "plinth/core/InstanceMarker.h"

#include "plinth/core/Paths.h"
#include "plinth/core/win32/Wide.h"

// The marker is a named event of the marker's name: the first process creates
// it, a second one finds it existing.

std::string CInstanceMarker::LockFilePath(std::string_view name) {
    return GetRuntimeFilePath(name);
}

CInstanceMarker::Result CInstanceMarker::Acquire(std::string_view name) {
    Release();
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, plinth_win32::Widen(name).c_str());
    if (event == nullptr) {
        return Result::Failed;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(event);
        return Result::HeldElsewhere;
    }
    m_handle = reinterpret_cast<std::intptr_t>(event);
    return Result::Acquired;
}

void CInstanceMarker::Release() {
    if (m_handle != kNone) {
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = kNone;
    }
}

/*
 * Wraps a system-wide named manual-reset event. Create makes the event or opens an existing one,
 * and Open only finds an existing one. Both go through Wrap, so a failed handle gives null instead
 * of an object. Set, Reset, IsSet and Wait then act on the single kernel handle held in the
 * private CHandle struct.
 */
#include "plinth/core/NamedEvent.h"

#include "plinth/core/win32/Wide.h"

// The system's named, manual-reset event: the kernel keeps it while some
// process holds a handle, and drops it with the last one.

using plinth_win32::CHandle;
using plinth_win32::Widen;

struct CNamedEvent::CHandle {
    plinth_win32::CHandle event;
};

std::string CNamedEvent::PathOf(std::string_view name) {
    // The event's name serves as its path, unchanged.
    return std::string(name);
}

CNamedEvent::CNamedEvent(std::unique_ptr<CHandle> handle) : m_handle(std::move(handle)) {}
CNamedEvent::~CNamedEvent() = default;

std::unique_ptr<CNamedEvent> CNamedEvent::Wrap(std::unique_ptr<CHandle> handle) {
    return handle && handle->event.Valid()
               ? std::unique_ptr<CNamedEvent>(new CNamedEvent(std::move(handle)))
               : nullptr;
}

std::unique_ptr<CNamedEvent> CNamedEvent::Create(std::string_view name, bool initiallySet) {
    // An event that exists already keeps its state (CreateEventW opens it).
    auto handle = std::make_unique<CHandle>();
    handle->event = plinth_win32::CHandle(
        ::CreateEventW(nullptr, TRUE, initiallySet ? TRUE : FALSE, Widen(name).c_str()));
    return Wrap(std::move(handle));
}

std::unique_ptr<CNamedEvent> CNamedEvent::Open(std::string_view name) {
    auto handle = std::make_unique<CHandle>();
    handle->event = plinth_win32::CHandle(
        ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Widen(name).c_str()));
    return Wrap(std::move(handle));
}

void CNamedEvent::Set() {
    ::SetEvent(m_handle->event.Get());
}

void CNamedEvent::Reset() {
    ::ResetEvent(m_handle->event.Get());
}

bool CNamedEvent::IsSet() const {
    // A zero timeout only polls; because the event is manual-reset, it stays set after a
    // successful wait.
    return ::WaitForSingleObject(m_handle->event.Get(), 0) == WAIT_OBJECT_0;
}

bool CNamedEvent::Wait(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    // A negative timeout polls, and anything at or above INFINITE is capped one below it, so a
    // finite timeout never becomes an endless wait.
    const DWORD wait = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
    return ::WaitForSingleObject(m_handle->event.Get(), wait) == WAIT_OBJECT_0;
}

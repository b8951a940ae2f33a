#pragma once
// A named, manual-reset event that several processes of the same user share:
// one creates it (or opens it when it exists), another opens it by name and
// signals it. The event lives as long as some process holds it; an event
// created when nobody holds one starts in the state asked for.
//
// On Linux it is a small file in the user's runtime folder (GetRuntimeFilePath: else
// the temporary folder, with the user id in its name) whose first word, mapped shared, is the state
// and the futex waiters sleep on. Holders keep a shared lock on the file; the lock tells whether
// anybody holds the event. On Windows it is the system's named event of that name.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CNamedEvent {
public:
    // Creates the event, or opens it when some process holds it already (then
    // its state is left as it is). Null when the event file cannot be used.
    static std::unique_ptr<CNamedEvent> Create(std::string_view name, bool initiallySet = false);
    // Opens an event that some process holds; null when none does.
    static std::unique_ptr<CNamedEvent> Open(std::string_view name);

    ~CNamedEvent();
    CNamedEvent(const CNamedEvent&) = delete;
    CNamedEvent& operator=(const CNamedEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is signalled within the time.
    bool Wait(std::chrono::milliseconds timeout);

    // The file behind the event of that name.
    static std::string PathOf(std::string_view name);

    // What the platform holds of an open event.
    struct CHandle;

private:
    explicit CNamedEvent(std::unique_ptr<CHandle> handle);
    // The event over the handle; null without a handle.
    static std::unique_ptr<CNamedEvent> Wrap(std::unique_ptr<CHandle> handle);

    std::unique_ptr<CHandle> m_handle;
};

#pragma once
// A named, manual-reset event that several processes of the same user share:
// one creates it (or opens it when it exists), another opens it by name and
// signals it. The event lives as long as some process holds it; an event
// created when nobody holds one starts in the state asked for.
//
// It is a small file in the user's runtime folder (GetRuntimeFilePath: else
// the temporary folder, with the user id in its name) whose first word, mapped shared, is the state
// and the futex waiters sleep on. Holders keep a shared lock on the file; the lock tells whether
// anybody holds the event.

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

private:
    CNamedEvent(int fd, std::uint32_t* word) : m_fd(fd), m_word(word) {}
    // Maps the event word of an open event file, sets it to `initial` when
    // given (the caller then holds the file exclusively), and keeps a shared
    // hold on the file. Closes the file and returns null on failure.
    static std::unique_ptr<CNamedEvent> Attach(int fd, std::optional<bool> initial);

    int m_fd;
    std::uint32_t* m_word;
};

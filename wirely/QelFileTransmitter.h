#pragma once
// Downloading a file the server handed out over a logged-in session.

#include <cstdint>
#include <functional>
#include <string>

#include "wirely/QelNetClient.h"

class CQelFileTransmitter {
public:
    explicit CQelFileTransmitter(CQelNetSession& session) : m_session(session) {}

    // Fetches the file the server handed out under (value, name) into
    // local_path and returns non-zero on success. The bytes go to a
    // temporary file beside the target which replaces the target only when
    // complete; a broken transfer resumes from that file on the next call
    // when the server still offers the same file. A server that sends more
    // than it announced, one that announces no length (chunked or up to the
    // end of the connection), a file past the size limit or one that would
    // fill the disk ends the download as failed, its temporary file removed.
    // A cancel through the client's SetCancelCheck breaks the transfer off
    // within a second; the part stays for a resumed try.
    // The two flags, the window and the last value are accepted for
    // compatibility and not used.
    int DownloadFile(DWORD value, const std::string& remote_name, const std::string& local_path,
                     int flags1 = 0, int flags2 = 1, void* window = nullptr,
                     DWORD mask = 0xFFFFFFFF);

    // Called on the downloading thread while a transfer runs, with the bytes
    // of the file at hand (a resumed part included) and its whole size (0
    // while unknown). Returning false breaks the download off: DownloadFile
    // then returns 0 and what arrived stays in the part file for a resumed
    // try.
    using ProgressFn = std::function<bool(uint64_t received, uint64_t total)>;
    void SetProgress(ProgressFn progress) { m_progress = std::move(progress); }

    // The HTTP status of the last answer DownloadFile got (0 when none came),
    // so that a caller can tell a file the server does not have (404) from a
    // broken transfer.
    long LastHttpStatus() const { return m_last_status; }

private:
    CQelNetSession& m_session;
    ProgressFn m_progress;
    long m_last_status = 0;
};

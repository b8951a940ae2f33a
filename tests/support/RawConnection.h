#pragma once
// A bare TCP connection to a server on 127.0.0.1 from a chosen loopback
// address, so that one test can be several peers and send a request byte by
// byte.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zel_test {

class CRawConnection {
public:
    // Connects from the address `from` (127.x.y.z) to 127.0.0.1:port; throws
    // when it cannot.
    CRawConnection(const char* from, int port);
    ~CRawConnection();
    CRawConnection(const CRawConnection&) = delete;
    CRawConnection& operator=(const CRawConnection&) = delete;

    bool Send(std::string_view bytes);
    // What the server sends until it closes or stays silent for the time given.
    std::string Receive(std::chrono::milliseconds quiet = std::chrono::milliseconds(2000));
    // What the server sends until `count` whole replies (each a head and
    // the body its Content-Length announces) have arrived, it closes, or it
    // stays silent for the time given.
    std::string ReceiveReplies(size_t count,
                               std::chrono::milliseconds quiet = std::chrono::milliseconds(10000));
    // The server has closed the connection (seen by Receive).
    bool Closed() const { return m_closed; }

private:
    int m_fd = -1;
    bool m_closed = false;
};

// Listens on a free port of 127.0.0.1; the kernel completes connections
// into the backlog, but nothing ever reads or answers.
class CSilentListener {
public:
    CSilentListener();  // throws when it cannot listen
    ~CSilentListener();
    CSilentListener(const CSilentListener&) = delete;
    CSilentListener& operator=(const CSilentListener&) = delete;
    int Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The status code of an HTTP reply ("200"); empty when there is none.
std::string StatusOf(const std::string& reply);

// One reply of several received back to back.
struct CReply {
    std::string status;
    std::string body;
};
// The whole replies at the front of the bytes, in order.
std::vector<CReply> SplitReplies(std::string_view bytes);

}  // namespace zel_test

/*
 * Raw loopback sockets for tests. CRawConnection binds to a chosen source address before
 * connecting, so one process can appear as several peers. It collects the server's bytes until the
 * server goes silent, closes, or has sent a given number of whole HTTP replies. SplitReplies cuts
 * such bytes into status and body by Content-Length, and CSilentListener holds a listening socket
 * that nothing ever accepts from. Both receiving methods set the closed flag when recv reports end
 * or error, and Closed reports that flag.
 */
#include "tests/support/RawConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace zel_test {

CRawConnection::CRawConnection(const char* from, int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Value-initialisation leaves the port 0, so bind fixes only the source address and the kernel
    // picks a free source port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // A failed socket, bind or connect all end the same way: the descriptor is closed here,
    // because the destructor does not run for a constructor that throws.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        throw std::runtime_error("cannot connect");
    }
}

CRawConnection::~CRawConnection() {
    ::close(m_fd);
}

bool CRawConnection::Send(std::string_view bytes) {
    // A send counts as done only when every byte went in one call. MSG_NOSIGNAL turns a write to a
    // closed peer into a failed return instead of SIGPIPE.
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

std::string CRawConnection::Receive(std::chrono::milliseconds quiet) {
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        // The quiet period restarts after each chunk. With the default 2000 ms, a server that
        // trickles a byte every 1999 ms keeps the loop going indefinitely.
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) {
            return got;
        }
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        // Zero means the peer closed and negative means an error; both are recorded as closed.
        if (n <= 0) {
            m_closed = true;
            return got;
        }
        got.append(buf, static_cast<size_t>(n));
    }
}

std::string CRawConnection::ReceiveReplies(size_t count, std::chrono::milliseconds quiet) {
    std::string got;
    char buf[4096];
    // The whole buffer is split again after each chunk to count complete replies. The loop stops
    // once count are whole, and any extra bytes from the same chunk are returned as well.
    while (SplitReplies(got).size() < count) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) {
            break;
        }
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            m_closed = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::vector<CReply> SplitReplies(std::string_view bytes) {
    std::vector<CReply> replies;
    for (size_t pos = 0;;) {
        const size_t head_end = bytes.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) {
            return replies;
        }
        // The lower-cased copy serves only the Content-Length search; the status is taken from the
        // untouched head.
        std::string head(bytes.substr(pos, head_end - pos));
        for (auto& c : head) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        size_t length = 0;
        if (const size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
            // 17 is the length of "\r\ncontent-length:", and the leading CRLF keeps the status
            // line from matching. A head with no such line has an empty body, so a head alone
            // counts as a whole reply.
            length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
        }
        // A reply whose body has not fully arrived ends the split, so a partial reply is never
        // returned. For example, a head ending at 100 with length 50 needs at least 154 bytes.
        if (bytes.size() < head_end + 4 + length) {
            return replies;
        }
        replies.push_back(CReply{StatusOf(std::string(bytes.substr(pos, head_end - pos))),
                                 std::string(bytes.substr(head_end + 4, length))});
        pos = head_end + 4 + length;
    }
}

std::string StatusOf(const std::string& reply) {
    // For "HTTP/1.1 200 OK", characters 9 to 11 are "200"; any text shorter than 12 characters
    // gives an empty string.
    return reply.size() >= 12 ? reply.substr(9, 3) : "";
}

CSilentListener::CSilentListener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // Port 0 is bound and the kernel's choice is read back through getsockname. The backlog of 64
    // lets that many connections complete without an accept.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(m_fd, 64) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        throw std::runtime_error("cannot listen");
    }
    m_port = ntohs(addr.sin_port);
}

CSilentListener::~CSilentListener() {
    ::close(m_fd);
}

}  // namespace zel_test

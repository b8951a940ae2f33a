// A closed-loop load generator for the update service on loopback: N
// simulated clients, each on a keep-alive connection of its own, driven by
// one epoll thread. Prints one line of figures; asserts nothing.
//
//   bench_cluster_load sessions PORT CLIENTS SECONDS
//       each client runs sessions back to back: log-in, three remote calls
//       (RequestDownloadIniFile, RequestDownloadDataFile, OnUpdateDataComplete),
//       log-out; sessions a second, requests a second, p50/p99 of a session
//   bench_cluster_load static PORT CLIENTS SECONDS PATH
//       each client GETs PATH back to back; requests a second, p50/p99
//   bench_cluster_load download INSTANCE_PORT NGINX_PORT FILE_NAME RUNS
//       the release archive FILE_NAME downloaded by the client's own library
//       from an instance and through nginx (which serves it from the
//       published folder); MB/s of each
//
// Only what happens within SECONDS after a warm-up of 3 s is counted.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/sync/RemoteCall.h"
#include "client/sync/RemoteFunctions.h"
#include "wirely/QelFileTransmitter.h"
#include "wirely/QelNetClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------ the archive

class CFrame {
public:
    // The frame starts with a fixed four-byte header; each value after it is a one-byte tag
    // followed by its bytes in the machine's byte order: tag 1 takes 2 bytes, tags 2 and 3 take 4,
    // tag 4 takes 8, and tag 5 is a text whose 4-byte length comes before its bytes.
    CFrame() : m_bytes("QA\x01\x01", 4) {}
    CFrame& Int(int32_t v) { return Put(2, &v, 4); }
    CFrame& Short(int16_t v) { return Put(1, &v, 2); }
    CFrame& Dword(uint32_t v) { return Put(3, &v, 4); }
    CFrame& Double(double v) { return Put(4, &v, 8); }
    // A text carries any bytes, so a whole frame can be nested inside another as one value, as
    // Call does with its arguments.
    CFrame& Text(const std::string& s) {
        const uint32_t n = static_cast<uint32_t>(s.size());
        Put(5, &n, 4);
        m_bytes += s;
        return *this;
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    CFrame& Put(char tag, const void* p, size_t n) {
        m_bytes.push_back(tag);
        m_bytes.append(static_cast<const char*>(p), n);
        return *this;
    }
    std::string m_bytes;
};

// The values of a frame, each as its bytes (a text without its length).
std::vector<std::string> Values(const std::string& frame) {
    std::vector<std::string> out;
    size_t pos = 4;
    while (frame.size() >= 4 && pos < frame.size()) {
        const char tag = frame[pos++];
        size_t n = tag == 1 ? 2 : tag == 2 || tag == 3 ? 4 : tag == 4 ? 8 : 0;
        if (tag == 5) {
            if (pos + 4 > frame.size()) {
                break;
            }
            uint32_t len = 0;
            std::memcpy(&len, frame.data() + pos, 4);
            pos += 4;
            n = len;
        }
        if (n == 0 || pos + n > frame.size()) {
            break;
        }
        out.push_back(frame.substr(pos, n));
        pos += n;
    }
    return out;
}

// Reads up to four bytes in the machine's byte order. A shorter value leaves the upper bytes zero,
// and an empty one gives 0.
int32_t AsInt(const std::string& v) {
    int32_t x = 0;
    std::memcpy(&x, v.data(), std::min<size_t>(4, v.size()));
    return x;
}

// Builds the body of a remote call. Call(3, "X", args) gives, in order: Int 1, Int 3, the service
// name, "X_Callee", Int 1, Int 0, Int 0, and then the whole args frame, header included, as one
// text.
std::string Call(int id, const std::string& method, const CFrame& args) {
    return CFrame()
        .Int(1)
        .Int(id)
        .Text("UpdateDataService")
        .Text(method + "_Callee")
        .Int(1)
        .Int(0)
        .Int(0)
        .Text(args.Bytes())
        .Bytes();
}

// ------------------------------------------------------------ the clients

struct CClient {
    // Also passed to epoll as the client's serial, and closed and reopened by Connect.
    int fd = -1;
    // Position in a session: 0 is the log-in, 1 to 3 are the three calls, and 4 is the log-out.
    // Read advances it modulo 5.
    int step = 0;
    // The request being sent; sent counts how much of it the socket has taken so far.
    std::string out;
    size_t sent = 0;
    // Received bytes not yet parsed. Bytes left over after one answer stay here for the next Read.
    std::string in;
    // Taken from the log-in answer and sent with every later request of the session.
    std::string token;
    int next_id = 1;
    int serial = 0;
    uint64_t done = 0;  // sessions (or files) finished while counting
    // Set when a session starts (at its log-in) or, in static mode, when each request starts.
    // Latency is measured from this point.
    Clock::time_point started;
};

struct CResult {
    uint64_t done = 0;      // sessions, or requests
    uint64_t requests = 0;  // HTTP requests answered
    uint64_t errors = 0;
    // Counted once Run ends, over every client.
    uint64_t starved = 0;  // clients that finished nothing while counting
    std::vector<double> millis;
    double seconds = 0;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

class CLoad {
public:
    CLoad(int port, bool sessions, std::string path)
        : m_port(port), m_sessions(sessions), m_path(std::move(path)) {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    }
    ~CLoad() { ::close(m_epoll); }

    // The first 3 s are warm-up: work finishes then but is not counted. The loop stops at m_until
    // even with requests still in flight. seconds in the result is the requested window, not the
    // measured time.
    CResult Run(int clients, double seconds) {
        std::vector<CClient> all(static_cast<size_t>(clients));
        const auto start = Clock::now();
        // Counting() tests the window [m_from, m_until).
        m_from = start + std::chrono::seconds(3);
        m_until = m_from + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
        for (size_t i = 0; i < all.size(); ++i) {
            all[i].serial = static_cast<int>(i);
            Connect(all[i]);
        }
        // Up to 1024 events per wait. The 100 ms timeout lets the loop see m_until even when no
        // socket is ready.
        std::vector<epoll_event> events(1024);
        while (Clock::now() < m_until) {
            const int n =
                ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 100);
            for (int k = 0; k < n; ++k) {
                // data.u64 holds the client's serial, which is its index in all.
                CClient& c = all[events[k].data.u64];
                // A broken socket gets a new connection at once, so the number of clients stays
                // constant.
                if (events[k].events & (EPOLLERR | EPOLLHUP)) {
                    Fail(c);
                    continue;
                }
                // Writing before reading lets a request still pending from the nonblocking connect
                // go out before the answer is handled.
                if (events[k].events & EPOLLOUT) {
                    Write(c);
                }
                if (events[k].events & EPOLLIN) {
                    Read(c);
                }
            }
        }
        for (auto& c : all) {
            m_result.starved += c.done == 0 ? 1 : 0;
            if (c.fd >= 0) {
                ::close(c.fd);
            }
        }
        m_result.seconds = seconds;
        return m_result;
    }

private:
    bool Counting() const {
        const auto now = Clock::now();
        return now >= m_from && now < m_until;
    }

    // The connect is nonblocking and may still be in progress. Next tries to send at once; if the
    // socket is not ready, the level-triggered EPOLLOUT calls Write again later.
    void Connect(CClient& c) {
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(m_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u64 = static_cast<uint64_t>(c.serial);
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
        // A new connection always starts a new session at its log-in and drops any half-read
        // answer.
        c.step = 0;
        c.in.clear();
        Next(c);
    }

    // Errors count only inside the window. The client reconnects and starts its session over.
    void Fail(CClient& c) {
        if (Counting()) {
            ++m_result.errors;
        }
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        Connect(c);
    }

    std::string Post(const std::string& path, const std::string& body, const std::string& token) {
        std::string r = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        "Content-Type: application/x-qel-archive\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n";
        // The log-in passes an empty token and so sends no session header.
        if (!token.empty()) {
            r += "X-Qel-Session: " + token + "\r\n";
        }
        return r + "\r\n" + body;
    }

    // The request of the client's current step.
    void Next(CClient& c) {
        // Static mode repeats the same GET; there is no session state.
        if (!m_sessions) {
            c.out = "GET " + m_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        } else {
            switch (c.step) {
                case 0:
                    // The clock starts at the log-in, so a session's latency runs from log-in
                    // through log-out.
                    c.started = Clock::now();
                    c.out = Post("/qel/v1/login", CFrame().Int(1).Text("bench-host").Bytes(), "");
                    break;
                case 1:
                    c.out = Post("/qel/v1/call",
                                 Call(c.next_id++, "RequestDownloadIniFile",
                                      CFrame().Double(0.0).Dword(0).Text("")),
                                 c.token);
                    break;
                case 2:
                    c.out = Post("/qel/v1/call",
                                 Call(c.next_id++, "RequestDownloadDataFile",
                                      CFrame().Short(7).Double(0.0).Dword(0).Text("")),
                                 c.token);
                    break;
                case 3:
                    c.out =
                        Post("/qel/v1/call",
                             Call(c.next_id++, "OnUpdateDataComplete",
                                  CFrame().Text("bench-pc-" + std::to_string(c.serial)).Short(7)),
                             c.token);
                    break;
                // Step 4, the log-out, with an empty body.
                default:
                    c.out = Post("/qel/v1/logout", "", c.token);
                    break;
            }
        }
        if (!m_sessions) {
            c.started = Clock::now();
        }
        c.sent = 0;
        Write(c);
    }

    // Sends until the request is complete or the socket refuses. The rest goes out on a later
    // EPOLLOUT. When nothing is left to send, this does nothing.
    void Write(CClient& c) {
        while (c.sent < c.out.size()) {
            const ssize_t n =
                ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;  // EAGAIN (or an error the read side sees)
            }
            c.sent += static_cast<size_t>(n);
        }
    }

    void Read(CClient& c) {
        char buffer[65536];
        // Drains the socket until EAGAIN, because the answer may arrive in several pieces.
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n == 0) {
                if (c.in.empty()) {
                    // A kept-alive connection the server ended between two
                    // answers (after its quota of requests): a new one, as
                    // an HTTP client does; the session starts over.
                    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                    ::close(c.fd);
                    return Connect(c);
                }
                // The connection ended in the middle of an answer.
                return Fail(c);
            }
            if (n < 0) {
                if (errno == EAGAIN) {
                    break;
                }
                return Fail(c);
            }
            c.in.append(buffer, static_cast<size_t>(n));
        }
        const size_t head_end = c.in.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            return;
        }
        // Header names are lowercased so the searches below match any case.
        std::string head = c.in.substr(0, head_end);
        for (auto& ch : head) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        // The status sits after the nine characters "HTTP/1.1 ": "HTTP/1.1 200 OK" gives 200. A
        // head of 12 characters or fewer gives 0 and then fails.
        const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
        const size_t cl = head.find("content-length:");
        const size_t length =
            cl == std::string::npos ? 0 : std::strtoull(head.c_str() + cl + 15, nullptr, 10);
        // Only one answer is handled per call. The client has a single request outstanding, so no
        // second answer should be waiting.
        if (c.in.size() < head_end + 4 + length) {
            return;
        }
        const std::string body = c.in.substr(head_end + 4, length);
        c.in.erase(0, head_end + 4 + length);
        const bool closing = head.find("connection: close") != std::string::npos;
        // Answers are counted here before the status is checked, so failed answers count as
        // requests too.
        if (Counting()) {
            ++m_result.requests;
        }
        if (status != 200 && status != 206) {
            return Fail(c);
        }
        // The log-in answer must carry at least three values, with 1 in the second; the third is
        // the session token.
        if (m_sessions && c.step == 0) {
            const auto v = Values(body);
            if (v.size() < 3 || AsInt(v[1]) != 1) {
                return Fail(c);
            }
            c.token = v[2];
        } else if (m_sessions && c.step >= 1 && c.step <= 3) {
            const auto v = Values(body);
            if (v.size() < 3 || AsInt(v[2]) != 0) {
                return Fail(c);
            }
        }
        bool finished = !m_sessions;
        if (m_sessions) {
            // Passing from step 4 back to 0 completes a session. In static mode every answer
            // completes a request.
            c.step = (c.step + 1) % 5;
            finished = c.step == 0;
        }
        if (finished && Counting()) {
            ++m_result.done;
            ++c.done;
            m_result.millis.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - c.started).count());
        }
        // If the server closes the connection in the middle of a session, the reconnect throws
        // that session away; a session already complete was counted above.
        if (closing) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
            ::close(c.fd);
            Connect(c);  // the session starts over on a new connection
            return;
        }
        Next(c);
    }

    int m_port;
    bool m_sessions;
    std::string m_path;
    int m_epoll = -1;
    Clock::time_point m_from, m_until;
    CResult m_result;
};

// For each run, downloads the file once from each port, best[0] from the instance and best[1]
// through nginx, and keeps the highest rate per port. The first failure ends the whole command
// with 1.
int Download(int instance_port, int nginx_port, const std::string& file, int runs) {
    double best[2] = {0, 0};
    const int ports[2] = {instance_port, nginx_port};
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 2; ++k) {
            CQelNetClient client(nullptr, nullptr, CQelNetOptions{});
            std::string error;
            // A new log-in for each download, so every run pays for its own session setup.
            if (client.Login("http://127.0.0.1:" + std::to_string(ports[k]), 0,
                             CUserInfo{"bench-host"}, error) != 1) {
                std::fprintf(stderr, "log-in failed: %s\n", error.c_str());
                return 1;
            }
            auto session = client.GetSessionHandle();
            DWORD value = 0;
            std::string name;
            // Asks for the release file's value and name, which DownloadFile then uses.
            if (CallRemote(*session, 1, RequestDownloadUpdateFileDecl(&file, &value, &name)) != 1) {
                std::fprintf(stderr, "no such release file: %s\n", file.c_str());
                return 1;
            }
            const std::string target =
                (std::filesystem::temp_directory_path() / "zel-bench-download").string();
            CQelFileTransmitter transmitter(*session);
            const auto t0 = Clock::now();
            if (transmitter.DownloadFile(value, name, target) != 1) {
                std::fprintf(stderr, "download failed\n");
                return 1;
            }
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            // MB here means 10^6 bytes, taken from the size of the written file and divided by the
            // transfer time.
            const double mb = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
            best[k] = std::max(best[k], mb / s);
            std::filesystem::remove(target);
            client.Logout();
        }
    }
    std::printf("download %s: instance %.0f MB/s, nginx %.0f MB/s (best of %d)\n", file.c_str(),
                best[0], best[1], runs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Each client holds one socket, so the soft limit on open files is raised to the hard limit.
    // That lets CLIENTS go past the default soft limit.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const std::string mode = argc > 1 ? argv[1] : "";
    // The argument counts include the program name: download takes five arguments, static four
    // after the mode, and sessions three.
    if (mode == "download" && argc == 6) {
        return Download(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
    }
    if ((mode == "sessions" && argc == 5) || (mode == "static" && argc == 6)) {
        const int port = std::atoi(argv[2]);
        const int clients = std::atoi(argv[3]);
        const double seconds = std::atof(argv[4]);
        // In static mode argv[5] is the path of the GET; in sessions mode the path is unused.
        CLoad load(port, mode == "sessions", mode == "static" ? argv[5] : "");
        const CResult r = load.Run(clients, seconds);
        std::printf(
            "%s port %d, %d clients, %.0f s: %.0f %s/s, %.0f requests/s, p50 %.1f ms, p99 %.1f "
            "ms, %llu errors, %llu clients served nothing\n",
            mode.c_str(), port, clients, r.seconds, static_cast<double>(r.done) / r.seconds,
            mode == "sessions" ? "sessions" : "files", static_cast<double>(r.requests) / r.seconds,
            Percentile(r.millis, 0.5), Percentile(r.millis, 0.99),
            static_cast<unsigned long long>(r.errors), static_cast<unsigned long long>(r.starved));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: bench_cluster_load sessions PORT CLIENTS SECONDS\n"
                 "       bench_cluster_load static PORT CLIENTS SECONDS PATH\n"
                 "       bench_cluster_load download INSTANCE_PORT NGINX_PORT FILE RUNS\n");
    // Any other mode or argument count prints the usage and exits with 2.
    return 2;
}

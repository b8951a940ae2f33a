// What checking a signed release costs in the software upgrade: a 200 MB
// release (random, incompressible bytes) signed by a key of the run, served
// by zel-update-server on loopback, fetched by UpgradeSoftware with a
// stand-in Updater that only marks its start.
//  - the time from the command to the Updater's start (with the checks: the
//    manifest's signature, the SHA-256 of each archive as it arrives);
//  - the same remote calls and downloads with nothing checked;
//  - the checks alone on the same files (signature and every archive's
//    hash);
//  - the Updater's second check before it installs (its own time, after
//    its start).
// Each figure on loopback, then through a relay in this process that holds
// the server's bytes to a link rate (1 Gbit/s and 100 Mbit/s), as a user's
// line would; the machine's own network settings are left alone.
// Prints figures; asserts nothing.
//   bench_release_check [--mb 200] [--files 20] [--runs 3] [--links 1000,100]
//   (--links: link rates in Mbit/s, 0 for loopback alone)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/sync/BenchSupport.h"
#include "client/sync/LoginServer.h"
#include "client/sync/RemoteCall.h"
#include "client/sync/RemoteFunctions.h"
#include "client/sync/ServerProcedures.h"
#include "manifest/ReleaseCheck.h"
#include "plinth/core/MessageBox.h"
#include "tests/support/Files.h"
#include "tests/support/ReleaseSigning.h"
#include "updater/core/Installation.h"
#include "wirely/QelFileTransmitter.h"

using namespace bench_sync;

namespace {

// The procedure's remote calls and downloads alone, without any check: the
// time the upgrade would take if nothing were checked.
bool FetchUnchecked(const CServerEndpoint& endpoint, const fs::path& install) {
    CQelNetClient client(nullptr, nullptr);
    if (!LoginServer(client, endpoint)) {
        return false;
    }
    CUseCountObjHandle<CQelNetSession> session = client.GetSessionHandle();
    const CUpdateManifest manifest(CUpdateManifest::kClientUpdate, install.string());
    DWORD value = 0;
    std::string name;
    bool ok = CallRemote(*session, 1, RequestDownloadIniFileDecl(1.0, &value, &name)) != 0;
    ok = ok && CQelFileTransmitter(*session).DownloadFile(
                   value, name, manifest.GetDownloadedManifestPath(), 0, 1, nullptr, 0xFFFFFFFF);
    CUpdateFileList files;
    manifest.GetFilesToUpdate(files);
    for (const CUpdateFileInfo& entry : files) {
        const fs::path archive = manifest.GetUpdateDir() + entry.FileName + ".zip";
        fs::create_directories(archive.parent_path());
        ok = ok && CallRemote(*session, 1,
                              RequestDownloadUpdateFileDecl(&entry.FileName, &value, &name)) != 0;
        ok = ok && CQelFileTransmitter(*session).DownloadFile(value, name, archive.string(), 0, 1,
                                                              nullptr, 0xFFFFFFFF);
    }
    session.Release();
    client.Logout();
    return ok;
}

class CQuiet : public IMessagePresenter {
public:
    int Show(std::string_view text, std::string_view, MsgIcon, MsgButtons) override {
        std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
        return IDOK;
    }
};

// A relay on 127.0.0.1 in front of the server that passes what the client
// sends at once and what the server sends at a link's rate: all connections
// share the one link, each piece is let through when the link would have
// carried it.
class CLinkRelay {
public:
    CLinkRelay(int target_port, double megabits)
        : m_target(target_port), m_bytes_per_second(megabits * 1e6 / 8.0) {
        sockaddr_in addr = Loopback(0);
        socklen_t len = sizeof(addr);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(m_listen, 16) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen");
        }
        m_port = ntohs(addr.sin_port);
        m_accept = std::jthread([this] { Accept(); });
    }
    ~CLinkRelay() {
        m_stop = true;
        m_accept.join();
        ::close(m_listen);
    }
    CLinkRelay(const CLinkRelay&) = delete;
    CLinkRelay& operator=(const CLinkRelay&) = delete;
    int Port() const { return m_port; }

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        return addr;
    }
    static bool SendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    void Accept() {
        std::vector<std::jthread> relays;  // joined on the way out
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                relays.emplace_back([this, client] { Relay(client); });
            }
        }
    }
    // When the link has carried n more bytes after what it carries already.
    Clock::time_point Book(size_t n) {
        const std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        // A link left idle has only a short burst to catch up with, so that
        // the sleeps' lateness does not slow it below its rate.
        m_link_free = std::max(m_link_free, now - std::chrono::milliseconds(2)) +
                      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                          static_cast<double>(n) / m_bytes_per_second));
        return m_link_free;
    }
    void Relay(int client) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = Loopback(m_target);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            std::vector<char> buf(1 << 16);
            while (!m_stop) {
                pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(p, 2, 50) <= 0) {
                    continue;
                }
                if (p[0].revents != 0) {
                    const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
                    if (n <= 0 || !SendAll(server, buf.data(), static_cast<size_t>(n))) {
                        break;
                    }
                }
                if (p[1].revents != 0) {
                    const ssize_t n = ::recv(server, buf.data(), buf.size(), 0);
                    if (n <= 0) {
                        break;
                    }
                    std::this_thread::sleep_until(Book(static_cast<size_t>(n)));
                    if (!SendAll(client, buf.data(), static_cast<size_t>(n))) {
                        break;
                    }
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    int m_target;
    double m_bytes_per_second;
    int m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    Clock::time_point m_link_free{};
    std::jthread m_accept;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct CFigures {
    double unchecked = 0;      // the calls and downloads, nothing checked
    double checked = 0;        // the command to the Updater's start
    double checks = 0;         // the client's checks alone on the fetched files
    double updater_check = 0;  // the Updater's second check
};

// The median figures of `runs` upgrades from the endpoint into install.
std::optional<CFigures> Measure(const CServerEndpoint& endpoint, const fs::path& install,
                                int runs) {
    std::vector<double> unchecked_ms;
    std::vector<double> upgrade_ms;
    std::vector<double> check_ms;
    std::vector<double> updater_check_ms;
    for (int run = 0; run < runs; ++run) {
        std::error_code ec;
        fs::remove_all(install / "ZELClientUpdate", ec);
        const auto fetch = Clock::now();
        if (!FetchUnchecked(endpoint, install)) {
            std::fprintf(stderr, "the unchecked fetch failed\n");
            return std::nullopt;
        }
        unchecked_ms.push_back(Ms(Clock::now() - fetch));
        fs::remove_all(install / "ZELClientUpdate", ec);
        CQelNetClient client(nullptr, nullptr);
        CNoSyncProgress progress;
        const auto start = Clock::now();
        const int result =
            UpgradeSoftware(client, endpoint, install.string() + "/", ::getpid(), progress);
        upgrade_ms.push_back(Ms(Clock::now() - start));
        if (result != 1) {
            std::fprintf(stderr, "the upgrade failed\n");
            return std::nullopt;
        }
        // The client's checks alone, on the files it has just fetched.
        const CUpdateManifest manifest(CUpdateManifest::kClientUpdate, install.string());
        const auto checks = Clock::now();
        bool passed = CheckReleaseManifest(manifest, 1.0).Passed();
        CUpdateFileList list;
        manifest.GetFilesToUpdate(list);
        for (const CUpdateFileInfo& entry : list) {
            passed =
                passed && CheckReleaseArchive(manifest, entry.FileName,
                                              manifest.GetUpdateDir() + entry.FileName + ".zip")
                              .Passed();
        }
        check_ms.push_back(Ms(Clock::now() - checks));
        // The Updater's second check, as it runs it.
        CUpdateFileList again;
        const auto second = Clock::now();
        passed = passed && CheckDownloadedRelease(manifest, again).Passed();
        updater_check_ms.push_back(Ms(Clock::now() - second));
        if (!passed) {
            std::fprintf(stderr, "the checks did not pass\n");
            return std::nullopt;
        }
    }
    return CFigures{Median(unchecked_ms), Median(upgrade_ms), Median(check_ms),
                    Median(updater_check_ms)};
}

}  // namespace

int main(int argc, char** argv) {
    int mb = 200;
    int files = 20;
    int runs = 3;
    std::string links = "1000,100";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--mb") {
            mb = std::atoi(argv[i + 1]);
        } else if (arg == "--files") {
            files = std::atoi(argv[i + 1]);
        } else if (arg == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else if (arg == "--links") {
            links = argv[i + 1];
        }
    }
    CScratch scratch;
    CQuiet quiet;
    CScopedMessagePresenter presenter(&quiet);
    const fs::path stage = scratch.Root() / "stage";
    const fs::path root = scratch.Root() / "server";
    const fs::path install = scratch.Root() / "install";
    const uint64_t bytes =
        MakeFiles(stage, files, static_cast<size_t>(mb) * 1024 * 1024 / static_cast<size_t>(files));
    std::string out;
    if (zel_test::RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", root.string(),
                              "--bin", zel_test::BuildBin(), "--release", stage.string(), "1.1"},
                             &out) != 0) {
        std::fprintf(stderr, "%s", out.c_str());
        return 1;
    }
    const zel_test::CReleaseKey key(scratch.Root() / "keys", "publisher");
    key.Trust();
    zel_test::SignRelease(root / "release", key);
    zel_test::WriteFile(install / "ZELUpDate.ini", "[System]\nVersion=1.0\n");
    zel_test::WriteFile(install / "Updater",
                        "#!/bin/sh\n: > \"$(dirname \"$0\")/updater-started\"\n",
                        fs::perms::owner_all);
    zel_test::CServerProcess server(root.string());

    // Loopback first, then each link rate through the relay.
    std::printf("release: %d files, %.1f MB; median of %d runs\n", files,
                static_cast<double>(bytes) / 1e6, runs);
    std::printf("%-22s %12s %12s %9s\n", "path", "unchecked", "checked", "overhead");
    std::vector<double> rates = {0.0};
    std::stringstream list(links);
    for (std::string item; std::getline(list, item, ',');) {
        if (const double rate = std::atof(item.c_str()); rate > 0) {
            rates.push_back(rate);
        }
    }
    CFigures loopback;
    for (const double rate : rates) {
        std::optional<CLinkRelay> relay;
        if (rate > 0) {
            relay.emplace(server.Port(), rate);
        }
        const CServerEndpoint endpoint{
            "127.0.0.1", static_cast<uint16_t>(relay ? relay->Port() : server.Port())};
        const std::optional<CFigures> figures = Measure(endpoint, install, runs);
        if (!figures) {
            return 1;
        }
        char path[64];
        if (rate > 0) {
            std::snprintf(path, sizeof path, "link %.0f Mbit/s", rate);
        } else {
            std::snprintf(path, sizeof path, "loopback");
            loopback = *figures;
        }
        std::printf("%-22s %9.1f ms %9.1f ms %8.1f %%\n", path, figures->unchecked,
                    figures->checked,
                    100.0 * (figures->checked - figures->unchecked) / figures->unchecked);
        std::fflush(stdout);
    }
    std::printf("the checks alone, loopback (signature + every SHA-256): %.1f ms (%.0f MB/s)\n",
                loopback.checks, static_cast<double>(bytes) / 1e3 / loopback.checks);
    std::printf("the Updater's second check before installing:          %.1f ms\n",
                loopback.updater_check);
    return 0;
}

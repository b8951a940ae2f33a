// The library's server with the test methods, as a program of its own: the
// remote-call client built for Windows runs against it under Wine (Wine
// reaches the host's 127.0.0.1). It serves until it is sent SIGTERM or its
// lifetime has run out, so that a broken run leaves nothing behind for long.
//
//   wirely_test_server FOLDER [LIFETIME_SECONDS]
//
// FOLDER receives the files it offers (served.bin: 3 MiB + 17 bytes from
// std::mt19937 seeded 12345; 资料包.bin: a short text) and, once it listens,
// the file "port" with its port number. When FOLDER holds cert.pem and
// key.pem, a second server speaks TLS with them, on the port in "tls-port".
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/wirely/CallSupport.h"
#include "tests/wirely/TestMethods.h"
#include "wirely/QelServer.h"

namespace fs = std::filesystem;

namespace {

using wirely_test::AddTestMethods;
using wirely_test::RandomBytes;

void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The test methods, and the files of the folder to offer.
void Serve(CQelServer& server, const fs::path& folder) {
    AddTestMethods(server);
    server.AddMethod("S", "Offer_Callee", [](CQelCall& call) {
        std::string name;
        call.args >> &name;
        DWORD value = call.offer_file(name);
        call.out_args << &value;
    });
    server.SetFileResolver([folder](const std::string& name) {
        const fs::path path = folder / name;
        return name.find('/') == std::string::npos && fs::is_regular_file(path) ? path : fs::path();
    });
}

// Listens on a free port of 127.0.0.1 and writes it into the file.
bool Listen(CQelServer& server, const fs::path& portFile) {
    const int port = server.Bind("127.0.0.1", 0);
    if (port <= 0) {
        return false;
    }
    server.Start();
    fs::path part = portFile;
    part += ".part";
    Write(part, std::to_string(port) + "\n");
    fs::rename(part, portFile);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FOLDER [LIFETIME_SECONDS]\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const int lifetime = argc == 3 ? std::atoi(argv[2]) : 600;
    fs::create_directories(folder);
    Write(folder / "served.bin", RandomBytes(3 * 1024 * 1024 + 17));
    Write(folder / "资料包.bin", "中文名字的资料包");

    // SIGTERM and SIGINT are taken by sigtimedwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    CQelServer server;
    Serve(server, folder);
    CQelServer tls;
    const bool withTls = fs::exists(folder / "cert.pem") && fs::exists(folder / "key.pem");
    if (withTls) {
        std::string error;
        if (!tls.EnableTls((folder / "cert.pem").string(), (folder / "key.pem").string(), error)) {
            std::fprintf(stderr, "wirely_test_server: %s\n", error.c_str());
            return 1;
        }
        Serve(tls, folder);
    }
    // The plain port last: its file tells that everything listens.
    if ((withTls && !Listen(tls, folder / "tls-port")) || !Listen(server, folder / "port")) {
        std::fprintf(stderr, "wirely_test_server: cannot listen on 127.0.0.1\n");
        return 1;
    }

    const timespec limit{lifetime, 0};
    sigtimedwait(&stop, nullptr, &limit);
    server.Stop();
    tls.Stop();
    fs::remove(folder / "port");
    fs::remove(folder / "tls-port");
    return 0;
}

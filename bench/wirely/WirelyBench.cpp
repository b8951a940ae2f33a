// Speed of the remote-command library on loopback:
//  - round trip of one remote call (median and 99th percentile per call);
//  - a 200 MB download against `curl -o` of the same address, same run;
//  - 200 concurrent sessions making 10,000 calls in all against a
//    zel-update-server process, with the server's memory afterwards.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "client/sync/RemoteCall.h"
#include "client/sync/RemoteFunctions.h"
#include "tests/support/ServerProcess.h"
#include "wirely/QelFileTransmitter.h"
#include "wirely/QelProtocol.h"
#include "wirely/QelServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// mkdtemp replaces the six X's in tmpl's own buffer with a unique suffix and creates that folder,
// so the path is built from the rewritten buffer. Each benchmark removes its folder with
// remove_all when it ends.
fs::path MakeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "wirely-bench-XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Takes v by value, so sorting leaves the caller's samples in their order. The index is p·(n−1)
// truncated: with 3000 samples, p = 0.99 gives 2969.01, so element 2969 is used; p = 0.5 gives
// element 1499.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// The handler reads the arguments in the order the client's CRemoteParam list sends them: short,
// double, then the DWORD and the string by pointer. It writes back only the two pointer arguments
// and a result of 1.
void RoundTrip(benchmark::State& state) {
    CQelServer server;
    server.AddMethod(std::string(SERVICE_NAME), "Echo_Callee", [](CQelCall& call) {
        short s;
        double d;
        DWORD w;
        std::string t;
        call.args >> s >> d >> &w >> &t;
        call.out_args << &w << &t;
        call.result << 1;
    });
    // Port 0 lets the system choose a free port; the port Bind returns is the one the client logs
    // in to.
    int port = server.Bind("127.0.0.1", 0);
    server.Start();
    CQelNetClient client(nullptr, nullptr);
    std::string error;
    client.Login("127.0.0.1", static_cast<unsigned short>(port), CUserInfo{"bench"}, error);
    auto session = client.GetSessionHandle();
    std::vector<double> micros;
    for (auto _ : state) {
        DWORD w = 1;
        std::string t = "资料";
        // Only the CallRemote is timed, not the setup of w and t, so each sample is one call's
        // round trip in microseconds.
        auto start = Clock::now();
        int r = CallRemote(*session, 1,
                           {"Echo",
                            {CRemoteParam::Short(7), CRemoteParam::Double(46000.5),
                             CRemoteParam::Dword(&w), CRemoteParam::String(&t)},
                            true});
        micros.push_back(Seconds(Clock::now() - start) * 1e6);
        benchmark::DoNotOptimize(r);
    }
    // The percentiles are taken once, after the loop, over every call; with the fixed 3000
    // iterations that is 3000 samples.
    state.counters["median_us"] = Percentile(micros, 0.5);
    state.counters["p99_us"] = Percentile(micros, 0.99);
    std::printf("round trip: median %.0f us, p99 %.0f us over %zu calls\n", Percentile(micros, 0.5),
                Percentile(micros, 0.99), micros.size());
    client.Logout();
}
BENCHMARK(RoundTrip)->Iterations(3000)->Unit(benchmark::kMicrosecond);

void Download200MB(benchmark::State& state) {
    const fs::path dir = MakeTempDir();
    const fs::path source = dir / "big.bin";
    {
        std::ofstream out(source, std::ios::binary);
        // A 1 MiB block written 200 times gives 209,715,200 bytes. The rates below divide 200.0 by
        // seconds, so they are MiB per second.
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i * 131 + 7);
        }
        for (int i = 0; i < 200; ++i) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    CQelServer server;
    server.AddMethod(std::string(SERVICE_NAME), "Offer_Callee", [&](CQelCall& call) {
        DWORD v = 0;
        call.args >> &v;
        // offer_file yields a number that the client then uses both in the URL for curl and in
        // DownloadFile.
        v = call.offer_file("big.bin");
        call.out_args << &v;
    });
    // Only the name "big.bin" resolves to the file; any other name gets an empty path.
    server.SetFileResolver([&](const std::string& name) {
        return name == "big.bin" ? source : std::filesystem::path();
    });
    int port = server.Bind("127.0.0.1", 0);
    server.Start();
    CQelNetClient client(nullptr, nullptr);
    std::string error;
    client.Login("127.0.0.1", static_cast<unsigned short>(port), CUserInfo{"bench"}, error);
    auto session = client.GetSessionHandle();
    DWORD value = 0;
    // A single call before the loop obtains the offered number; every iteration of both downloads
    // reuses it.
    CallRemote(*session, 1, {"Offer", {CRemoteParam::Dword(&value)}, false});
    const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                            std::string(wirely::kFilePathPrefix) + std::to_string(value) +
                            "?name=big.bin";
    // curl sends the session token in the session header, so it fetches through the same session
    // as DownloadFile.
    const std::string curl_cmd = "curl -s -f -o '" + (dir / "curl.bin").string() + "' -H '" +
                                 std::string(wirely::kSessionHeader) + ": " + session->GetToken() +
                                 "' '" + url + "'";
    const double mb = 200.0;
    std::vector<double> ours;
    std::vector<double> theirs;
    // Each iteration times DownloadFile first, then curl, so the two alternate under similar load.
    // A rate is 200 / seconds: 0.5 s gives 400.
    for (auto _ : state) {
        auto start = Clock::now();
        CQelFileTransmitter transmitter(*session);
        int ok = transmitter.DownloadFile(value, "big.bin", (dir / "ours.bin").string());
        ours.push_back(mb / Seconds(Clock::now() - start));
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
        start = Clock::now();
        if (std::system(curl_cmd.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        theirs.push_back(mb / Seconds(Clock::now() - start));
    }
    // A ratio above 1 means DownloadFile was faster; for example, a median of 800 against 400
    // gives 2.00.
    if (!ours.empty() && !theirs.empty()) {
        double a = Percentile(ours, 0.5);
        double b = Percentile(theirs, 0.5);
        state.counters["ours_MBps"] = a;
        state.counters["curl_MBps"] = b;
        state.counters["ratio"] = a / b;
        std::printf("200 MB download: DownloadFile %.0f MB/s, curl -o %.0f MB/s, ratio %.2f\n", a,
                    b, a / b);
    }
    client.Logout();
    fs::remove_all(dir);
}
BENCHMARK(Download200MB)->Iterations(5)->Unit(benchmark::kMillisecond);

// zel-update-server as a child process, with its memory use.
struct CServerChild {
    zel_test::CServerProcess process;
    int port;
    // Members initialise in declaration order, so port reads Port() only after process has been
    // constructed.
    explicit CServerChild(const std::string& root) : process(root), port(process.Port()) {}
    // "VmRSS" or "VmHWM" of the server, in kB.
    long Memory(const std::string& key) const {
        std::ifstream in("/proc/" + std::to_string(process.Pid()) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(key + ":", 0) == 0) {
                return std::atol(line.c_str() + key.size() + 1);
            }
        }
        return -1;
    }
};

void ConcurrentSessions(benchmark::State& state) {
    const fs::path root = MakeTempDir();
    fs::create_directories(root / "release");
    // A release of version 3.1 with no files is enough for RequestDownloadIniFile calls, whose
    // returned name is checked below.
    std::ofstream(root / "release/ZELUpDate.ini") << "[System]\r\nVersion=3.1\r\nFileCount=0\r\n";
    std::unique_ptr<CServerChild> child;
    // If CServerProcess throws while starting the server, the benchmark is skipped instead of the
    // whole run ending.
    try {
        child = std::make_unique<CServerChild>(root.string());
    } catch (const std::exception&) {
        state.SkipWithError("zel-update-server did not start");
        return;
    }
    CServerChild& server = *child;
    constexpr int kSessions = 200;
    constexpr int kCalls = 10000;
    std::atomic<int> errors{0};
    std::atomic<int> done{0};
    // Resident memory before any session, for comparison with the figures after the calls.
    long idle_rss = server.Memory("VmRSS");
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        // Each of the 200 threads has its own client and makes kCalls / kSessions = 50 calls.
        for (int s = 0; s < kSessions; ++s) {
            threads.emplace_back([&, s] {
                CQelNetClient client(nullptr, nullptr);
                std::string error;
                try {
                    if (!client.Login("127.0.0.1", static_cast<unsigned short>(server.port),
                                      CUserInfo{"bench-" + std::to_string(s)}, error)) {
                        // A failed login counts all 50 of that thread's calls as errors, so
                        // answered plus errors still totals 10,000.
                        errors += kCalls / kSessions;
                        return;
                    }
                } catch (const CQelNetException&) {
                    errors += kCalls / kSessions;
                    return;
                }
                auto session = client.GetSessionHandle();
                ++ready;
                while (ready.load() < kSessions) {
                    std::this_thread::yield();  // all sessions open before the calls start
                }
                for (int i = 0; i < kCalls / kSessions; ++i) {
                    DWORD value = 0;
                    std::string name;
                    try {
                        int r =
                            CallRemote(*session, 1, RequestDownloadIniFileDecl(1.0, &value, &name));
                        (r == 1 && name == "ZELUpDate.ini") ? ++done : ++errors;
                    } catch (const CQelNetException&) {
                        ++errors;
                    }
                }
                client.Logout();
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    long rss = server.Memory("VmRSS");
    // VmHWM is the highest resident size the server reached over its lifetime, not just at this
    // moment.
    long peak = server.Memory("VmHWM");
    state.counters["calls"] = done.load();
    state.counters["errors"] = errors.load();
    state.counters["server_rss_kB"] = static_cast<double>(rss);
    state.counters["server_peak_kB"] = static_cast<double>(peak);
    std::printf(
        "%d sessions, %d calls: %d answered, %d errors; server memory idle %ld kB, after %ld "
        "kB, peak %ld kB\n",
        kSessions, kCalls, done.load(), errors.load(), idle_rss, rss, peak);
    fs::remove_all(root);
}
// One iteration only, since done and errors live outside the loop and would add up across
// iterations. UseRealTime because the work happens in other threads, leaving the main thread's CPU
// time near zero.
BENCHMARK(ConcurrentSessions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Defines main, which parses the benchmark library's flags and runs the benchmarks registered
// above.
BENCHMARK_MAIN();

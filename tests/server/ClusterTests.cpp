// The update service as a cluster (scripts/serve-cluster.sh): nginx on
// 127.0.0.1 in front of three zel-update-server instances sharing a token
// secret, records in a throwaway PostgreSQL. Simulated clients, at most 50
// at a time, each make a full material update and a software-upgrade check
// through nginx with the client's own network library, while one instance
// is killed with SIGKILL in the middle.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/sync/RemoteCall.h"
#include "client/sync/RemoteFunctions.h"
#include "tests/support/Files.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "wirely/QelFileTransmitter.h"
#include "wirely/QelNetClient.h"

namespace fs = std::filesystem;
using namespace zel_test;

namespace {

constexpr int kClients = 300;
constexpr int kAtOnce = 50;
constexpr int kKillAfter = 100;  // clients done when the instance is killed

// The cluster script as a child process, with what it printed about the
// processes it runs.
class CCluster {
public:
    CCluster(const fs::path& root, int instances) {
        const int port = FreePortRange(instances + 3);
        const std::string script = ZEL_SOURCE_DIR "/scripts/serve-cluster.sh";
        // One machine's clients all come from 127.0.0.1: nginx's limits per
        // address are set far beyond them.
        ::setenv("ZEL_LIMIT_RATE", "100000", 1);
        ::setenv("ZEL_LIMIT_BURST", "100000", 1);
        ::setenv("ZEL_LIMIT_CONNS", "10000", 1);
        int out = -1;
        m_pid = SpawnReading({"/bin/bash", script, root.string(), std::to_string(port),
                              std::to_string(instances), "--records"},
                             false, out);
        if (m_pid < 0) {
            throw std::runtime_error("cannot start " + script);
        }
        std::string line;
        char c;
        while (::read(out, &c, 1) == 1) {
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            m_output += line + "\n";
            std::smatch m;
            if (std::regex_search(line, m,
                                  std::regex("^instance: .*\\(pid ([0-9]+), log (.*)/instance"))) {
                m_instances.push_back(std::stoi(m[1]));
                m_folder = m[2];
            } else if (std::regex_search(line, m, std::regex("^records: +PostgreSQL (\\S+)"))) {
                m_records = m[1];
            } else if (std::regex_search(line, m, std::regex("^nginx: +(http://\\S+)"))) {
                m_url = m[1];
            } else if (line.starts_with("serving;")) {
                break;
            }
            line.clear();
        }
        ::close(out);
        if (m_url.empty()) {
            Stop();
            throw std::runtime_error("the cluster did not start:\n" + m_output);
        }
    }
    ~CCluster() { Stop(); }

    // SIGTERM, as Ctrl+C; the script's exit status.
    int Stop() {
        if (m_pid <= 0) {
            return -1;
        }
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& Url() const { return m_url; }
    const std::string& Records() const { return m_records; }
    const std::vector<pid_t>& Instances() const { return m_instances; }
    const std::string& Folder() const { return m_folder; }
    const std::string& Output() const { return m_output; }

private:
    // A first port with count free ports after it (nothing answers there).
    static int FreePortRange(int count) {
        for (int base = 20000 + (::getpid() % 200) * 50;; base += 50) {
            bool free = true;
            for (int p = base; p < base + count && free; ++p) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<uint16_t>(p));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                free = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
                ::close(fd);
            }
            if (free) {
                return base;
            }
        }
    }

    pid_t m_pid = -1;
    std::string m_url, m_records, m_folder, m_output;
    std::vector<pid_t> m_instances;
};

CQelNetOptions ClientOptions() {
    CQelNetOptions o;
    o.connect_timeout = std::chrono::milliseconds(10000);
    o.command_timeout = std::chrono::milliseconds(60000);
    return o;
}

// What one simulated client went through.
struct CClientRun {
    bool updated = false;     // log-in, package, download, completion
    bool completed = false;   // the completion call succeeded
    bool checked = false;     // log-in, manifest offered and downloaded
    bool files_equal = true;  // every file downloaded is the server's
    std::string package;      // the package's name, as handed out
    std::string failure;
};

class CLoad {
public:
    CLoad(std::string url, fs::path root, fs::path work)
        : m_url(std::move(url)), m_root(std::move(root)), m_work(std::move(work)) {}

    // A remote operation, counted while in flight.
    template <class F>
    bool Step(F&& f) {
        ++m_in_flight;
        bool ok = false;
        try {
            ok = f();
        } catch (...) {  // CQelNetException, or any other failure
            ok = false;
        }
        --m_in_flight;
        return ok;
    }

    // The completion call waits while the kill is being prepared: a SIGKILL
    // loses the rows an instance queued in the same instant (README), so the
    // instance is killed while no completion is on its way.
    void EnterCompletion() {
        std::unique_lock lock(m_gate_mutex);
        m_gate.wait(lock, [&] { return !m_gate_closed; });
        ++m_completing;
    }
    void LeaveCompletion() {
        std::lock_guard lock(m_gate_mutex);
        --m_completing;
        m_gate.notify_all();
    }
    // Closes the gate, waits until no completion is in flight and every
    // completion answered so far is in the database, kills, opens the gate.
    // The other steps of the clients go on meanwhile. The number of requests
    // in flight at the kill.
    int KillWithNoCompletionQueued(pid_t instance, const std::string& records) {
        std::unique_lock lock(m_gate_mutex);
        m_gate_closed = true;
        m_gate.wait(lock, [&] { return m_completing == 0; });
        const std::string answered = std::to_string(m_completions.load());
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (QueryPostgres(records, "SELECT count(*) FROM \"UpdateDataLog\"")[0][0] != answered &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int in_flight = m_in_flight.load();
        ::kill(instance, SIGKILL);
        m_gate_closed = false;
        m_gate.notify_all();
        return in_flight;
    }

    CClientRun Run(int i) {
        CClientRun run;
        const std::string id = "cluster-pc-" + std::to_string(i);
        const fs::path folder = m_work / std::to_string(i);
        fs::create_directories(folder);
        {
            CQelNetClient client(nullptr, nullptr, ClientOptions());
            std::string error;
            if (!Step([&] { return client.Login(m_url, 0, CUserInfo{id}, error) == 1; })) {
                run.failure = "log-in: " + error;
                return run;
            }
            auto session = client.GetSessionHandle();
            DWORD value = 0;
            std::string name;
            const bool offered = Step([&] {
                return CallRemote(*session, 1,
                                  RequestDownloadDataFileDecl(kMaterialUpdateCode, 0.0, &value,
                                                              &name)) == 1;
            });
            const fs::path package = folder / "package";
            const bool downloaded =
                offered && Step([&] {
                    CQelFileTransmitter transmitter(*session);
                    return transmitter.DownloadFile(value, name, package.string(), 1, 1, nullptr,
                                                    0xFFFFFFFF) == 1;
                });
            run.package = name;
            if (downloaded) {
                run.files_equal &= ReadFile(package) == Published(name, m_root / "cache" / name);
            }
            if (downloaded) {
                EnterCompletion();
                run.completed = Step([&] {
                    CallRemote(*session, 1, OnUpdateDataCompleteDecl(&id, kMaterialUpdateCode));
                    return true;
                });
                if (run.completed) {
                    ++m_completions;
                }
                LeaveCompletion();
            }
            run.updated = offered && downloaded && run.completed;
            if (!run.updated) {
                run.failure = "update: offered " + std::to_string(offered) + ", downloaded " +
                              std::to_string(downloaded);
            }
            client.Logout();
        }
        {
            CQelNetClient client(nullptr, nullptr, ClientOptions());
            std::string error;
            if (!Step([&] { return client.Login(m_url, 0, CUserInfo{id}, error) == 1; })) {
                run.failure += " upgrade log-in: " + error;
                return run;
            }
            auto session = client.GetSessionHandle();
            DWORD value = 0;
            std::string name;
            const fs::path manifest = folder / "ZELUpDate.ini";
            run.checked =
                Step([&] {
                    return CallRemote(*session, 1,
                                      RequestDownloadIniFileDecl(1.0, &value, &name)) == 1;
                }) &&
                Step([&] {
                    CQelFileTransmitter transmitter(*session);
                    return transmitter.DownloadFile(value, name, manifest.string()) == 1;
                });
            if (run.checked) {
                run.files_equal &=
                    ReadFile(manifest) == Published(name, m_root / "release" / "ZELUpDate.ini");
            } else {
                run.failure += " upgrade check failed";
            }
            client.Logout();
        }
        fs::remove_all(folder);
        return run;
    }

private:
    // The bytes of a file the service hands out: a published one under its
    // content name, else the server's own copy.
    std::string Published(const std::string& name, const fs::path& otherwise) {
        std::lock_guard lock(m_files_mutex);
        auto it = m_files.find(name);
        if (it == m_files.end()) {
            const fs::path published = m_root / "published" / name;
            it = m_files.emplace(name, ReadFile(fs::exists(published) ? published : otherwise))
                     .first;
        }
        return it->second;
    }

    std::string m_url;
    fs::path m_root;
    fs::path m_work;
    std::atomic<int> m_in_flight{0};
    std::mutex m_gate_mutex;
    std::condition_variable m_gate;
    bool m_gate_closed = false;
    int m_completing = 0;
    std::atomic<int> m_completions{0};
    std::mutex m_files_mutex;
    std::map<std::string, std::string> m_files;
};

TEST(Cluster, ScriptCommandLine) {
    const CTempFolder temp("zel-cluster-line");
    const std::string root = temp.Root().string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "usage: scripts/serve-cluster.sh ROOT PORT N"},
        {{root, "4000", "2", "-h"}, 0, "Runs the update service as a cluster"},
        {{}, 2, "ROOT, PORT and N are needed"},
        {{root, "4000"}, 2, "ROOT, PORT and N are needed"},
        {{root + "/none", "4000", "2"}, 2, "is not a folder"},
        {{root, "x", "2"}, 2, "PORT must be a port number, not x"},
        {{root, "4000", "0"}, 2, "from 1 to 64, not 0"},
        {{root, "4000", "64", "--bogus"}, 2, "unknown option --bogus"},
        {{root, "4000", "65"}, 2, "from 1 to 64, not 65"},
        {{root, "4000", "2", "--keep"}, 2, "option --keep needs a folder"},
        {{root, "65500", "40"}, 2, "ports past 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"bash", ZEL_SOURCE_DIR "/scripts/serve-cluster.sh"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(RunCommand(args, &out), c.status);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        // A wrong line starts nothing and leaves nothing in the folder.
        EXPECT_TRUE(fs::is_empty(temp.Root()));
    }
}

TEST(Cluster, ThreeInstancesBehindNginxLoseNothingWhenOneIsKilled) {
    const CTempFolder temp("zel-cluster-test");
    const fs::path root = temp.Root() / "root";
    WriteFile(temp.Root() / "files/ZELClient", "client program v3.1");
    std::string out;
    ASSERT_EQ(
        RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", root.string(), "--release",
                    (temp.Root() / "files").string(), "3.1", "--bin", BuildBin()},
                   &out),
        0)
        << out;

    CCluster cluster(root, 3);
    ASSERT_EQ(cluster.Instances().size(), 3u) << cluster.Output();
    ASSERT_FALSE(cluster.Records().empty()) << cluster.Output();
    CLoad load(cluster.Url(), root, temp.Root() / "clients");

    // One client first, so that the package exists before the crowd comes.
    const CClientRun first = load.Run(0);
    ASSERT_TRUE(first.updated && first.checked) << first.failure;

    std::vector<CClientRun> runs(kClients);
    runs[0] = first;
    std::atomic<int> next{1};
    std::atomic<int> done{1};
    std::vector<std::thread> workers;
    for (int w = 0; w < kAtOnce; ++w) {
        workers.emplace_back([&] {
            for (int i = next++; i < kClients; i = next++) {
                runs[i] = load.Run(i);
                ++done;
            }
        });
    }
    while (done.load() < kKillAfter) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int in_flight_at_kill =
        load.KillWithNoCompletionQueued(cluster.Instances()[1], cluster.Records());
    for (auto& w : workers) {
        w.join();
    }

    // Only a client whose request was in flight on the killed instance may
    // have noticed anything.
    int failed = 0;
    std::string failures;
    for (int i = 0; i < kClients; ++i) {
        EXPECT_TRUE(runs[i].files_equal) << "client " << i;
        if (!runs[i].updated || !runs[i].checked) {
            ++failed;
            failures += std::to_string(i) + ": " + runs[i].failure + "\n";
        }
    }
    EXPECT_LE(failed, in_flight_at_kill) << failures;
    std::cout << "requests in flight at the kill: " << in_flight_at_kill
              << ", clients that noticed: " << failed << "\n";
    EXPECT_LT(failed, kClients / 10) << failures;

    // Every completion once in PostgreSQL (at most once for one whose call
    // failed), and no other row. The rows come a moment after the replies.
    std::map<std::string, int> recorded;
    auto read_records = [&] {
        recorded.clear();
        for (const auto& row :
             QueryPostgres(cluster.Records(),
                           "SELECT \"ComputerID\", count(*), min(\"Code\") FROM \"UpdateDataLog\" "
                           "GROUP BY \"ComputerID\"")) {
            recorded[row[0]] = std::stoi(row[1]);
            EXPECT_EQ(row[2], "7") << row[0];
        }
    };
    auto all_there = [&] {
        read_records();
        for (int i = 0; i < kClients; ++i) {
            if (runs[i].completed && recorded.count("cluster-pc-" + std::to_string(i)) == 0) {
                return false;
            }
        }
        return true;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!all_there() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < kClients; ++i) {
        const std::string id = "cluster-pc-" + std::to_string(i);
        const int rows = recorded.count(id) ? recorded[id] : 0;
        if (runs[i].completed) {
            EXPECT_EQ(rows, 1) << id;
        } else {
            EXPECT_LE(rows, 1) << id;
        }
        recorded.erase(id);
    }
    EXPECT_TRUE(recorded.empty()) << recorded.size() << " rows of no client";

    // The published files are nginx's own: a request without a session (an
    // instance would answer 401) with a range is answered from the folder,
    // with an ETag; a name of the same form that is not there is not found;
    // a name of any other form goes to an instance.
    ASSERT_TRUE(std::regex_match(first.package, std::regex("pkg/[0-9a-f]{64}\\.pkg")))
        << first.package;
    const std::string whole = ReadFile(root / "published" / first.package);
    struct Case {
        std::string name;
        std::string status;
        std::string body;
    } cases[] = {
        {first.package, "206", whole.substr(0, 10)},
        {"pkg/" + std::string(64, '0') + ".pkg", "404", ""},
        {"rel/" + std::string(64, 'f') + ".zip.minisig", "404", ""},
        {"rel/" + std::string(64, 'a') + ".ini", "404", ""},
        // Anything else is an instance's, which wants a session.
        {"pkg/" + std::string(63, '0') + ".pkg", "401", ""},
        {"pkg/" + std::string(65, '0') + ".pkg", "401", ""},
        {"pkg/" + std::string(64, 'A') + ".pkg", "401", ""},
        {"pkg/" + std::string(64, '0') + ".exe", "401", ""},
        {"pkg/" + std::string(64, '0') + ".pkg.sig", "401", ""},
        {"src/" + std::string(64, '0') + ".pkg", "401", ""},
        {"pkg/../" + std::string(61, '0') + ".pkg", "401", ""},
    };
    for (const Case& c : cases) {
        std::string escaped = c.name;
        escaped.replace(escaped.find('/'), 1, "%2F");
        const std::string url = cluster.Url() + "/qel/v1/file/1?name=" + escaped;
        const fs::path got = temp.Root() / "range";
        std::string status;
        RunShell("curl -s -D '" + (temp.Root() / "head").string() + "' -o '" + got.string() +
                     "' -r 0-9 -w '%{http_code}' '" + url + "'",
                 &status);
        EXPECT_EQ(status, c.status) << c.name;
        if (c.status == "206") {
            EXPECT_EQ(ReadFile(got), c.body);
            EXPECT_NE(ReadFile(temp.Root() / "head").find("ETag: \""), std::string::npos);
        }
    }

    // Ctrl+C (SIGTERM) stops it all and leaves nothing behind.
    ASSERT_EQ(cluster.Stop(), 0) << cluster.Output();
    EXPECT_FALSE(fs::exists(cluster.Folder())) << "the script's folder is left behind";
    for (pid_t pid : cluster.Instances()) {
        EXPECT_NE(::kill(pid, 0), 0) << "instance " << pid << " still runs";
    }
}

}  // namespace

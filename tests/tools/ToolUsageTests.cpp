// Every operator's tool run as a real process the way an operator tries it:
// --help prints the usage and ends well, a wrong command line is refused with
// the reason and the usage, and the server says why it cannot listen and what
// its root lacks.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ContentDatabase.h"
#include "tests/support/Files.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

// Declared so that every posix_spawn call below hands the children this test's own environment,
// BUILD_BIN included.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A status of -1 means the program could not be started or did not exit normally, for example when
// a signal ended it, so a crash never passes a check for 0, 1 or 2.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

using zel_test::ReadFile;

// Gives an empty string when BUILD_BIN is unset; every tool path is built from it, so SetUp
// refuses to run any test without it.
std::string Bin() {
    const char* bin = std::getenv("BUILD_BIN");
    return bin ? bin : "";
}

class ToolUsage : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder, and every path a test uses lies below dir.
    void SetUp() override {
        ASSERT_FALSE(Bin().empty());
        // The folder is made only after the BUILD_BIN check passes, and TearDown removes it by
        // resetting the optional.
        m_temp.emplace("zel-usage");
        // Opened to others so that the user nobody can pass through it to reach the program copy
        // that Run places here.
        dir = m_temp->Root().string();
        ::chmod(dir.c_str(), 0755);
    }
    void TearDown() override { m_temp.reset(); }

    // Runs the program with the arguments, stdout and stderr apart; with
    // as_nobody, as the user nobody when the test runs as root.
    Result Run(const std::string& program, const std::vector<std::string>& args,
               bool as_nobody = false) {
        // With setpriv in front, the tool becomes one of setpriv's arguments, and setpriv switches
        // the user before it starts the tool.
        std::vector<std::string> argv;
        std::string path = program;
        // Only a root run switches users; otherwise as_nobody changes nothing and the tool runs as
        // the current user.
        if (as_nobody && geteuid() == 0) {
            argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            // A copy the user nobody can reach, wherever the build lies.
            path = dir + "/." + fs::path(program).filename().string();
            // A copy left by an earlier call in the same test is reused. The leading dot in its
            // name keeps it apart from the files the test makes.
            fs::copy_file(program, path, fs::copy_options::skip_existing);
        }
        argv.push_back(path);
        argv.insert(argv.end(), args.begin(), args.end());
        // The pointers point into argv's strings, so argv must outlive the spawn; exec needs the
        // trailing null.
        std::vector<char*> raw;
        for (std::string& a : argv) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        // Output goes to files rather than pipes, so the child can write any amount without
        // blocking while this process waits for it in waitpid.
        const std::string out = dir + "/.out";
        const std::string err = dir + "/.err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These opens happen in the child before exec and truncate whatever an earlier Run left in
        // the files.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        Result result;
        // The p variant searches PATH, which "setpriv" needs; a tool path holding a slash is used
        // as it stands.
        if (posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The child has exited by now, so both files hold all it wrote.
        result.out = ReadFile(out);
        result.err = ReadFile(err);
        // Removed so that the directory counts in the release tests see only what the test itself
        // made.
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    std::optional<zel_test::CTempFolder> m_temp;
    std::string dir;
};

// The programs and the first line of their usage.
struct Tool {
    // The word expected after "usage: " in the usage line and before ": " at the start of an error
    // message.
    std::string name;
    std::string path;
};

// The five command-line tools come from BUILD_BIN. The Updater is added only when ZEL_UPDATER_BIN
// is defined at compile time, and its path comes from that macro.
std::vector<Tool> Tools() {
    std::vector<Tool> tools = {{"zel-store", Bin() + "/zel-store"},
                               {"zel-pack", Bin() + "/zel-pack"},
                               {"zel-release", Bin() + "/zel-release"},
                               {"zel-update-server", Bin() + "/zel-update-server"},
                               {"zel-upgrade", Bin() + "/zel-upgrade"}};
#ifdef ZEL_UPDATER_BIN
    tools.push_back({"Updater", ZEL_UPDATER_BIN});
#endif
    return tools;
}

// Both spellings of help must give status 0, a usage line on stdout and nothing at all on stderr.
TEST_F(ToolUsage, HelpPrintsTheUsageAndEndsWell) {
    for (const Tool& tool : Tools()) {
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(tool.name + " " + help);
            Result r = Run(tool.path, {help});
            EXPECT_EQ(r.status, 0);
            // rfind from position 0 can match only at the start, so this is a prefix test. The
            // trailing space stops one tool name from matching a longer one.
            EXPECT_EQ(r.out.rfind("usage: " + tool.name + " ", 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

// A refused command line must end with status 2, which sets it apart from the status 1 that later
// tests expect for failures at run time.
TEST_F(ToolUsage, WrongArgumentsAreRefusedWithTheReasonAndTheUsage) {
    struct Case {
        std::string tool;
        std::vector<std::string> args;
        std::string reason;
    };
    // Each reason is matched as a substring, so some cases give only the part of the message that
    // matters, such as "--since must be a date like".
    const Case cases[] = {
        {"zel-store", {}, "no command given"},
        {"zel-store", {"--bogus", "categories"}, "unknown option --bogus"},
        {"zel-store", {"frobnicate"}, "unknown command frobnicate"},
        {"zel-store", {"list"}, "list takes one argument"},
        {"zel-store", {"categories", "extra"}, "categories takes no argument"},
        {"zel-store", {"--db"}, "option --db needs a value"},
        {"zel-store", {"categories", "--db"}, "option --db needs a value"},
        {"zel-store", {"--db", "--full", "search", "x"}, "option --db needs a value"},
        {"zel-store", {"--db=a", "categories", "--db=b"}, "option --db is given more than once"},
        {"zel-store", {"list", "--unsigned", "c"}, "option --unsigned goes with import"},
        {"zel-store", {"search", "--full", "--limit=-1", "k"}, "option --limit needs a number"},
        {"zel-store", {"search", "--limit", "5", "k"}, "option --limit goes with search --full"},
        {"zel-store",
         {"search", "--full", "--limit=1000001", "k"},
         "option --limit needs a number from 0 to 1000000"},
        {"zel-store", {"update", "--min-speed", "1/0"}, "option --min-speed needs BYTES/SECONDS"},
        {"zel-pack", {}, "--content, --since and --out are required"},
        {"zel-pack", {"--content"}, "option --content needs a value"},
        {"zel-pack",
         {"--content", "c.db", "--since", "--out", "x.pkg"},
         "option --since needs a value"},
        {"zel-pack",
         {"--content=c.db", "--since=2024-01-01", "--out=p", "--out=q"},
         "option --out is given more than once"},
        {"zel-pack",
         {"--content=c.db", "--since=2024/01/31 08:00", "--out=p"},
         "--since must be a date like"},
        {"zel-pack", {"--content", "c.db", "stray"}, "unexpected argument stray"},
        {"zel-pack", {"--bogus", "x"}, "unknown option --bogus"},
        {"zel-pack",
         {"--content", "c.db", "--since", "yesterday", "--out", "p"},
         "--since must be a date"},
        {"zel-release", {}, "--files, --version and --out are required"},
        {"zel-release", {"--files"}, "option --files needs a value"},
        {"zel-release", {"--bogus", "x"}, "unknown option --bogus"},
        {"zel-release",
         {"--files", "f", "--version", "--out", "o"},
         "option --version needs a value"},
        {"zel-release",
         {"--files=f", "--version=1", "--out=o", "--version=2"},
         "option --version is given more than once"},
        {"zel-release",
         {"--files=f", "--version=1.10", "--out=o"},
         "read as the decimal number 1.1"},
        {"zel-release", {"--files=f", "--version", "-1", "--out=o"}, "is negative"},
        {"zel-release", {"--files=f", "--version", "0", "--out=o"}, "a number above 0"},
        {"zel-release", {"--files=f", "--version", "1e2", "--out=o"}, "is not a decimal number"},
        {"zel-release",
         {"--files=f", "--version=1234567890.123456", "--out=o"},
         "more digits than a version keeps (15 at most)"},
        {"zel-release",
         {"keygen", "--out-pub=p", "--out-sec=s", "--files=f"},
         "does not go with keygen"},
        {"zel-release", {"--files", "f", "--version", "1"}, "--files, --version and --out"},
        {"zel-update-server", {}, "option --root is required"},
        {"zel-update-server", {"--root"}, "option --root needs a value"},
        // A missing value swallows no other option.
        {"zel-update-server", {"--root", "--port", "0"}, "option --root needs a value"},
        {"zel-update-server", {"--root", "/tmp", "--port", "65536"}, "--port needs 0..65535"},
        {"zel-update-server", {"--root", "/tmp", "--port", "80x"}, "--port needs 0..65535"},
        {"zel-update-server", {"--root", "/tmp", "--port", "-1"}, "--port needs 0..65535, not -1"},
        {"zel-update-server", {"--root=/tmp", "--port=65536"}, "--port needs 0..65535, not 65536"},
        {"zel-update-server", {"--root", "/tmp", "--threads", "1"}, "--threads needs 2..4096"},
        {"zel-update-server",
         {"--root", "/tmp", "--session-life", "604801"},
         "--session-life needs 60..604800 seconds"},
        {"zel-update-server", {"--bogus"}, "unknown option --bogus"},
        {"zel-update-server",
         {"--root", "/tmp", "--port", "1", "--port", "2"},
         "option --port is given more than once"},
        {"zel-update-server",
         {"--root", "/tmp", "--no-site=yes"},
         "option --no-site takes no value"},
        // The same port twice, a site port without a site, and no cache.
        {"zel-update-server",
         {"--root", "/tmp", "--port", "5555", "--site-port", "5555"},
         "--port and --site-port both name port 5555"},
        {"zel-update-server",
         {"--root", "/tmp", "--site-port", "5556", "--no-site"},
         "--no-site serves no web site"},
        {"zel-update-server", {"--root", "/tmp", "--cache-max-mb", "0"}, "cannot be turned off"},
        {"zel-update-server",
         {"--root", "/tmp", "--cache-max-mb", "x"},
         "option --cache-max-mb needs 1..1073741824"},
        {"zel-update-server",
         {"--root", "/tmp", "--tls-cert", "c.pem"},
         "--tls-cert and --tls-key go together"},
        {"zel-release",
         {"--files", "f", "--version", "1", "--out", "o", "--announce-key", "k.pub"},
         "--announce-key needs --sign-key"},
        {"zel-upgrade", {}, "--install DIR is needed"},
        {"zel-upgrade", {"--install"}, "option --install needs a value"},
        {"zel-upgrade", {"--bogus"}, "unknown option --bogus"},
        {"zel-upgrade", {"--install", "--check"}, "option --install needs a value"},
        {"zel-upgrade", {"--check", "--check", "--install=/tmp"}, "option --check is given more"},
        {"zel-upgrade", {"--check=yes", "--install=/tmp"}, "option --check takes no value"},
        {"zel-upgrade",
         {"--install", "/tmp", "--server", "http://x"},
         "--server needs HOST, HOST:PORT or https://HOST[:PORT]"},
        {"Updater", {"-x", "-0000004242"}, "no -u among the arguments"},
        {"Updater", {"-u"}, "-u needs the client's process id"},
        {"Updater", {"-u", "-abc"}, "-u needs the client's process id"},
    };
    for (const Case& c : cases) {
        // The whole command line, shown by SCOPED_TRACE when an expectation fails, so a failing
        // case can be found among many.
        std::string line = c.tool;
        for (const std::string& a : c.args) {
            line += " " + a;
        }
        SCOPED_TRACE(line);
        std::string path;
        // Finds the tool's path by its name. An Updater case finds none when the Updater is not
        // built and is then skipped below.
        for (const Tool& tool : Tools()) {
            if (tool.name == c.tool) {
                path = tool.path;
            }
        }
        if (path.empty()) {
            continue;  // the Updater is built with the graphical programs only
        }
        Result r = Run(path, c.args);
        // Nothing may reach stdout; stderr must start with the tool's name and hold both the
        // reason and the usage line.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.tool + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: " + c.tool + " "), std::string::npos) << r.err;
    }
}

#ifdef ZEL_UPDATER_BIN
// Without arguments the Updater ends with status 0 and says nothing, unlike the tools, which
// refuse with status 2.
TEST_F(ToolUsage, UpdaterWithoutArgumentsEndsSilently) {
    Result r = Run(ZEL_UPDATER_BIN, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}
#endif

TEST_F(ToolUsage, ServerSaysWhyItCannotListen) {
    // A root the server (and the user nobody) can use.
    const std::string root = dir + "/root";
    fs::create_directories(root);
    ::chmod(root.c_str(), 0777);
    const std::string server = Bin() + "/zel-update-server";

    // Another program listens on the port.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    // Bound with a zeroed port, so the system picks a free one; getsockname reads it back. The
    // socket keeps listening while the server tries the same port.
    ASSERT_GE(other, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // ntohs turns the port from network byte order into the number the server is given.
    const std::string port = std::to_string(ntohs(addr.sin_port));
    Result r = Run(server, {"--root", root, "--port", port});
    ::close(other);
    // A failure to listen is a run-time failure, status 1, not a command-line refusal.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot listen on 127.0.0.1:" + port + ": Address already in use"),
              std::string::npos)
        << r.err;

    // A privileged port, for a user without the privilege (where the system
    // has privileged ports at all: some containers let anyone bind port 1).
    int unprivileged_from = 1024;
    // The kernel's lowest unprivileged port. If it is 1 or less, port 1 needs no privilege and
    // this check is skipped.
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> unprivileged_from;
    if (unprivileged_from > 1) {
        // A root of its own: the server writes what it publishes there.
        const std::string own_root = dir + "/nobody-root";
        fs::create_directories(own_root);
        ::chmod(own_root.c_str(), 0777);
        // as_nobody drops root, so binding port 1 must fail with a permission error.
        r = Run(server, {"--root", own_root, "--port", "1"}, true);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot listen on 127.0.0.1:1: Permission denied"), std::string::npos)
            << r.err;
    }

    // An address that is not this machine's.
    r = Run(server, {"--root", root, "--port", "0", "--bind", "192.0.2.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot listen on 192.0.2.1:0: Cannot assign requested address"),
              std::string::npos)
        << r.err;
}

// stdout goes to a pipe so that the test can read the first line while the server still runs;
// stderr goes to a file that is read after the server has ended.
TEST_F(ToolUsage, ServerOnAnEmptyRootStartsAndSaysWhatIsMissing) {
    const std::string root = dir + "/empty-root";
    fs::create_directories(root);
    const std::string server = Bin() + "/zel-update-server";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string err = dir + "/server.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes stdout. The read end is closed there, so only
    // this process reads from the pipe.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {server, "--root", root, "--port", "0"};
    std::vector<char*> raw;
    for (std::string& a : args) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn without PATH search, since the server is named by its full path. Port 0 lets the
    // system choose a free port.
    ASSERT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string first;
    char c;
    // Reads one byte at a time up to the first newline or end of file, and does not read past the
    // listening line.
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        first.push_back(c);
    }
    ::close(out[0]);
    EXPECT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The server must treat SIGTERM as an orderly stop and exit with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Read only after waitpid, so the file holds everything the server wrote while starting up.
    const std::string said = ReadFile(err);
    EXPECT_NE(said.find(root + "/content.db is missing: material updates fail"), std::string::npos)
        << said;
    EXPECT_NE(said.find(root + "/release/ZELUpDate.ini is missing: there is no release to offer"),
              std::string::npos)
        << said;
}

// Output that cannot be written is a failure, said on stderr.
TEST_F(ToolUsage, OutputThatCannotBeWrittenFails) {
    const std::string content = dir + "/content.db";
    // The test goes on only when the helper returns an empty string. The second argument adds no
    // rows, so the database is empty.
    ASSERT_EQ(zel_test::MakeContentDatabase(content, ""), "");
    const std::string files = dir + "/files";
    fs::create_directories(files);
    std::ofstream(files + "/a.txt") << "a";
    struct Case {
        std::string tool;
        std::vector<std::string> args;
    } cases[] = {
        {"zel-store", {"--help"}},
        {"zel-pack", {"--content", content, "--since", "2024-01-01", "--out", dir + "/p.pkg"}},
        {"zel-release", {"--files", files, "--version", "2", "--out", dir + "/release"}},
        {"zel-release", {"-h"}},
        {"zel-upgrade", {"--help"}},
    };
    for (const Case& c : cases) {
        // Every case has at least one argument, so front() is always valid.
        SCOPED_TRACE(c.tool + " " + c.args.front());
        // Each argument is wrapped in single quotes for the shell, so a path with spaces stays one
        // word; a value containing a single quote would break the command.
        std::string command = Bin() + "/" + c.tool;
        for (const std::string& a : c.args) {
            command += " '" + a + "'";
        }
        std::string err;
        // The redirections work from left to right: stderr first joins the captured stream, then
        // stdout alone goes to /dev/full, where every write fails. The capture therefore holds
        // only stderr.
        const int status = zel_test::RunShell(command + " 2>&1 >/dev/full", &err);
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(c.tool + ": cannot write the output"), std::string::npos) << err;
    }
}

// zel-pack packs nothing when a row cannot go into a package, and names it.
TEST_F(ToolUsage, PackRefusesRowsThatCannotGoIntoAPackage) {
    const std::string content = dir + "/content.db";
    const std::string out = dir + "/p.pkg";
    const std::string category = "INSERT INTO FS_NewsClass VALUES ('c','类','0',0);";
    // The id and the date are put in raw, so callers pass quoted literals, NULL or a bare number;
    // only the title is quoted here.
    auto article = [](const std::string& id, const std::string& date, const std::string& title) {
        return "INSERT INTO FS_News (NewsID, ClassID, AddDate, Title, Content) VALUES (" + id +
               ",'c'," + date + ",'" + title + "','x');";
    };
    // Dated after the --since value below, so it would be packed. The "a NewsID twice" case reuses
    // its id "ok".
    const std::string good = article("'ok'", "'2025-01-01 00:00:00'", "好");
    // ASCII only, so its 100 characters are also 100 bytes; 100 is the largest title length that
    // is accepted.
    const std::string title100(100, 'T');
    struct Case {
        const char* what;
        std::string sql;
        const char* says;  // empty: packed
    } cases[] = {
        {"slashes in the date", article("'a1'", "'2027/05/01 10:00'", "t"),
         "NewsID \"a1\" has the AddDate \"2027/05/01 10:00\", which is not a date"},
        {"no such month", article("'a2'", "'2027-13-45 00:00:00'", "t"), "NewsID \"a2\""},
        {"a day without its time", article("'a3'", "'2027-05-01'", "t"), "NewsID \"a3\""},
        {"a number", article("'a4'", "20270501", "t"), "the AddDate \"20270501\""},
        {"an old date of another form is named too", article("'a5'", "'1999/01/01'", "t"),
         "NewsID \"a5\""},
        {"a title of 100 characters", article("'t1'", "'2025-01-02 00:00:00'", title100), ""},
        {"a title of 101 characters", article("'t2'", "'2025-01-02 00:00:00'", title100 + "T"),
         "NewsID \"t2\" has a title of 101 characters; a title has at most 100"},
        {"a NewsID twice", article("'ok'", "'2025-01-02 00:00:00'", "t"),
         "the NewsID \"ok\" is given to 2 articles"},
        {"no NewsID", article("NULL", "'2025-01-02 00:00:00'", "t"), "an article has no NewsID"},
        {"a category twice", "INSERT INTO FS_NewsClass VALUES ('c','又','0',0);",
         "the ClassID \"c\" is given to 2 categories"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds a fresh database holding the category, the good row and the case's own
        // SQL.
        ASSERT_EQ(zel_test::MakeContentDatabase(content, category + good + c.sql), "");
        fs::remove(out);
        Result r = Run(Bin() + "/zel-pack",
                       {"--content", content, "--since", "2024-12-31 00:00:00", "--out", out});
        // An empty says string marks a case that must pack without error.
        if (*c.says == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was packed"), std::string::npos) << r.err;
        // out was removed before the run, so any file here would have been written by a failed
        // pack.
        EXPECT_FALSE(fs::exists(out));
    }
}

// zel-release's output folder: an earlier release there is replaced whole,
// anything else is refused and left alone; --run must name a file of it.
TEST_F(ToolUsage, ReleaseReplacesAnEarlierReleaseWholeAndNothingElse) {
    const std::string files = dir + "/files";
    fs::create_directories(files + "/bin");
    std::ofstream(files + "/bin/app") << "app";
    std::ofstream(files + "/readme.txt") << "hi";
    const std::string out = dir + "/out";
    const std::string release = Bin() + "/zel-release";
    // The first release still holds readme.txt; the second run must drop its archive.
    Result r = Run(release, {"--files", files, "--version", "1", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // An archive of a file that the next release no longer has.
    fs::remove(files + "/readme.txt");
    r = Run(release, {"--files", files, "--version", "1.1", "--out", out, "--run", "bin/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        names.insert(fs::relative(e.path(), out).string());
    }
    // Only the ini, the bin folder and bin/app.zip remain, so readme.txt.zip from the earlier
    // release was removed with the rest of it.
    EXPECT_EQ(names, (std::set<std::string>{"ZELUpDate.ini", "bin", "bin/app.zip"}));
    // Giving --run bin/app must put FileIsRun0=1 in the written ZELUpDate.ini.
    EXPECT_NE(ReadFile(out + "/ZELUpDate.ini").find("FileIsRun0=1"), std::string::npos);
    // Nothing is left beside the output folder either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    // The most digits a version keeps.
    r = Run(release, {"--files", files, "--version", "12345.6789012345", "--out", out});
    EXPECT_EQ(r.status, 0) << r.err;
    // --run is a path relative to the files folder: bin/app exists there, app alone does not.
    r = Run(release, {"--files", files, "--version", "1.2", "--out", out, "--run", "app"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--run app names no file of the release"), std::string::npos) << r.err;

    // A folder holding anything but a release is refused and left as it was.
    const std::string other = dir + "/other";
    fs::create_directories(other);
    std::ofstream(other + "/notes.txt") << "mine";
    // A ZELUpDate.ini alone does not make a release: notes.txt beside it gets the folder refused,
    // and both entries must still be there afterwards.
    std::ofstream(other + "/ZELUpDate.ini") << "[System]";
    r = Run(release, {"--files", files, "--version", "1.2", "--out", other});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds something other than a release (notes.txt)"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 2);
    EXPECT_EQ(ReadFile(other + "/notes.txt"), "mine");

    // An earlier release inside the files folder is never packed.
    fs::rename(out, files + "/old-release");
    r = Run(release, {"--files", files, "--version", "1.2", "--out", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "release 1.2: 1 files in " + out + "\n");
    EXPECT_NE(r.err.find("old-release holds a release of its own and is left out"),
              std::string::npos)
        << r.err;
}

// Each step runs twice, so the second run also shows that the first one left nothing behind that
// could be packed.
TEST_F(ToolUsage, ReleaseNeverPacksItsOwnOutput) {
    const std::string files = dir + "/files";
    fs::create_directories(files);
    std::ofstream(files + "/readme.txt") << "hi";
    const std::string release = Bin() + "/zel-release";
    // Into the files folder itself: refused, nothing written.
    for (int run = 0; run < 2; ++run) {
        Result r = Run(release, {"--files", files, "--version", "1.0", "--out", files});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is the files folder itself"), std::string::npos) << r.err;
    }
    // Only readme.txt remains, so the refused runs wrote nothing into the files folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(files), fs::directory_iterator()), 1);
    // Into a folder below it, twice: the output is left out of the input.
    for (int run = 0; run < 2; ++run) {
        Result r =
            Run(release, {"--files", files, "--version", "1.0", "--out", files + "/release"});
        EXPECT_EQ(r.status, 0) << r.err;
        // One file each time: on the second run, the release written by the first run below files
        // is not counted as input.
        EXPECT_EQ(r.out, "release 1.0: 1 files in " + files + "/release\n");
    }
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(files)) {
        names.insert(fs::relative(e.path(), files).string());
    }
    // The output holds an archive of readme.txt only, and no archive of the release's own files.
    EXPECT_EQ(names, (std::set<std::string>{"readme.txt", "release", "release/ZELUpDate.ini",
                                            "release/readme.txt.zip"}));
}

}  // namespace

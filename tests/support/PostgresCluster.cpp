/*
 * A throwaway PostgreSQL server is run for tests through a shell script in the source tree. The
 * constructor makes a temporary folder, picks a free loopback port and starts the server, taking
 * its connection URL from the last line the script prints. The destructor removes the cluster and
 * the folder. Stop and Start may be called in between to bring the server down and up again on the
 * same folder and port. Query and QueryPostgres run one SQL text through libpq and return every
 * cell as text.
 */
#include "tests/support/PostgresCluster.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tests/support/ServerProcess.h"

namespace zel_test {

namespace {

std::string Script() {
    return std::string(ZEL_SOURCE_DIR) + "/server/deploy/throwaway-postgres.sh";
}

// A port of 127.0.0.1 nobody listens on right now.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 in the address, so bind lets the system choose one and getsockname reads it
    // back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    // Port 0 here means bind or getsockname failed.
    if (port == 0) {
        throw std::runtime_error("no free port");
    }
    return port;
}

}  // namespace

CPostgresCluster::CPostgresCluster() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zel-pg-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the made folder's name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for PostgreSQL");
    }
    // The server may run as another user, who must reach its folder inside.
    ::chmod(tmpl.c_str(), 0711);
    m_folder = tmpl;
    m_port = FreePort();
    Start();
}

CPostgresCluster::~CPostgresCluster() {
    // Results and removal errors are ignored here, so the destructor does not throw.
    RunCommand({Script(), "remove", m_folder + "/pg"});
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
}

void CPostgresCluster::Start() {
    std::string out;
    if (RunCommand({Script(), "start", m_folder + "/pg", std::to_string(m_port)}, &out) != 0) {
        throw std::runtime_error("PostgreSQL did not start: " + out);
    }
    // Trailing newlines are dropped first so that rfind finds the break before the last line; with
    // no newline, rfind gives npos, npos + 1 is 0, and the whole output is taken.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    m_url = out.substr(out.rfind('\n') + 1);
}

void CPostgresCluster::Stop() {
    std::string out;
    if (RunCommand({Script(), "stop", m_folder + "/pg"}, &out) != 0) {
        throw std::runtime_error("PostgreSQL did not stop: " + out);
    }
}

std::vector<std::vector<std::string>> CPostgresCluster::Query(const std::string& sql) const {
    return QueryPostgres(m_url, sql);
}

std::vector<std::vector<std::string>> QueryPostgres(const std::string& url,
                                                    const std::string& sql) {
    // The deleters close the connection and the result on every path, including each throw.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error(PQerrorMessage(conn.get()));
    }
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    // COMMAND_OK covers statements that return no rows; they yield an empty vector.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        throw std::runtime_error(PQresultErrorMessage(result.get()));
    }
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            // SQL NULL becomes "<null>" so it differs from an empty string.
            row.emplace_back(PQgetisnull(result.get(), r, c) ? "<null>"
                                                             : PQgetvalue(result.get(), r, c));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace zel_test

#pragma once
// A throwaway PostgreSQL server for one test program, made and run by
// server/deploy/throwaway-postgres.sh in a temporary folder of its own on a
// free port of 127.0.0.1 (as the user "postgres" when the test runs as
// root), removed at the end.

#include <string>
#include <vector>

namespace zel_test {

class CPostgresCluster {
public:
    // Makes and starts the server; throws std::runtime_error when it fails.
    CPostgresCluster();
    ~CPostgresCluster();
    CPostgresCluster(const CPostgresCluster&) = delete;
    CPostgresCluster& operator=(const CPostgresCluster&) = delete;

    // The connection URI, postgresql://zel@127.0.0.1:PORT/postgres.
    const std::string& Url() const { return m_url; }
    // Stops the server (open sessions end) and starts it again on the same
    // port with the same data; both throw when they fail.
    void Stop();
    void Start();

    // The rows of a query, each a list of texts (an SQL null as "<null>");
    // throws with the server's message when the query fails.
    std::vector<std::vector<std::string>> Query(const std::string& sql) const;

private:
    std::string m_folder;
    int m_port = 0;
    std::string m_url;
};

// The rows of a query on the server of a connection URI, as Query.
std::vector<std::vector<std::string>> QueryPostgres(const std::string& url, const std::string& sql);

}  // namespace zel_test

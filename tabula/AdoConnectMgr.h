#pragma once
// The main database: where it lives and the one connection the program uses.

#include <memory>
#include <string>

#include "tabula/AdoConnection.h"

class CDatabaseOption {
public:
    // The companion file is handed over by the program but not used by this
    // table layer; the database path is the SQLite file.
    CDatabaseOption(std::string companion_path, std::string database_path)
        : m_companionPath(std::move(companion_path)), m_databasePath(std::move(database_path)) {}
    const std::string& GetCompanionPath() const { return m_companionPath; }
    const std::string& GetDatabasePath() const { return m_databasePath; }
    void SetPaths(std::string companion_path, std::string database_path) {
        m_companionPath = std::move(companion_path);
        m_databasePath = std::move(database_path);
    }

private:
    std::string m_companionPath;
    std::string m_databasePath;
};

class CAdoConnectMgr;

// Gives the open connection while it lives.
class CAdoConnectionHandle {
public:
    explicit CAdoConnectionHandle(CAdoConnection* connection) : m_conn(connection) {}
    CAdoConnection* GetConnection() const { return m_conn; }
    CAdoConnection* operator->() const { return m_conn; }
    explicit operator bool() const { return m_conn != nullptr && m_conn->IsOpen(); }

private:
    CAdoConnection* m_conn;
};

class CAdoConnectMgr {
public:
    // The pool sizes and the owner stay in the signature the callers use;
    // unused: this layer keeps one connection.
    CAdoConnectMgr(int min_connections, int max_connections, void* owner);
    CAdoConnectMgr(const CAdoConnectMgr&) = delete;
    CAdoConnectMgr& operator=(const CAdoConnectMgr&) = delete;
    ~CAdoConnectMgr();

    // Opens the database file of the option, for reading only when the flags
    // hold kConnectReadOnly. Non-zero once it is open; on failure
    // GetLastOpenError tells why.
    static constexpr int kConnectReadOnly = 1;
    int ConnectDatabase(const CDatabaseOption& option, int flags);
    void DisConnect();
    bool IsConnected() const { return m_conn.IsOpen(); }
    DbOpenError GetLastOpenError() const { return m_conn.GetOpenError(); }
    const std::string& GetLastOpenErrorText() const { return m_conn.GetOpenErrorText(); }

    CAdoConnectionHandle GetAdoConnectionHandle() { return CAdoConnectionHandle(&m_conn); }

private:
    CAdoConnection m_conn;
};

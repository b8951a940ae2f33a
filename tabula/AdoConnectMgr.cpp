/*
 * Opens the option's database path on one connection, read-only when flags carry kConnectReadOnly,
 * and closes it on destruction.
 */
#include "tabula/AdoConnectMgr.h"

CAdoConnectMgr::CAdoConnectMgr(int /*min_connections*/, int /*max_connections*/, void* /*owner*/) {}

CAdoConnectMgr::~CAdoConnectMgr() {
    DisConnect();
}

int CAdoConnectMgr::ConnectDatabase(const CDatabaseOption& option, int flags) {
    return m_conn.Open(option.GetDatabasePath(), (flags & kConnectReadOnly) != 0);
}

void CAdoConnectMgr::DisConnect() {
    m_conn.Close();
}

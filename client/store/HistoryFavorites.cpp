// The user's browse history and favourites in the store.

#include "client/store/MaterialStore.h"

// Binds the operator to a pooled connection through QueryTable and reads every history row,
// ordered by ID.
int CMaterialStore::QueryHistory(CDbRecordSet& set) {
    CTableOperatorNewsHistory op;
    return QueryTable(op, "SELECT * FROM NewsHistory ORDER BY ID", set);
}

int CMaterialStore::QueryFavorites(CDbRecordSet& set) {
    CTableOperatorNewsHouse op;
    // Favourites come back ordered by HouseDate rather than by ID.
    return QueryTable(op, "SELECT * FROM NewsHouse ORDER BY HouseDate", set);
}

namespace {
// Shared by the four edit methods below: a fresh Operator is attached to a connection from the
// manager, and its Add or Delete result is returned unchanged.
template <class Operator, class Record>
int EditRow(CAdoConnectMgr& mgr, const Record& record, bool add) {
    Operator op;
    // The handle is held until Add or Delete returns.
    CAdoConnectionHandle handle = mgr.GetAdoConnectionHandle();
    op.SetConnection(handle.GetConnection());
    // The flag picks Add when true and Delete when false.
    return add ? op.Add(record) : op.Delete(record);
}
}  // namespace

int CMaterialStore::AddHistory(const CTableRecordNewsHistory& record) {
    return EditRow<CTableOperatorNewsHistory>(*m_connectMgr, record, true);
}

int CMaterialStore::DeleteHistory(const CTableRecordNewsHistory& record) {
    return EditRow<CTableOperatorNewsHistory>(*m_connectMgr, record, false);
}

int CMaterialStore::AddFavorite(const CTableRecordNewsHouse& record) {
    return EditRow<CTableOperatorNewsHouse>(*m_connectMgr, record, true);
}

int CMaterialStore::DeleteFavorite(const CTableRecordNewsHouse& record) {
    return EditRow<CTableOperatorNewsHouse>(*m_connectMgr, record, false);
}

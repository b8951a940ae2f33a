#pragma once
// Statements on a connection: queries into record sets, and table operators.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tabula/AdoConnection.h"
#include "tabula/DbRecordSet.h"
#include "tabula/TableStruct.h"

class CBaseTableRecord;

class CDbOperator {
public:
    explicit CDbOperator(CAdoConnection* connection = nullptr) : m_conn(connection) {}

    void SetConnection(CAdoConnection* connection) { m_conn = connection; }
    CAdoConnection* GetConnection() const { return m_conn; }

    // Runs the statement and replaces the set's contents by one record per
    // row, in statement order: with a template record, records of its class
    // (columns matched to fields by name; columns without a field ignored);
    // without, records holding exactly the selected columns. Values travel as
    // parameters. Non-zero on success; on failure the set is left empty.
    int Query(std::string_view sql, CDbRecordSet& set, const CBaseTableRecord* tmpl,
              const std::vector<CDbValue>& params = {});
    // Runs the statement and hands its rows to `each` in sets of at most
    // `batch_size` records (built as Query builds them), so that a large result
    // never sits in memory whole. `each` returns false to stop. Non-zero when
    // every row was read and every call returned true.
    int QueryInBatches(std::string_view sql, const CBaseTableRecord* tmpl, size_t batch_size,
                       const std::function<bool(CDbRecordSet&)>& each,
                       const std::vector<CDbValue>& params = {});
    // Runs a statement without results. Non-zero on success.
    int Execute(std::string_view sql, const std::vector<CDbValue>& params = {});

private:
    CAdoConnection* m_conn;
};

class CBaseTableOperator {
public:
    CBaseTableOperator() = default;
    CBaseTableOperator(const CBaseTableOperator&) = delete;
    CBaseTableOperator& operator=(const CBaseTableOperator&) = delete;
    virtual ~CBaseTableOperator();

    // The table's structure and a template record of its record class.
    void Init(CBaseTableStruct* table, CBaseTableRecord* tmpl);
    CDbOperator& GetDbOperator() { return m_dbOperator; }
    void SetConnection(CAdoConnection* connection) { m_dbOperator.SetConnection(connection); }
    CBaseTableRecord* GetTemplateRecord() const { return m_template; }
    CBaseTableStruct* GetTableStruct() const { return m_table; }

    // Inserts the record as a new row. Fails when the key is already stored or
    // a bounded text is longer than its field allows.
    int Add(const CBaseTableRecord& record);
    // Removes the row whose key equals the record's key. Succeeds when the
    // statement runs, whether or not a row matched.
    int Delete(const CBaseTableRecord& record);
    // Creates the table; fails harmlessly when it exists.
    int CreateTable();
    int DeleteTable();

    // Additions between Begin and End form one transaction.
    int BeginBatchAdd();
    int BatchAdd(const CBaseTableRecord& record);
    int EndBatchAdd();
    int CancelBatchAdd();

private:
    std::string InsertSql();
    int BindRecord(sqlite3_stmt* stmt, const CBaseTableRecord& record);

    CBaseTableStruct* m_table = nullptr;
    CBaseTableRecord* m_template = nullptr;
    CDbOperator m_dbOperator;
    std::string m_insertSql;
    bool m_inBatch = false;
};

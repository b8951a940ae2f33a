/*
 * Runs SQL over a CAdoConnection and maps table structures onto SQLite tables. CDbOperator
 * prepares each statement through the connection's cache after TranslateAccessSql, binds CDbValue
 * parameters and steps it; Query gathers all rows at once while QueryInBatches hands them on in
 * groups, filling either copies of a template record matched by column name or generic column
 * records. CBaseTableOperator, once Init names a table structure and template, builds CREATE
 * TABLE, INSERT and DELETE statements from the structure's field list, and keeps inserts between
 * BeginBatchAdd and EndBatchAdd or CancelBatchAdd inside one savepoint.
 */
#include "tabula/DbOperator.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

#include "tabula/DbRecord.h"

namespace {
// Wraps an identifier in double quotes and doubles any quote inside it, so a"b becomes "a""b" and
// a name cannot end the identifier early.
std::string Quote(std::string_view identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

// A NULL column gives an empty view; the view points into SQLite's buffer and is valid only until
// the next step or column call.
std::string_view ColumnText(sqlite3_stmt* stmt, int col) {
    const unsigned char* text = sqlite3_column_text(stmt, col);
    int size = sqlite3_column_bytes(stmt, col);
    return text ? std::string_view(reinterpret_cast<const char*>(text), size) : std::string_view();
}

// A date column holds the text "YYYY-MM-DD HH:MM:SS" (the table layer writes
// nothing else); a number there is no date (20270501 would read as a day
// thousands of years ahead).
void StoreDate(sqlite3_stmt* stmt, int col, CDatetimeData& data) {
    // Text that does not parse and any non-text value are marked Invalid, NULL is marked Null;
    // either way the stored value is 0.0.
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_TEXT:
            if (auto date = COleDateTime::Parse(ColumnText(stmt, col))) {
                data.SetValue(*date);
            } else {
                data.SetMissing(CDatetimeData::Status::Invalid);
            }
            return;
        case SQLITE_NULL:
            data.SetMissing(CDatetimeData::Status::Null);
            return;
        default:
            data.SetMissing(CDatetimeData::Status::Invalid);
    }
}

void StoreColumn(sqlite3_stmt* stmt, int col, CBaseDbData& data) {
    // The static casts rely on each datum class reporting its own type; the string classes report
    // VARCHAR and read LONGVARCHAR columns the same way.
    switch (data.GetType()) {
        case MYDB_VARCHAR:
        case MYDB_LONGVARCHAR:
            static_cast<CStrData&>(data).SetValue(ColumnText(stmt, col));
            break;
        case MYDB_INTEGER:
            // A NULL integer column reads as 0, since sqlite3_column_int gives 0 for NULL.
            static_cast<CIntData&>(data).SetValue(sqlite3_column_int(stmt, col));
            break;
        case MYDB_SMALLINT:
            // Values outside the 16-bit range are cut down by the cast.
            static_cast<CShortData&>(data).SetValue(
                static_cast<int16_t>(sqlite3_column_int(stmt, col)));
            break;
        case MYDB_DATE:
            StoreDate(stmt, col, static_cast<CDatetimeData&>(data));
            break;
    }
}

// The datum class for a column of a query without a template record, from
// the column's declared type, else from the value's storage class.
std::unique_ptr<CBaseDbData> MakeColumnData(sqlite3_stmt* stmt, int col) {
    // The declared type is upper-cased so "datetime" and "DATETIME" are treated alike.
    const char* decl = sqlite3_column_decltype(stmt, col);
    std::string type = decl ? decl : "";
    for (char& c : type) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (type == "DATETIME") {
        return std::make_unique<CDatetimeData>();
    }
    // SMALLINT is tested before the general INT substring test, which it would otherwise meet.
    if (type == "SMALLINT") {
        return std::make_unique<CShortData>();
    }
    // Expression columns have no declared type, so the storage class of this row's value decides;
    // REAL and other values end up as text.
    if (type.find("INT") != std::string::npos ||
        (type.empty() && sqlite3_column_type(stmt, col) == SQLITE_INTEGER)) {
        return std::make_unique<CIntData>();
    }
    return std::make_unique<CStrData>();
}

// Builds one column of the CREATE TABLE statement from a field description.
std::string ColumnType(const CDbField& field) {
    std::string name = Quote(field.GetName());
    switch (field.GetType()) {
        case MYDB_SMALLINT:
            return name + " SMALLINT";
        case MYDB_INTEGER:
            return name + " INTEGER";
        case MYDB_DATE:
            return name + " DATETIME";
        case MYDB_VARCHAR:
            // The bound is in characters, as the store files have always counted it.
            return name + " VARCHAR(" + std::to_string(field.GetSize()) + ") CHECK (length(" +
                   name + ") <= " + std::to_string(field.GetSize()) + ")";
        case MYDB_LONGVARCHAR:
            return name + " TEXT";
    }
    return name;
}
}  // namespace

int CDbOperator::Query(std::string_view sql, CDbRecordSet& set, const CBaseTableRecord* tmpl,
                       const std::vector<CDbValue>& params) {
    // The set is emptied first and filled only on success, so a failed query leaves it empty.
    set.Clear();
    CDbRecordSet rows;
    // With SIZE_MAX the whole result comes as one batch, and the final call below happens even for
    // zero rows.
    int ok = QueryInBatches(
        sql, tmpl, SIZE_MAX,
        [&](CDbRecordSet& batch) {
            rows = std::move(batch);
            return true;
        },
        params);
    if (ok) {
        set = std::move(rows);
    }
    return ok;
}

int CDbOperator::QueryInBatches(std::string_view sql, const CBaseTableRecord* tmpl,
                                size_t batch_size, const std::function<bool(CDbRecordSet&)>& each,
                                const std::vector<CDbValue>& params) {
    // A batch size of 0 is refused because no batch could ever be handed on.
    if (!m_conn || !m_conn->IsOpen() || batch_size == 0) {
        return 0;
    }
    CDbStatement stmt = m_conn->Prepare(TranslateAccessSql(sql));
    if (!stmt || !CAdoConnection::Bind(stmt.get(), params)) {
        return 0;
    }
    sqlite3_stmt* s = stmt.get();
    const int columns = sqlite3_column_count(s);
    // Map result columns to the template's datum positions once.
    std::vector<int> slot(static_cast<size_t>(columns), -1);
    if (tmpl) {
        for (int c = 0; c < columns; ++c) {
            const char* name = sqlite3_column_name(s, c);
            for (size_t i = 0; i < tmpl->GetDataCount(); ++i) {
                if (name && tmpl->GetNameAt(i) == name) {
                    slot[static_cast<size_t>(c)] = static_cast<int>(i);
                    break;
                }
            }
        }
    }
    CDbRecordSet batch;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (tmpl) {
            // Each row gets a fresh record made from the template and initialised before its
            // matched columns are stored; a failure stops the query with 0.
            std::unique_ptr<CBaseTableRecord> record(
                static_cast<CBaseTableRecord*>(tmpl->CreateRecord()));
            if (!record || !record->Init()) {
                return 0;
            }
            for (int c = 0; c < columns; ++c) {
                if (int i = slot[static_cast<size_t>(c)]; i >= 0) {
                    StoreColumn(s, c, *record->GetDataAt(static_cast<size_t>(i)));
                }
            }
            batch.m_records.push_back(std::move(record));
        } else {
            // Without a template each row becomes a generic record with one datum per result
            // column, typed by MakeColumnData.
            auto record = std::make_unique<CColumnRecord>();
            for (int c = 0; c < columns; ++c) {
                auto data = MakeColumnData(s, c);
                StoreColumn(s, c, *data);
                const char* name = sqlite3_column_name(s, c);
                record->AddColumn(name ? name : "", std::move(data));
            }
            batch.m_records.push_back(std::move(record));
        }
        // A full batch is handed on and cleared; a callback returning false ends the query with 0.
        // With a batch size of 100 and 250 rows the callback sees 100, 100 and 50 rows.
        if (batch.GetCount() >= batch_size) {
            if (!each(batch)) {
                return 0;
            }
            batch.Clear();
        }
    }
    // Anything other than DONE, an error or an interrupt, fails the whole query even after batches
    // were handed on.
    if (rc != SQLITE_DONE) {
        return 0;
    }
    // A final empty batch is handed on only for SIZE_MAX, so 200 rows in batches of 100 give
    // exactly two calls.
    if (!batch.IsEmpty() || batch_size == SIZE_MAX) {
        return each(batch) ? 1 : 0;
    }
    return 1;
}

int CDbOperator::Execute(std::string_view sql, const std::vector<CDbValue>& params) {
    if (!m_conn || !m_conn->IsOpen()) {
        return 0;
    }
    CDbStatement stmt = m_conn->Prepare(TranslateAccessSql(sql));
    if (!stmt || !CAdoConnection::Bind(stmt.get(), params)) {
        return 0;
    }
    int rc;
    // Any rows the statement yields are stepped through and dropped.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE ? 1 : 0;
}

CBaseTableOperator::~CBaseTableOperator() {
    // An unfinished batch is rolled back so the savepoint does not outlive the operator.
    if (m_inBatch) {
        CancelBatchAdd();
    }
}

void CBaseTableOperator::Init(CBaseTableStruct* table, CBaseTableRecord* tmpl) {
    m_table = table;
    m_template = tmpl;
    // The cached INSERT text belongs to the previous table and is rebuilt on next use.
    m_insertSql.clear();
}

std::string CBaseTableOperator::InsertSql() {
    // Built once per table: columns in field order, one placeholder each, and "ID" left out so
    // SQLite numbers it. For table T with fields Name and Age: INSERT INTO "T" ("Name","Age")
    // VALUES (?,?).
    if (m_insertSql.empty() && m_table) {
        std::string columns;
        std::string marks;
        for (const CDbField* field : m_table->GetFields()) {
            if (!columns.empty()) {
                columns += ',';
                marks += ',';
            }
            columns += Quote(field->GetName());
            marks += '?';
        }
        m_insertSql = "INSERT INTO " + Quote(m_table->GetTableName()) + " (" + columns +
                      ") VALUES (" + marks + ")";
    }
    return m_insertSql;
}

int CBaseTableOperator::BindRecord(sqlite3_stmt* stmt, const CBaseTableRecord& record) {
    const auto& fields = m_table->GetFields();
    int index = 1;
    // Walks the fields in the same order as InsertSql, so the parameter index matches the column.
    for (const CDbField* field : fields) {
        const CBaseDbData* data = record.GetDataByFieldName(field->GetName());
        int rc = SQLITE_OK;
        // A field with no datum in the record is inserted as NULL.
        if (!data) {
            rc = sqlite3_bind_null(stmt, index);
        } else {
            switch (data->GetType()) {
                case MYDB_VARCHAR:
                case MYDB_LONGVARCHAR: {
                    const std::string& v = static_cast<const CStrData*>(data)->GetValue();
                    // SQLITE_STATIC does not copy the text: the record must stay unchanged until
                    // the statement has been stepped, which Add does before returning.
                    rc = sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()),
                                           SQLITE_STATIC);
                    break;
                }
                case MYDB_INTEGER:
                    rc = sqlite3_bind_int(stmt, index,
                                          static_cast<const CIntData*>(data)->GetValue());
                    break;
                case MYDB_SMALLINT:
                    rc = sqlite3_bind_int(stmt, index,
                                          static_cast<const CShortData*>(data)->GetValue());
                    break;
                case MYDB_DATE: {
                    std::string text = static_cast<const CDatetimeData*>(data)->m_value.Format();
                    // The formatted date lives only in this block, so SQLite takes a copy.
                    rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                           SQLITE_TRANSIENT);
                    break;
                }
            }
        }
        if (rc != SQLITE_OK) {
            return 0;
        }
        ++index;
    }
    return 1;
}

int CBaseTableOperator::Add(const CBaseTableRecord& record) {
    CAdoConnection* conn = m_dbOperator.GetConnection();
    if (!m_table || !conn || !conn->IsOpen()) {
        return 0;
    }
    CDbStatement stmt = conn->Prepare(InsertSql());
    if (!stmt || !BindRecord(stmt.get(), record)) {
        return 0;
    }
    // A single step inserts the row; a violated CHECK length or duplicate key makes it fail with
    // 0.
    return sqlite3_step(stmt.get()) == SQLITE_DONE ? 1 : 0;
}

int CBaseTableOperator::Delete(const CBaseTableRecord& record) {
    if (!m_table) {
        return 0;
    }
    // Rows are found only through the key field; a table structure without one cannot delete.
    int key = m_table->GetKeyIndex();
    if (key < 0) {
        return 0;
    }
    const CDbField* field = m_table->GetFields()[static_cast<size_t>(key)];
    const CBaseDbData* data = record.GetDataByFieldName(field->GetName());
    if (!data) {
        return 0;
    }
    // The key datum is turned into a bound value; a date is bound as the same text form that
    // inserts write.
    CDbValue value;
    switch (data->GetType()) {
        case MYDB_VARCHAR:
        case MYDB_LONGVARCHAR:
            value = static_cast<const CStrData*>(data)->GetValue();
            break;
        case MYDB_INTEGER:
            value = static_cast<int64_t>(static_cast<const CIntData*>(data)->GetValue());
            break;
        case MYDB_SMALLINT:
            value = static_cast<int64_t>(static_cast<const CShortData*>(data)->GetValue());
            break;
        case MYDB_DATE:
            value = static_cast<const CDatetimeData*>(data)->m_value;
            break;
    }
    // Returns 1 even when no row had the key; the key column is UNIQUE, so at most one row goes.
    return m_dbOperator.Execute("DELETE FROM " + Quote(m_table->GetTableName()) + " WHERE " +
                                    Quote(field->GetName()) + "=?",
                                {value});
}

int CBaseTableOperator::CreateTable() {
    CAdoConnection* conn = m_dbOperator.GetConnection();
    if (!m_table || !conn || !conn->IsOpen()) {
        return 0;
    }
    // Every table carries the automatically numbered "ID"; the key field is
    // unique and required.
    std::string sql = "CREATE TABLE " + Quote(m_table->GetTableName()) +
                      " (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const CDbField* field : m_table->GetFields()) {
        sql += ", " + ColumnType(*field);
        if (field->IsKey()) {
            sql += " NOT NULL UNIQUE";
        }
    }
    sql += ")";
    return conn->Exec(sql);
}

int CBaseTableOperator::DeleteTable() {
    CAdoConnection* conn = m_dbOperator.GetConnection();
    if (!m_table || !conn || !conn->IsOpen()) {
        return 0;
    }
    // Drops the table and its rows; cached statements naming it fail when next run.
    return conn->Exec("DROP TABLE " + Quote(m_table->GetTableName()));
}

int CBaseTableOperator::BeginBatchAdd() {
    CAdoConnection* conn = m_dbOperator.GetConnection();
    // A batch already open is refused rather than nested; all inserts until the end run inside the
    // savepoint "batch_add".
    if (m_inBatch || !conn || !conn->Begin("batch_add")) {
        return 0;
    }
    m_inBatch = true;
    return 1;
}

int CBaseTableOperator::BatchAdd(const CBaseTableRecord& record) {
    // The same insert as Add; inside the savepoint it becomes permanent only when EndBatchAdd
    // commits.
    return Add(record);
}

int CBaseTableOperator::EndBatchAdd() {
    CAdoConnection* conn = m_dbOperator.GetConnection();
    if (!m_inBatch || !conn) {
        return 0;
    }
    // The batch ends here whether the commit works or not; a failed RELEASE is followed by a
    // rollback, so nothing of the batch is kept.
    m_inBatch = false;
    if (conn->Commit("batch_add")) {
        return 1;
    }
    conn->Rollback("batch_add");
    return 0;
}

int CBaseTableOperator::CancelBatchAdd() {
    CAdoConnection* conn = m_dbOperator.GetConnection();
    if (!m_inBatch || !conn) {
        return 0;
    }
    // Discards every insert since BeginBatchAdd.
    m_inBatch = false;
    return conn->Rollback("batch_add");
}

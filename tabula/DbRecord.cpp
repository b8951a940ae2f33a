/*
 * Holds rows in memory as two parallel lists, datum pointers and column names, where lookup by
 * name is a linear scan. Format records fill their datums through the virtual FormatRecord and
 * start with every name empty. Table records then name the trailing datums from the table
 * structure that the global manager finds by table name. Column records own the datums they hold.
 */
#include "tabula/DbRecord.h"

#include "tabula/TableStruct.h"

CBaseDbData* CDbRecord::GetDataByFieldName(std::string_view name) const {
    // The loop is bounded by both list sizes, so lists of unequal length never index out of range;
    // on duplicate names the first match wins.
    for (size_t i = 0; i < m_names.size() && i < m_data.size(); ++i) {
        if (m_names[i] == name) {
            return m_data[i];
        }
    }
    return nullptr;
}

void CDbRecord::SetFieldArray(const std::vector<CDbField*>& fields) {
    m_names.assign(m_data.size(), std::string());
    // The datum list ends with the fields in column order; anything the base
    // put before them stays unnamed.
    size_t offset = m_data.size() >= fields.size() ? m_data.size() - fields.size() : 0;
    for (size_t i = 0; i < fields.size() && offset + i < m_data.size(); ++i) {
        m_names[offset + i] = fields[i]->GetName();
    }
}

void CColumnRecord::AddColumn(std::string name, std::unique_ptr<CBaseDbData> data) {
    // The pointer is taken before the move, so m_data points at the datum m_owned now keeps alive.
    m_data.push_back(data.get());
    m_names.push_back(std::move(name));
    m_owned.push_back(std::move(data));
}

std::unique_ptr<CBaseFormatRecord> CBaseFormatRecord::CreateSelf() const {
    std::unique_ptr<CBaseFormatRecord> record(CreateRecord());
    if (record) {
        record->BuildDataArray();
    }
    return record;
}

void CBaseFormatRecord::BuildDataArray() {
    m_data.clear();
    FormatRecord(m_data);
    m_names.assign(m_data.size(), std::string());
}

int CBaseTableRecord::Init() {
    BuildDataArray();
    // On either early return the datum list is already built but unnamed, so lookups by name find
    // nothing.
    if (CTableStructMgr::m_pThis == nullptr) {
        return 0;
    }
    CBaseTableStruct* table = CTableStructMgr::m_pThis->GetTableStruct(GetTableName());
    if (table == nullptr) {
        return 0;
    }
    SetFieldArray(table->GetFields());
    return 1;
}

void CBaseTableRecord::FormatRecord(std::vector<CBaseDbData*>& /*data*/) {}

#include "tabula/TableStruct.h"

CTableStructMgr* CTableStructMgr::m_pThis = nullptr;

CBaseTableStruct::~CBaseTableStruct() {
    for (CDbField* field : m_fields) {
        delete field;
    }
}

const std::vector<CDbField*>& CBaseTableStruct::GetFields() {
    if (!m_built) {
        m_built = true;
        BuildFieldArray(m_fields);
    }
    return m_fields;
}

int CBaseTableStruct::GetKeyIndex() {
    const auto& fields = GetFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i]->IsKey()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CTableStructMgr::Create(TableStructFactory factory) {
    delete m_pThis;
    m_pThis = new CTableStructMgr(factory);
}

void CTableStructMgr::Free() {
    delete m_pThis;
    m_pThis = nullptr;
}

CBaseTableStruct* CTableStructMgr::GetTableStruct(std::string_view table_name) {
    if (auto it = m_structs.find(table_name); it != m_structs.end()) {
        return it->second.get();
    }
    if (!m_factory) {
        return nullptr;
    }
    std::unique_ptr<CBaseTableStruct> created(m_factory(table_name));
    if (!created) {
        return nullptr;
    }
    CBaseTableStruct* raw = created.get();
    m_structs.emplace(std::string(table_name), std::move(created));
    return raw;
}

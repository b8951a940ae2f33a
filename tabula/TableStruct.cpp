/*
 * Builds table structures lazily and keeps one per table name in a process-wide manager. The first
 * GetFields call has the subclass fill the field vector, and a parallel vector of unique_ptrs then
 * owns those fields. The manager makes structures through the installed factory on first lookup
 * and keeps them until Free. m_pThis stays null until Create runs.
 */
#include "tabula/TableStruct.h"

CTableStructMgr* CTableStructMgr::m_pThis = nullptr;

CBaseTableStruct::~CBaseTableStruct() = default;

const std::vector<CDbField*>& CBaseTableStruct::GetFields() {
    if (!m_built) {
        // Set before building, so a nested GetFields call made during BuildFieldArray returns the
        // vector as it stands instead of building again.
        m_built = true;
        BuildFieldArray(m_fields);
        for (CDbField* field : m_fields) {
            m_owned.emplace_back(field);
        }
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

// A function-local static, so the slot exists on first call and frees any manager left at program
// exit.
std::unique_ptr<CTableStructMgr>& CTableStructMgr::Instance() {
    static std::unique_ptr<CTableStructMgr> instance;
    return instance;
}

void CTableStructMgr::Create(TableStructFactory factory) {
    // Create again replaces the manager and destroys the structures the old one held.
    Instance().reset(new CTableStructMgr(factory));  // private constructor
    m_pThis = Instance().get();
}

void CTableStructMgr::Free() {
    Instance().reset();
    m_pThis = nullptr;
}

CBaseTableStruct* CTableStructMgr::GetTableStruct(std::string_view table_name) {
    // The transparent std::less<> lets the string_view be looked up without first making a
    // std::string.
    if (auto it = m_structs.find(table_name); it != m_structs.end()) {
        return it->second.get();
    }
    if (!m_factory) {
        return nullptr;
    }
    std::unique_ptr<CBaseTableStruct> created(m_factory(table_name));
    // An unknown name caches nothing, so the factory is asked again on each later lookup of it.
    if (!created) {
        return nullptr;
    }
    CBaseTableStruct* raw = created.get();
    m_structs.emplace(std::string(table_name), std::move(created));
    return raw;
}

#pragma once
// The result of a query: records in statement order, owned by the set.

#include <memory>
#include <vector>

#include "tabula/DbRecord.h"

class CDbRecordSet {
public:
    CDbRecordSet() = default;
    CDbRecordSet(const CDbRecordSet&) = delete;
    CDbRecordSet& operator=(const CDbRecordSet&) = delete;
    CDbRecordSet(CDbRecordSet&&) = default;
    CDbRecordSet& operator=(CDbRecordSet&&) = default;

    size_t GetCount() const { return m_records.size(); }
    bool IsEmpty() const { return m_records.empty(); }
    CDbRecord* GetAt(size_t i) const { return m_records[i].get(); }
    // The record at i as the given record class (null when it is another).
    template <class T>
    T* GetAs(size_t i) const {
        return dynamic_cast<T*>(m_records[i].get());
    }
    void Clear() { m_records.clear(); }

    // The records; callers read by index and may remove or append.
    std::vector<std::unique_ptr<CDbRecord>> m_records;
};

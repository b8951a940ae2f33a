#pragma once
// Records: one row in memory, a list of datums addressed by field name.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tabula/DbData.h"
#include "tabula/DbField.h"

class CDbRecord {
public:
    CDbRecord() = default;
    CDbRecord(const CDbRecord&) = delete;
    CDbRecord& operator=(const CDbRecord&) = delete;
    virtual ~CDbRecord() = default;

    // The datum of the named column, or null.
    CBaseDbData* GetDataByFieldName(std::string_view name) const;
    // Names the datums in order (the last fields.size() datums are named).
    void SetFieldArray(const std::vector<CDbField*>& fields);

    size_t GetDataCount() const { return m_data.size(); }
    CBaseDbData* GetDataAt(size_t i) const { return m_data[i]; }
    const std::string& GetNameAt(size_t i) const { return m_names[i]; }

protected:
    // Datums in column order; owned by whoever filled the list.
    std::vector<CBaseDbData*> m_data;
    std::vector<std::string> m_names;
};

// A record that owns its datums: the result row of a query without a template
// record, holding exactly the selected columns.
class CColumnRecord : public CDbRecord {
public:
    void AddColumn(std::string name, std::unique_ptr<CBaseDbData> data);

private:
    std::vector<std::unique_ptr<CBaseDbData>> m_owned;
};

class CBaseFormatRecord : public CDbRecord {
public:
    // A new record of the same class, ready for use (Init done).
    virtual std::unique_ptr<CBaseFormatRecord> CreateSelf() const;
    // Fills the datum list from FormatRecord.
    virtual void BuildDataArray();

    virtual CBaseFormatRecord* CreateRecord() const = 0;
    virtual void FormatRecord(std::vector<CBaseDbData*>& data) = 0;
};

class CTableStructMgr;

class CBaseTableRecord : public CBaseFormatRecord {
public:
    virtual std::string Qel_GetClassName() const = 0;
    virtual std::string GetTableName() const = 0;

    // Readies a newly constructed record: builds its datum list and names it
    // from the table's structure. Returns non-zero on success.
    int Init();

    // Appends the datums the base contributes (none).
    void FormatRecord(std::vector<CBaseDbData*>& data) override;
};

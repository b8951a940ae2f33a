#pragma once
// The five tables of the material database: structures, record classes and
// the operators through which the store reads and writes them.

#include <string>
#include <string_view>
#include <vector>

#include "tabula/DbOperator.h"
#include "tabula/DbRecord.h"
#include "tabula/TableStruct.h"

// ---- table structures ----

class CTableStructFS_News : public CBaseTableStruct {
public:
    std::string GetTableName() const override { return "FS_News"; }
    void BuildFieldArray(std::vector<CDbField*>& fields) override;
};

class CTableStructFS_NewsClass : public CBaseTableStruct {
public:
    std::string GetTableName() const override { return "FS_NewsClass"; }
    void BuildFieldArray(std::vector<CDbField*>& fields) override;
};

class CTableStructNewsHistory : public CBaseTableStruct {
public:
    std::string GetTableName() const override { return "NewsHistory"; }
    void BuildFieldArray(std::vector<CDbField*>& fields) override;
};

class CTableStructNewsHouse : public CBaseTableStruct {
public:
    std::string GetTableName() const override { return "NewsHouse"; }
    void BuildFieldArray(std::vector<CDbField*>& fields) override;
};

class CTableStructUpdateDataLog : public CBaseTableStruct {
public:
    std::string GetTableName() const override { return "UpdateDataLog"; }
    void BuildFieldArray(std::vector<CDbField*>& fields) override;
};

// The factory handed to CTableStructMgr::Create: a new structure for one of
// the five table names (exact, case-sensitive), else null.
CBaseTableStruct* CreateTableStruct(std::string_view table_name);

// ---- record classes ----

class CTableRecordFS_News : public CBaseTableRecord {
public:
    std::string Qel_GetClassName() const override { return "CTableRecordFS_News"; }
    CBaseFormatRecord* CreateRecord() const override;
    void FormatRecord(std::vector<CBaseDbData*>& data) override;
    std::string GetTableName() const override { return "FS_News"; }

    CStrData m_NewsID;
    CStrData m_ClassID;
    CDatetimeData m_AddDate;
    CStrData m_Title;
    CStrData m_Content;
};

class CTableRecordFS_NewsClass : public CBaseTableRecord {
public:
    std::string Qel_GetClassName() const override { return "CTableRecordFS_NewsClass"; }
    CBaseFormatRecord* CreateRecord() const override;
    void FormatRecord(std::vector<CBaseDbData*>& data) override;
    std::string GetTableName() const override { return "FS_NewsClass"; }

    CStrData m_ClassID;
    CStrData m_ClassCName;
    CStrData m_ParentID;
    CIntData m_ChildNum;
};

class CTableRecordNewsHistory : public CBaseTableRecord {
public:
    std::string Qel_GetClassName() const override { return "CTableRecordNewsHistory"; }
    CBaseFormatRecord* CreateRecord() const override;
    void FormatRecord(std::vector<CBaseDbData*>& data) override;
    std::string GetTableName() const override { return "NewsHistory"; }

    CStrData m_NewsID;
    CStrData m_Title;
    CDatetimeData m_BrowseDate;
};

class CTableRecordNewsHouse : public CBaseTableRecord {
public:
    std::string Qel_GetClassName() const override { return "CTableRecordNewsHouse"; }
    CBaseFormatRecord* CreateRecord() const override;
    void FormatRecord(std::vector<CBaseDbData*>& data) override;
    std::string GetTableName() const override { return "NewsHouse"; }

    CStrData m_NewsID;
    CStrData m_Title;
    CDatetimeData m_HouseDate;
};

class CTableRecordUpdateDataLog : public CBaseTableRecord {
public:
    std::string Qel_GetClassName() const override { return "CTableRecordUpdateDataLog"; }
    CBaseFormatRecord* CreateRecord() const override;
    void FormatRecord(std::vector<CBaseDbData*>& data) override;
    std::string GetTableName() const override { return "UpdateDataLog"; }

    CStrData m_ComputerID;
    CShortData m_BoxType;
    CDatetimeData m_UpdateDataTime;
};

// How many times each record class was registered with CObjCreator in this
// process (order: FS_News, FS_NewsClass, NewsHistory, NewsHouse,
// UpdateDataLog). Registration happens during static initialisation.
const int* GetRecordRegistrationCounters();
// Registers the five record classes, each at most once per process.
void RegisterRecordClasses();

// ---- operators ----

// An operator of one table: its template record and the structure that
// CTableStructMgr gives for the record's table. The caller attaches the
// connection before use.
template <class Record>
class CTableOperator : public CBaseTableOperator {
public:
    CTableOperator() {
        m_templateRecord.Init();
        CBaseTableStruct* table =
            CTableStructMgr::m_pThis
                ? CTableStructMgr::m_pThis->GetTableStruct(m_templateRecord.GetTableName())
                : nullptr;
        Init(table, &m_templateRecord);
    }
    ~CTableOperator() override = default;

    Record m_templateRecord;
};

class CTableOperatorFS_News : public CTableOperator<CTableRecordFS_News> {};
class CTableOperatorFS_NewsClass : public CTableOperator<CTableRecordFS_NewsClass> {};
class CTableOperatorNewsHistory : public CTableOperator<CTableRecordNewsHistory> {};
class CTableOperatorNewsHouse : public CTableOperator<CTableRecordNewsHouse> {};

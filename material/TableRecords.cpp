/*
 * Defines the layouts and record classes of the five store tables. It also registers the record
 * classes with CObjCreator before the program starts. Each BuildFieldArray lists its columns in
 * the same order as the matching FormatRecord appends the record's data members, so the field at
 * position n describes the data at position n after the base entries. CreateTableStruct maps a
 * table name to a fresh structure. A static registrar calls RegisterRecordClasses, and the
 * counters make a later explicit call do nothing.
 */
#include "material/TableRecords.h"

#include <new>

#include "plinth/core/ObjCreator.h"

// These five names are the same columns that CheckPackageSchema requires of FS_News in a package.
void CTableStructFS_News::BuildFieldArray(std::vector<CDbField*>& fields) {
    fields.push_back(new CTableField("NewsID", 200, 50, 1, 1));
    fields.push_back(new CTableField("ClassID", 200, 50, 0, 0));
    fields.push_back(new CTableField("AddDate", 7, 0, 0, 0));
    fields.push_back(new CTableField("Title", 200, 100, 0, 0));
    fields.push_back(new CTableField("Content", 201, 0, 0, 0));
}

// These four names are the same columns that CheckPackageSchema requires of FS_NewsClass.
void CTableStructFS_NewsClass::BuildFieldArray(std::vector<CDbField*>& fields) {
    fields.push_back(new CTableField("ClassID", 200, 50, 1, 1));
    fields.push_back(new CTableField("ClassCName", 200, 50, 0, 0));
    fields.push_back(new CTableField("ParentID", 200, 50, 0, 0));
    fields.push_back(new CTableField("ChildNum", 3, 0, 0, 0));
}

void CTableStructNewsHistory::BuildFieldArray(std::vector<CDbField*>& fields) {
    fields.push_back(new CTableField("NewsID", 200, 50, 1, 1));
    fields.push_back(new CTableField("Title", 200, 100, 0, 0));
    fields.push_back(new CTableField("BrowseDate", 7, 100, 0, 0));
}

void CTableStructNewsHouse::BuildFieldArray(std::vector<CDbField*>& fields) {
    fields.push_back(new CTableField("NewsID", 200, 50, 1, 1));
    fields.push_back(new CTableField("Title", 200, 100, 0, 0));
    fields.push_back(new CTableField("HouseDate", 7, 0, 0, 0));
}

void CTableStructUpdateDataLog::BuildFieldArray(std::vector<CDbField*>& fields) {
    fields.push_back(new CTableField("ComputerID", 200, 40, 1, 1));
    fields.push_back(new CTableField("BoxType", 2, 0, 0, 0));
    fields.push_back(new CTableField("UpdateDataTime", 7, 0, 0, 0));
}

// Names must match exactly, so "fs_news" gives null, just as an unknown name does. Because of
// nothrow, a failed allocation also gives null, and the caller cannot tell the two cases apart.
CBaseTableStruct* CreateTableStruct(std::string_view table_name) {
    if (table_name == "FS_News") {
        return new (std::nothrow) CTableStructFS_News;
    }
    if (table_name == "FS_NewsClass") {
        return new (std::nothrow) CTableStructFS_NewsClass;
    }
    if (table_name == "NewsHistory") {
        return new (std::nothrow) CTableStructNewsHistory;
    }
    if (table_name == "NewsHouse") {
        return new (std::nothrow) CTableStructNewsHouse;
    }
    if (table_name == "UpdateDataLog") {
        return new (std::nothrow) CTableStructUpdateDataLog;
    }
    return nullptr;
}

CBaseFormatRecord* CTableRecordFS_News::CreateRecord() const {
    return new (std::nothrow) CTableRecordFS_News;
}
// The base class's entries come first and this record's members follow in column order. The vector
// holds pointers into this record, so it is valid only while the record lives.
void CTableRecordFS_News::FormatRecord(std::vector<CBaseDbData*>& data) {
    CBaseTableRecord::FormatRecord(data);
    data.insert(data.end(), {&m_NewsID, &m_ClassID, &m_AddDate, &m_Title, &m_Content});
}

CBaseFormatRecord* CTableRecordFS_NewsClass::CreateRecord() const {
    return new (std::nothrow) CTableRecordFS_NewsClass;
}
void CTableRecordFS_NewsClass::FormatRecord(std::vector<CBaseDbData*>& data) {
    CBaseTableRecord::FormatRecord(data);
    data.insert(data.end(), {&m_ClassID, &m_ClassCName, &m_ParentID, &m_ChildNum});
}

CBaseFormatRecord* CTableRecordNewsHistory::CreateRecord() const {
    return new (std::nothrow) CTableRecordNewsHistory;
}
void CTableRecordNewsHistory::FormatRecord(std::vector<CBaseDbData*>& data) {
    CBaseTableRecord::FormatRecord(data);
    data.insert(data.end(), {&m_NewsID, &m_Title, &m_BrowseDate});
}

CBaseFormatRecord* CTableRecordNewsHouse::CreateRecord() const {
    return new (std::nothrow) CTableRecordNewsHouse;
}
void CTableRecordNewsHouse::FormatRecord(std::vector<CBaseDbData*>& data) {
    CBaseTableRecord::FormatRecord(data);
    data.insert(data.end(), {&m_NewsID, &m_Title, &m_HouseDate});
}

CBaseFormatRecord* CTableRecordUpdateDataLog::CreateRecord() const {
    return new (std::nothrow) CTableRecordUpdateDataLog;
}
void CTableRecordUpdateDataLog::FormatRecord(std::vector<CBaseDbData*>& data) {
    CBaseTableRecord::FormatRecord(data);
    data.insert(data.end(), {&m_ComputerID, &m_BoxType, &m_UpdateDataTime});
}

// ---- registration with the object factory ----

namespace {
// One counter per record class, in the order of RegisterRecordClasses. These are
// constant-initialised, so they are already zero when the static registrar below runs.
int g_registrations[5] = {0, 0, 0, 0, 0};

// The creator function given to CObjCreator. It returns null instead of throwing when allocation
// fails.
template <class Record>
void* CreateRecordObject() {
    return new (std::nothrow) Record;
}

template <class Record>
void RegisterOnce(int& counter) {
    // The counter is raised before registering, so a second call for the same class, whether from
    // the registrar or from an explicit call, registers nothing.
    if (counter == 0) {
        ++counter;
        // A temporary instance exists only to ask for the class name, since Qel_GetClassName is a
        // virtual member function.
        Record probe;
        CObjCreator::RegCreateFun(probe.Qel_GetClassName(), &CreateRecordObject<Record>);
    }
}

// Runs during static initialisation, before the application starts.
struct CRecordRegistrar {
    CRecordRegistrar() { RegisterRecordClasses(); }
} g_recordRegistrar;
}  // namespace

// Safe to call again after static initialisation has run it: every counter stays at 1.
void RegisterRecordClasses() {
    RegisterOnce<CTableRecordFS_News>(g_registrations[0]);
    RegisterOnce<CTableRecordFS_NewsClass>(g_registrations[1]);
    RegisterOnce<CTableRecordNewsHistory>(g_registrations[2]);
    RegisterOnce<CTableRecordNewsHouse>(g_registrations[3]);
    RegisterOnce<CTableRecordUpdateDataLog>(g_registrations[4]);
}

// Points at the five counters, which live for the whole process.
const int* GetRecordRegistrationCounters() {
    return g_registrations;
}

#pragma once
// Table structures and the process-wide structure manager.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tabula/DbField.h"

class CBaseTableStruct {
public:
    virtual ~CBaseTableStruct();
    virtual std::string GetTableName() const = 0;
    // Appends one newly allocated field per column, in column order; the
    // structure takes ownership of what is appended.
    virtual void BuildFieldArray(std::vector<CDbField*>& fields) = 0;

    // The fields, built on first use and owned by the structure.
    const std::vector<CDbField*>& GetFields();
    // Index of the key field, or -1.
    int GetKeyIndex();

private:
    std::vector<CDbField*> m_fields;                 // the view callers read
    std::vector<std::unique_ptr<CDbField>> m_owned;  // owns the same fields
    bool m_built = false;
};

// Maps a table name to a new structure, or null for an unknown name.
using TableStructFactory = CBaseTableStruct* (*)(std::string_view table_name);

class CTableStructMgr {
public:
    // Installs the factory; once at start-up, before any table work.
    static void Create(TableStructFactory factory);
    // Releases every structure; at exit.
    static void Free();
    // The manager while it exists, else null.
    static CTableStructMgr* m_pThis;

    // The structure of the table, created through the factory on first use
    // and kept until Free; null for a name the factory does not know.
    CBaseTableStruct* GetTableStruct(std::string_view table_name);

private:
    explicit CTableStructMgr(TableStructFactory factory) : m_factory(factory) {}
    static std::unique_ptr<CTableStructMgr>& Instance();
    TableStructFactory m_factory;
    std::map<std::string, std::unique_ptr<CBaseTableStruct>, std::less<>> m_structs;
};

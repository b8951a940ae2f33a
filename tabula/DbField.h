#pragma once
// Field descriptions of a table structure.

#include <string>
#include <string_view>

#include "tabula/DbData.h"

class CDbField {
public:
    CDbField(std::string_view name, MYDB_DATA_TYPE type, int size, int key, int key2)
        : m_name(name), m_type(type), m_size(size), m_key(key), m_key2(key2) {}
    virtual ~CDbField() = default;

    const std::string& GetName() const { return m_name; }
    MYDB_DATA_TYPE GetType() const { return m_type; }
    // For MYDB_VARCHAR the maximum length in characters; otherwise informative.
    int GetSize() const { return m_size; }
    // The key field identifies a row; both flags are set on it.
    bool IsKey() const { return m_key != 0 && m_key2 != 0; }

private:
    std::string m_name;
    MYDB_DATA_TYPE m_type;
    int m_size;
    int m_key;
    int m_key2;
};

// A field of a table structure: name, type, size, key flag, second key flag.
class CTableField : public CDbField {
public:
    using CDbField::CDbField;
    CTableField(std::string_view name, int type, int size, int key, int key2)
        : CDbField(name, static_cast<MYDB_DATA_TYPE>(type), size, key, key2) {}
};

#pragma once
// Datum classes: one value of one column, typed by the column's data type.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "plinth/core/OleDateTime.h"

// Column types, with the values of the ADO data type enumeration.
enum MYDB_DATA_TYPE : int {
    MYDB_SMALLINT = 2,      // 16-bit signed integer
    MYDB_INTEGER = 3,       // 32-bit signed integer
    MYDB_DATE = 7,          // date and time (OLE automation date)
    MYDB_VARCHAR = 200,     // text of bounded length
    MYDB_LONGVARCHAR = 201  // long text
};

class CBaseDbData {
public:
    virtual ~CBaseDbData() = default;
    virtual MYDB_DATA_TYPE GetType() const = 0;
    virtual std::unique_ptr<CBaseDbData> Clone() const = 0;
    // The value as text (dates as "YYYY-MM-DD HH:MM:SS"), for tools and logs.
    virtual std::string ToText() const = 0;
};

class CStrData : public CBaseDbData {
public:
    CStrData() = default;
    explicit CStrData(std::string value) : m_value(std::move(value)) {}
    MYDB_DATA_TYPE GetType() const override { return MYDB_VARCHAR; }
    std::unique_ptr<CBaseDbData> Clone() const override {
        return std::make_unique<CStrData>(*this);
    }
    std::string ToText() const override { return m_value; }

    const std::string& GetValue() const { return m_value; }
    void SetValue(std::string value) { m_value = std::move(value); }
    void SetValue(std::string_view value) { m_value.assign(value); }
    void SetValue(const char* value) { m_value.assign(value); }

private:
    std::string m_value;
};

class CIntData : public CBaseDbData {
public:
    CIntData() = default;
    explicit CIntData(int32_t value) : m_value(value) {}
    MYDB_DATA_TYPE GetType() const override { return MYDB_INTEGER; }
    std::unique_ptr<CBaseDbData> Clone() const override {
        return std::make_unique<CIntData>(*this);
    }
    std::string ToText() const override { return std::to_string(m_value); }

    int32_t GetValue() const { return m_value; }
    void SetValue(int32_t value) { m_value = value; }

private:
    int32_t m_value = 0;
};

class CShortData : public CBaseDbData {
public:
    CShortData() = default;
    explicit CShortData(int16_t value) : m_value(value) {}
    MYDB_DATA_TYPE GetType() const override { return MYDB_SMALLINT; }
    std::unique_ptr<CBaseDbData> Clone() const override {
        return std::make_unique<CShortData>(*this);
    }
    std::string ToText() const override { return std::to_string(m_value); }

    int16_t GetValue() const { return m_value; }
    void SetValue(int16_t value) { m_value = value; }

private:
    int16_t m_value = 0;
};

class CDatetimeData : public CBaseDbData {
public:
    // What a date read from a table holds: a date, nothing (NULL), or a
    // value that is no date. The value is 0.0 unless the status is valid.
    enum class Status { Valid, Null, Invalid };

    CDatetimeData() = default;
    explicit CDatetimeData(COleDateTime value) : m_value(value) {}
    MYDB_DATA_TYPE GetType() const override { return MYDB_DATE; }
    std::unique_ptr<CBaseDbData> Clone() const override {
        return std::make_unique<CDatetimeData>(*this);
    }
    std::string ToText() const override { return m_value.Format(); }

    const COleDateTime& GetValue() const { return m_value; }
    void SetValue(const COleDateTime& value) {
        m_value = value;
        m_status = Status::Valid;
    }
    Status GetStatus() const { return m_status; }
    // A missing or unreadable date: the value is 0.0.
    void SetMissing(Status status) {
        m_value = COleDateTime();
        m_status = status;
    }

    // Read and written directly, as callers of the date datum expect.
    COleDateTime m_value;

private:
    Status m_status = Status::Valid;
};

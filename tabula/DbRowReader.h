#pragma once
// Reading the rows of one statement column by column: for listings that
// need a few typed values a row and no record set, and for checks on a
// database's own tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plinth/core/OleDateTime.h"
#include "tabula/AdoConnection.h"

class CDbRowReader {
public:
    // Prepares the statement (in the store's dialect) and binds the values to
    // its parameters 1..n. When that fails, Next returns false at once and
    // Failed is true.
    CDbRowReader(CAdoConnection* connection, std::string_view sql,
                 const std::vector<CDbValue>& params = {});
    CDbRowReader(const CDbRowReader&) = delete;
    CDbRowReader& operator=(const CDbRowReader&) = delete;

    // Moves to the next row; false after the last one and on an error.
    bool Next();
    // Whether preparing, binding or stepping the statement failed. After
    // Next returned false, the rows read were all there were unless this
    // is true.
    bool Failed() const { return m_state == State::Failed; }

    // The columns of the current row, counted from 0.
    bool IsNull(int column) const;
    // The column's text; empty for NULL.
    std::string Text(int column) const;
    // The column as a whole number; 0 for NULL.
    int64_t Int(int column) const;
    // The column as a floating-point number; 0 for NULL.
    double Double(int column) const;
    // A date as the table layer stores it, the text "YYYY-MM-DD HH:MM:SS";
    // nothing for NULL and for a value that is no date (a number included).
    std::optional<COleDateTime> Date(int column) const;

private:
    enum class State { Ready, Row, Done, Failed };
    CDbStatement m_stmt;
    State m_state = State::Failed;
};

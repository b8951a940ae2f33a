/*
 * Wraps one prepared SQLite statement in a four-state machine. The constructor prepares the
 * translated SQL and binds the values, moving from Failed to Ready only when both succeed. Next
 * steps the statement and records whether it reached a row, the end or an error. Every column
 * accessor reads only in the Row state and otherwise returns an empty or zero value.
 */
#include "tabula/DbRowReader.h"

#include <sqlite3.h>

namespace {
CDbStatement PrepareOn(CAdoConnection* connection, std::string_view sql) {
    // An absent or closed connection yields an empty statement, which the constructor treats as
    // failure.
    if (connection == nullptr || !connection->IsOpen()) {
        return CDbStatement();
    }
    return connection->Prepare(TranslateAccessSql(sql));
}
}  // namespace

CDbRowReader::CDbRowReader(CAdoConnection* connection, std::string_view sql,
                           const std::vector<CDbValue>& params)
    : m_stmt(PrepareOn(connection, sql)) {
    // m_state starts as Failed, so a failed prepare or bind simply leaves it there.
    if (m_stmt && CAdoConnection::Bind(m_stmt.get(), params)) {
        m_state = State::Ready;
    }
}

bool CDbRowReader::Next() {
    // Done and Failed are terminal: the statement is never stepped again after either.
    if (m_state != State::Ready && m_state != State::Row) {
        return false;
    }
    switch (sqlite3_step(m_stmt.get())) {
        case SQLITE_ROW:
            m_state = State::Row;
            return true;
        case SQLITE_DONE:
            m_state = State::Done;
            return false;
        // Any result code other than a row or the end counts as an error.
        default:
            m_state = State::Failed;
            return false;
    }
}

bool CDbRowReader::IsNull(int column) const {
    return m_state != State::Row || sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL;
}

std::string CDbRowReader::Text(int column) const {
    if (m_state != State::Row) {
        return {};
    }
    const unsigned char* text = sqlite3_column_text(m_stmt.get(), column);
    // The length comes from sqlite3_column_bytes after the text conversion, so bytes past an
    // embedded zero are kept.
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(m_stmt.get(), column)))
                : std::string();
}

int64_t CDbRowReader::Int(int column) const {
    return m_state == State::Row ? sqlite3_column_int64(m_stmt.get(), column) : 0;
}

double CDbRowReader::Double(int column) const {
    return m_state == State::Row ? sqlite3_column_double(m_stmt.get(), column) : 0.0;
}

std::optional<COleDateTime> CDbRowReader::Date(int column) const {
    if (m_state != State::Row) {
        return std::nullopt;
    }
    // Only stored text is parsed; an integer or real column gives nothing rather than being read
    // as a date.
    if (sqlite3_column_type(m_stmt.get(), column) != SQLITE_TEXT) {
        return std::nullopt;
    }
    return COleDateTime::Parse(Text(column));
}

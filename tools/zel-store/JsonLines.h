#pragma once
// JSON Lines output of records: one object per record, field names as keys.

#include <ostream>
#include <string>
#include <string_view>

#include "tabula/DbRecord.h"

// A JSON string literal of UTF-8 text; invalid bytes become U+FFFD.
std::string JsonQuote(std::string_view text);
// One record as a JSON object: text as strings, numbers as numbers, dates as
// "YYYY-MM-DD HH:MM:SS" (null when missing or unreadable).
std::string RecordToJson(const CDbRecord& record);

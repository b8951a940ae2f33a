#pragma once
// An OLE automation date: days since 1899-12-30 00:00 as a double, the
// fractional part being the time of day. Dates before the epoch keep the
// OLE convention: the integer part counts days backwards while the fraction
// still runs forwards (-1.25 is 1899-12-29 06:00).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct SYSTEMTIME_LITE {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class COleDateTime {
public:
    COleDateTime() = default;
    explicit COleDateTime(double date) : m_dt(date) {}
    COleDateTime(int year, int month, int day, int hour, int minute, int second);

    double m_dt = 0.0;

    // Calendar fields, rounded to the nearest second.
    SYSTEMTIME_LITE GetParts() const;
    // "YYYY-MM-DD HH:MM:SS"
    std::string Format() const;
    // Accepts "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS" and "YYYY-MM-DD".
    static std::optional<COleDateTime> Parse(std::string_view text);
    // The current local time.
    static COleDateTime GetCurrentTime();

    // Whole seconds since the epoch of the OLE calendar, for exact comparison.
    int64_t ToSeconds() const;
    static COleDateTime FromSeconds(int64_t seconds);

    friend bool operator==(const COleDateTime& a, const COleDateTime& b) {
        return a.m_dt == b.m_dt;
    }
};

using DATE = double;

// Renders a date as "YYYY-MM-DD HH:MM:SS".
std::string GetOleDateTimeText(const COleDateTime& date);

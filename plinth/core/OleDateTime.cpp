/*
 * Converts between OLE dates and calendar fields by way of whole seconds since 1899-12-30. The
 * constructor and Parse turn fields into seconds, and FromSeconds turns seconds into the double.
 * GetParts and Format go back through ToSeconds and CivilFromDays. Day numbers are counted from
 * 1970-01-01 by the two civil-date helpers and shifted by kOleEpochDays.
 */
#include "plinth/core/OleDateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {
constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Starts the year in March so the leap day is the last day of the year; an era is a 400-year
    // cycle of 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    // The inverse of DaysFromCivil; subtracting 146096 makes the division floor for negative day
    // numbers.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// The epoch's day number relative to 1970-01-01, computed once at static initialisation.
const int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);

bool ReadInt(std::string_view text, size_t pos, size_t len, int& out) {
    if (pos + len > text.size()) {
        return false;
    }
    int value = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}
}  // namespace

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    const int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
        kOleEpochDays;
    const int64_t secs = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    *this = FromSeconds(secs);
}

int64_t COleDateTime::ToSeconds() const {
    // OLE dates before the epoch store the time of day as a positive fraction.
    double whole = std::trunc(m_dt);
    double frac = std::fabs(m_dt - whole);
    // Rounds the fraction to the nearest second, so binary noise in the double cannot drop a
    // second; 0.25 gives 21600.
    int64_t day_secs = std::llround(frac * kSecondsPerDay);
    return static_cast<int64_t>(whole) * kSecondsPerDay + day_secs;
}

COleDateTime COleDateTime::FromSeconds(int64_t seconds) {
    // Floor division: -64800 seconds gives days -(151199/86400) = -1 and rem 21600, so frac is
    // 0.25 and the result is -1.25.
    int64_t days = seconds >= 0 ? seconds / kSecondsPerDay
                                : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
    int64_t rem = seconds - days * kSecondsPerDay;  // 0..86399
    double frac = static_cast<double>(rem) / kSecondsPerDay;
    if (days >= 0) {
        return COleDateTime(static_cast<double>(days) + frac);
    }
    // Before the epoch: day -1 06:00 is -1.25, so the fraction is subtracted.
    return COleDateTime(static_cast<double>(days) - frac);
}

SYSTEMTIME_LITE COleDateTime::GetParts() const {
    int64_t secs = ToSeconds();
    int64_t days =
        secs >= 0 ? secs / kSecondsPerDay : -((-secs + kSecondsPerDay - 1) / kSecondsPerDay);
    int64_t rem = secs - days * kSecondsPerDay;
    SYSTEMTIME_LITE st;
    CivilFromDays(days + kOleEpochDays, st.year, st.month, st.day);
    st.hour = static_cast<int>(rem / 3600);
    st.minute = static_cast<int>(rem / 60 % 60);
    st.second = static_cast<int>(rem % 60);
    return st;
}

std::string COleDateTime::Format() const {
    SYSTEMTIME_LITE st = GetParts();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", st.year, st.month, st.day,
                  st.hour, st.minute, st.second);
    return buf;
}

std::optional<COleDateTime> COleDateTime::Parse(std::string_view text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // ReadInt checks the bounds itself, so a text shorter than four bytes fails before the size
    // test. Only digits are read, so no field can be negative.
    if (!ReadInt(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
        !ReadInt(text, 5, 2, mo) || !ReadInt(text, 8, 2, d)) {
        return std::nullopt;
    }
    // A date-only text leaves hour, minute and second at 0, which is midnight.
    if (text.size() != 10) {
        if (text.size() != 19 || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' ||
            text[16] != ':' || !ReadInt(text, 11, 2, h) || !ReadInt(text, 14, 2, mi) ||
            !ReadInt(text, 17, 2, s)) {
            return std::nullopt;
        }
    }
    // Rejects a day past the month's length, such as 30 in February, or 29 in February of a
    // non-leap year like 1900.
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    return COleDateTime(y, mo, d, h, mi, s);
}

COleDateTime COleDateTime::GetCurrentTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r breaks the time into local fields; the resulting date keeps no time zone.
    localtime_r(&now, &local);
    return COleDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
}

std::string GetOleDateTimeText(const COleDateTime& date) {
    return date.Format();
}

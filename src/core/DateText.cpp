#include "core/DateText.h"

#include "core/UID.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {

constexpr std::array<const char*, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};

// Seconds from 1970 to 2001, the epoch of the core's clock.
constexpr std::time_t kSeconds1970To2001 = 978307200;

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A small reader over the text.
struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    bool AtEnd() const { return pos >= text.size(); }
    char Peek() const { return AtEnd() ? '\0' : text[pos]; }
    void SkipBlanks() {
        while (!AtEnd() && IsBlank(text[pos]))
            ++pos;
    }
    bool Literal(char c) {
        if (Peek() != c)
            return false;
        ++pos;
        return true;
    }
    bool LiteralNoCase(std::string_view word) {
        if (text.size() - pos < word.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (Lower(text[pos + i]) != Lower(word[i]))
                return false;
        pos += word.size();
        return true;
    }
    // minDigits..maxDigits decimal digits; the count read through `count`.
    bool Number(int minDigits, int maxDigits, int& value, int* count = nullptr) {
        int n = 0;
        value = 0;
        while (n < maxDigits && IsDigit(Peek())) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++n;
        }
        if (count)
            *count = n;
        return n >= minDigits;
    }
    // An English month name, full or its first three letters, any case.
    bool Month(int& month) {
        for (int m = 0; m < 12; ++m)
            if (LiteralNoCase(kMonthNames[static_cast<std::size_t>(m)])) {
                month = m + 1;
                return true;
            }
        for (int m = 0; m < 12; ++m)
            if (LiteralNoCase(std::string_view(kMonthNames[static_cast<std::size_t>(m)], 3))) {
                month = m + 1;
                return true;
            }
        return false;
    }
};

std::tm LocalTm(std::time_t time) {
    std::tm tm{};
    localtime_r(&time, &tm);
    return tm;
}

bool ValidDay(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

// Midnight of the day in the system time zone.
std::optional<std::time_t> LocalMidnight(int year, int month, int day) {
    if (!ValidDay(year, month, day))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        return std::nullopt;
    return t;
}

// A two-digit year within the eighty years before and twenty after now.
int WindowYear(int twoDigits) {
    std::tm now = LocalTm(CurrentTime());
    int start = now.tm_year + 1900 - 80;
    int year = start / 100 * 100 + twoDigits;
    if (year < start)
        year += 100;
    return year;
}

// One of the three medium patterns; `kind` 0, 1, 2 in the order tried.
std::optional<std::time_t> ParseMediumPattern(std::string_view text, int kind) {
    Cursor c{text};
    int year = 0, month = 0, day = 0, digits = 0;
    c.SkipBlanks();
    switch (kind) {
    case 0: // MMMM dd,yyyy
        if (!c.Month(month))
            return std::nullopt;
        c.SkipBlanks();
        if (!c.Number(1, 2, day))
            return std::nullopt;
        c.SkipBlanks();
        if (!c.Literal(','))
            return std::nullopt;
        c.SkipBlanks();
        if (!c.Number(1, 4, year))
            return std::nullopt;
        break;
    case 1: // dd-MMM-yy
        if (!c.Number(1, 2, day))
            return std::nullopt;
        c.SkipBlanks();
        if (!c.Literal('-'))
            return std::nullopt;
        c.SkipBlanks();
        if (!c.Month(month))
            return std::nullopt;
        c.SkipBlanks();
        if (!c.Literal('-'))
            return std::nullopt;
        c.SkipBlanks();
        if (!c.Number(1, 4, year, &digits))
            return std::nullopt;
        if (digits == 2)
            year = WindowYear(year);
        break;
    default: // dd MMM,yyyy
        if (!c.Number(1, 2, day))
            return std::nullopt;
        c.SkipBlanks();
        if (!c.Month(month))
            return std::nullopt;
        c.SkipBlanks();
        if (!c.Literal(','))
            return std::nullopt;
        c.SkipBlanks();
        if (!c.Number(1, 4, year))
            return std::nullopt;
        break;
    }
    c.SkipBlanks();
    if (!c.AtEnd())
        return std::nullopt;
    return LocalMidnight(year, month, day);
}

// "+0100", "+01:00", "-0530"...; the offset east of GMT in seconds.
bool ParseOffset(Cursor& c, long& offset) {
    char sign = c.Peek();
    if (sign != '+' && sign != '-')
        return false;
    ++c.pos;
    int hours = 0, minutes = 0, count = 0;
    if (!c.Number(1, 2, hours, &count))
        return false;
    if (c.Literal(':')) {
        if (!c.Number(2, 2, minutes))
            return false;
    } else if (count == 2 && IsDigit(c.Peek())) {
        if (!c.Number(2, 2, minutes))
            return false;
    }
    if (hours > 23 || minutes > 59)
        return false;
    offset = (hours * 3600L + minutes * 60L) * (sign == '-' ? -1 : 1);
    return true;
}

} // namespace

std::time_t CurrentTime() {
    return kSeconds1970To2001 + static_cast<std::time_t>(GetCurrentSysTime());
}

std::string FormatStoredDate(std::time_t time) {
    return FormatStoredDate(time, LocalTm(time).tm_gmtoff);
}

std::string FormatStoredDate(std::time_t time, long offsetSeconds) {
    const std::time_t shifted = time + static_cast<std::time_t>(offsetSeconds);
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    long offset = offsetSeconds;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld%02ld", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 3600,
                  (offset / 60) % 60);
    return buffer;
}

std::string FormatLongDate(std::time_t time) {
    std::tm tm = LocalTm(time);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %02d,%04d", kMonthNames[static_cast<std::size_t>(tm.tm_mon)],
                  tm.tm_mday, tm.tm_year + 1900);
    return buffer;
}

std::optional<std::time_t> ParseStoredDate(std::string_view text) {
    Cursor c{text};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    c.SkipBlanks();
    if (!c.Number(1, 4, year) || !c.Literal('-') || !c.Number(1, 2, month) || !c.Literal('-') ||
        !c.Number(1, 2, day))
        return std::nullopt;
    c.SkipBlanks();
    if (!c.Number(1, 2, hour) || !c.Literal(':') || !c.Number(1, 2, minute) || !c.Literal(':') ||
        !c.Number(1, 2, second))
        return std::nullopt;
    c.SkipBlanks();
    long offset = 0;
    if (c.LiteralNoCase("GMT")) {
        if (c.Peek() == '+' || c.Peek() == '-')
            if (!ParseOffset(c, offset))
                return std::nullopt;
    } else if (!ParseOffset(c, offset)) {
        return std::nullopt;
    }
    c.SkipBlanks();
    if (!c.AtEnd() || !ValidDay(year, month, day) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm) - static_cast<std::time_t>(offset);
}

std::optional<std::time_t> ParseMediumDate(std::string_view text) {
    for (int kind = 0; kind < 3; ++kind)
        if (auto t = ParseMediumPattern(text, kind))
            return t;
    return std::nullopt;
}

std::string createTodaysDate() {
    return FormatStoredDate(CurrentTime());
}

std::optional<std::string> convertToLongFormatFromMediumtyle(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    auto t = ParseMediumDate(text);
    return FormatStoredDate(t ? *t : CurrentTime());
}

std::optional<std::string> createDateStringInFormat(std::string_view text) {
    auto t = ParseStoredDate(text);
    if (!t)
        return std::nullopt;
    return FormatLongDate(*t);
}

} // namespace kv

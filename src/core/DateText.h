#pragma once
// Dates as the record file and the exchange formats write them, formatted and
// read by our own code: English month names, the system time zone (the C
// library's, from TZ), no dependence on the locale.
//
//   stored form      "yyyy-MM-dd HH:mm:ss ZZ"  e.g. "2024-03-05 14:07:09 +0100"
//   long form        "MMMM dd,yyyy"            e.g. "March 05,2024"
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// A moment in the stored form, in the system time zone.
std::string FormatStoredDate(std::time_t time);
// The same moment written at a given offset east of GMT, in seconds.
std::string FormatStoredDate(std::time_t time, long offsetSeconds);
// Reads the stored form. The zone may be written "+0100", "+01:00",
// "GMT+01:00", "GMT+0100" or "GMT"; blanks around the text are allowed.
std::optional<std::time_t> ParseStoredDate(std::string_view text);

// A moment in the long form, in the system time zone.
std::string FormatLongDate(std::time_t time);
// A day written "MMMM dd,yyyy", "dd-MMM-yy" or "dd MMM,yyyy" (tried in this
// order; month names in English, full or abbreviated, any case), as midnight
// of that day in the system time zone.
std::optional<std::time_t> ParseMediumDate(std::string_view text);

// The current time (the clock of core/UID.h, so tests can pin it).
std::time_t CurrentTime();

// The current time in the stored form.
std::string createTodaysDate();
// None for an empty text; otherwise the day the text names (ParseMediumDate)
// in the stored form, or the current time in that form when it names none.
std::optional<std::string> convertToLongFormatFromMediumtyle(std::string_view text);
// A stored date in the long form; none when it is not a stored date.
std::optional<std::string> createDateStringInFormat(std::string_view text);

} // namespace kv

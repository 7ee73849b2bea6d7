#pragma once
// Fixed-point currency values kept as whole hundredths, and their text forms.
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

using SValue = std::int32_t;
using SValue64 = std::int64_t;

// Takes the process-wide decimal and thousands separators and the
// trailing-zeros flag from the C library's locale data of the user's
// environment (LC_NUMERIC / LC_MONETARY). Separators that are not single
// bytes keep their defaults ("." and ",").
void InitCurrencySystem();
// The same from a named locale; false (settings unchanged) when the C
// library does not have it.
bool InitCurrencySystem(const char* localeName);

// The process-wide settings (defaults "." and ",", no trailing zeros).
void SetCurrencySeparators(char decimal, char thousands);
char CurrencyDecimalSeparator();
char CurrencyThousandsSeparator();
bool CurrencyTrailingZeros();

bool IsDecimalChar(char c);

// Parses a text into hundredths: an optional sign, digits, thousands
// separators (skipped), and at most two decimal places after the decimal
// separator (a third is not read). The scan ends at the first character that
// is neither a digit nor a separator. A value past the type's range is held
// at its limit.
SValue StrToSValue(std::string_view text);
SValue64 StrToSValue64(std::string_view text);
SValue64 StrToSValue64(std::string_view text, char decimal, char thousands);

// Formats hundredths. Mode 1: whole units, rounded half toward zero; mode 2:
// trailing decimal zeros removed (0 gives the empty text); other modes: two
// decimal places.
std::string SValueToStr(SValue value, int mode);
std::string SValue64ToStr(SValue64 value, int mode);
std::string SValueToStrNoGlobals(SValue value, int mode, char decimal);
std::string SValue64ToStrNoGlobals(SValue64 value, int mode, char decimal);

// True for the empty text, and for an optional sign followed only by digits
// and the two process-wide separators.
bool IsValidSValue(std::string_view text);
bool IsValidSValue64(std::string_view text);
// True when the text holds only digits (the empty text included).
bool IsValidInteger(std::string_view text);

// a * b / 100, in floating point, cut toward zero (held at the type's limits).
SValue MultiplyTwoSValues(SValue a, SValue b);
SValue64 MultiplyTwoSValue64s(SValue64 a, SValue64 b);

} // namespace kv

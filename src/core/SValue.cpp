#include "core/SValue.h"

#include <atomic>
#include <cmath>
#include <langinfo.h>
#include <limits>
#include <locale.h>

namespace kv {
namespace {

std::atomic<char> gDecimal{'.'};
std::atomic<char> gThousands{','};
std::atomic<bool> gTrailingZeros{false};

// One printable ASCII byte, or none.
char SingleByte(const char* s) {
    if (s == nullptr || s[0] == 0 || s[1] != 0)
        return 0;
    auto c = static_cast<unsigned char>(s[0]);
    return c > 0x20 && c < 0x7F ? s[0] : 0;
}

bool ApplyLocale(locale_t loc) {
    char decimal = SingleByte(nl_langinfo_l(RADIXCHAR, loc));
    char thousands = SingleByte(nl_langinfo_l(THOUSEP, loc));
    if (decimal == 0)
        decimal = '.';
    if (thousands == 0 || thousands == decimal)
        thousands = decimal == ',' ? '.' : ',';
    // Monetary fraction digits: CHAR_MAX (or -1) in locales that do not say.
    const char* frac = nl_langinfo_l(__FRAC_DIGITS, loc);
    bool trailing = frac != nullptr && frac[0] > 0 && frac[0] != std::numeric_limits<char>::max();
    gDecimal = decimal;
    gThousands = thousands;
    gTrailingZeros = trailing;
    return true;
}

template <typename T> T ParseSValue(std::string_view text, char decimal, char thousands) {
    using U = std::make_unsigned_t<T>;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Magnitude limit: max for positive values, max + 1 for negative ones.
    const U limit = static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
    U value = 0;
    bool saturated = false;
    int places = -1; // -1: before the decimal separator
    for (; i < text.size(); ++i) {
        char c = text[i];
        bool digit = c >= '0' && c <= '9';
        if (!digit && c != decimal && c != thousands)
            break;
        if (places >= 0) {
            if (places == 2)
                break;
            ++places;
        } else if (c == decimal) {
            places = 0;
            continue;
        }
        if (!digit)
            continue;
        auto d = static_cast<U>(c - '0');
        if (value > (limit - d) / 10)
            saturated = true;
        else
            value = static_cast<U>(value * 10 + d);
    }
    int scaleBy = places <= 0 ? 100 : places == 1 ? 10 : 1;
    if (saturated || value > limit / static_cast<U>(scaleBy))
        value = limit;
    else
        value = static_cast<U>(value * static_cast<U>(scaleBy));
    if (negative)
        return static_cast<T>(U{0} - value); // two's complement, limit included
    return static_cast<T>(value);
}

template <typename T> std::string FormatSValue(T value, int mode, char decimal) {
    using U = std::make_unsigned_t<T>;
    const bool negative = value < 0;
    const U magnitude = negative ? static_cast<U>(U{0} - static_cast<U>(value)) : static_cast<U>(value);
    if (mode == 1) {
        // Whole units, half rounded toward zero, the same for both signs.
        U units = magnitude / 100;
        if (magnitude % 100 > 50)
            ++units;
        std::string digits = std::to_string(units);
        return negative && units != 0 ? "-" + digits : digits;
    }
    std::string out;
    if (value == 0) {
        out = "0";
    } else if (magnitude < 10) {
        out = negative ? "-" : "";
        out += decimal;
        out += '0';
        out += static_cast<char>('0' + magnitude);
    } else {
        std::string digits = std::to_string(magnitude);
        digits.insert(digits.size() - 2, 1, decimal);
        out = negative ? "-" + digits : digits;
    }
    if (mode == 2 && !out.empty() && out.back() == '0') {
        out.pop_back();
        if (out.size() >= 2 && out.back() == '0' && out[out.size() - 2] == decimal)
            out.resize(out.size() - 2);
    }
    return out;
}

bool IsValid(std::string_view text) {
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        i = 1;
    const char decimal = gDecimal, thousands = gThousands;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (!(c >= '0' && c <= '9') && c != decimal && c != thousands)
            return false;
    }
    return true;
}

template <typename T> T Multiply(T a, T b) {
    double r = std::trunc(static_cast<double>(a) * static_cast<double>(b) / 100.0);
    if (std::isnan(r))
        return 0;
    // The limits as doubles: the lower one is exact, the upper one rounds up past it.
    if (r >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    if (r <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    return static_cast<T>(r);
}

} // namespace

void InitCurrencySystem() {
    locale_t loc = newlocale(LC_ALL_MASK, "", nullptr);
    if (loc == nullptr)
        loc = newlocale(LC_ALL_MASK, "C", nullptr);
    if (loc == nullptr)
        return;
    ApplyLocale(loc);
    freelocale(loc);
}

bool InitCurrencySystem(const char* localeName) {
    locale_t loc = newlocale(LC_ALL_MASK, localeName, nullptr);
    if (loc == nullptr)
        return false;
    ApplyLocale(loc);
    freelocale(loc);
    return true;
}

void SetCurrencySeparators(char decimal, char thousands) {
    gDecimal = decimal;
    gThousands = thousands;
}
char CurrencyDecimalSeparator() {
    return gDecimal;
}
char CurrencyThousandsSeparator() {
    return gThousands;
}
bool CurrencyTrailingZeros() {
    return gTrailingZeros;
}

bool IsDecimalChar(char c) {
    return c == gDecimal;
}

SValue StrToSValue(std::string_view text) {
    return ParseSValue<SValue>(text, gDecimal, gThousands);
}
SValue64 StrToSValue64(std::string_view text) {
    return ParseSValue<SValue64>(text, gDecimal, gThousands);
}
SValue64 StrToSValue64(std::string_view text, char decimal, char thousands) {
    return ParseSValue<SValue64>(text, decimal, thousands);
}

std::string SValueToStr(SValue value, int mode) {
    return FormatSValue(value, mode, gDecimal);
}
std::string SValue64ToStr(SValue64 value, int mode) {
    return FormatSValue(value, mode, gDecimal);
}
std::string SValueToStrNoGlobals(SValue value, int mode, char decimal) {
    return FormatSValue(value, mode, decimal);
}
std::string SValue64ToStrNoGlobals(SValue64 value, int mode, char decimal) {
    return FormatSValue(value, mode, decimal);
}

bool IsValidSValue(std::string_view text) {
    return IsValid(text);
}
bool IsValidSValue64(std::string_view text) {
    return IsValid(text);
}

bool IsValidInteger(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

SValue MultiplyTwoSValues(SValue a, SValue b) {
    return Multiply(a, b);
}
SValue64 MultiplyTwoSValue64s(SValue64 a, SValue64 b) {
    return Multiply(a, b);
}

} // namespace kv

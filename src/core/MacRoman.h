#pragma once
// Mac OS Roman (the form with the euro sign at 0xDB): the 8-bit encoding in
// which the core hands out text.
#include <cstdint>
#include <optional>

namespace kv {

// The Unicode code point of a Mac OS Roman byte (every byte has one).
char32_t MacRomanToUnicode(std::uint8_t byte);

// The Mac OS Roman byte of a code point; none when the set lacks it.
std::optional<std::uint8_t> UnicodeToMacRoman(char32_t codePoint);

} // namespace kv

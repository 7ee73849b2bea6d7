#include "core/MacRoman.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kv {

namespace {

// (code point, byte) for 0x80 to 0xFF, sorted by code point.
constexpr std::array<std::pair<char16_t, std::uint8_t>, 128> MakeReverse() {
    std::array<std::pair<char16_t, std::uint8_t>, 128> reverse{};
    for (std::size_t i = 0; i < kMacRomanHigh.size(); ++i)
        reverse[i] = {kMacRomanHigh[i], static_cast<std::uint8_t>(0x80 + i)};
    std::sort(reverse.begin(), reverse.end());
    return reverse;
}

constexpr auto kReverse = MakeReverse();

} // namespace

char32_t MacRomanToUnicode(std::uint8_t byte) {
    return byte < 0x80 ? char32_t{byte} : char32_t{kMacRomanHigh[static_cast<std::size_t>(byte - 0x80)]};
}

std::optional<std::uint8_t> UnicodeToMacRoman(char32_t codePoint) {
    if (codePoint < 0x80)
        return static_cast<std::uint8_t>(codePoint);
    if (codePoint > 0xFFFF)
        return std::nullopt;
    // Older tables give 0xC6 as the Greek capital delta.
    if (codePoint == 0x0394)
        return std::uint8_t{0xC6};
    const auto unit = static_cast<char16_t>(codePoint);
    const auto it =
        std::lower_bound(kReverse.begin(), kReverse.end(), std::pair<char16_t, std::uint8_t>{unit, 0});
    if (it == kReverse.end() || it->first != unit)
        return std::nullopt;
    return it->second;
}

} // namespace kv

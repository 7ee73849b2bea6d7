#include "core/StringTable.h"

#include <cstring>

namespace kv {

namespace {

// Offset just past the NUL of the string at `position`; none when the
// string has no NUL inside the table.
std::optional<std::size_t> SkipString(std::span<const std::uint8_t> table, std::size_t position) {
    if (position >= table.size())
        return std::nullopt;
    const void* nul = std::memchr(table.data() + position, 0, table.size() - position);
    if (nul == nullptr)
        return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - table.data()) + 1;
}

bool HoldsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

} // namespace

std::optional<std::string_view> STGetString(std::span<const std::uint8_t> table, std::size_t& cursor) {
    const auto next = SkipString(table, cursor);
    if (!next)
        return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(table.data() + cursor), *next - 1 - cursor);
    cursor = *next;
    return text;
}

std::optional<std::size_t> STGotoString(std::span<const std::uint8_t> table, std::size_t n) {
    std::size_t position = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto next = SkipString(table, position);
        if (!next)
            return std::nullopt;
        position = *next;
    }
    return position;
}

std::optional<std::size_t> STGotoPrevious(std::span<const std::uint8_t> table, std::size_t position) {
    if (position == 0 || position > table.size())
        return std::nullopt;
    // table[position - 1] is the NUL of the string before; walk back over
    // that string to the NUL ending the one before it.
    std::size_t i = position - 1;
    while (i > 0 && table[i - 1] != 0)
        --i;
    return i;
}

std::optional<std::size_t> STNumStrings(std::span<const std::uint8_t> table) {
    std::size_t count = 0;
    std::size_t position = 0;
    while (position < table.size()) {
        const auto next = SkipString(table, position);
        if (!next)
            return std::nullopt;
        position = *next;
        ++count;
    }
    return count;
}

std::optional<std::size_t> STSizeOf(std::span<const std::uint8_t> table, std::size_t n) {
    return STGotoString(table, n);
}

std::optional<std::size_t> STSizeOfDoubleNULLTerminated(std::span<const std::uint8_t> table,
                                                        std::size_t& count) {
    std::size_t strings = 0;
    std::size_t position = 0;
    while (position < table.size()) {
        if (table[position] == 0) {
            count = strings;
            return position;
        }
        const auto next = SkipString(table, position);
        if (!next)
            return std::nullopt;
        position = *next;
        ++strings;
    }
    return std::nullopt;
}

bool STAppendString(std::span<std::uint8_t> buffer, std::size_t& cursor, std::size_t& size,
                    std::string_view text) {
    const std::size_t length = text.size() + 1;
    if (HoldsNul(text) || cursor > buffer.size() || buffer.size() - cursor < length || size > kSTMaxSize ||
        kSTMaxSize - size < length)
        return false;
    if (!text.empty())
        std::memmove(buffer.data() + cursor, text.data(), text.size());
    buffer[cursor + text.size()] = 0;
    cursor += length;
    size += length;
    return true;
}

namespace detail {

bool STTextFits(std::size_t tableSize, std::string_view text) {
    return !HoldsNul(text) && tableSize <= kSTMaxSize && kSTMaxSize - tableSize >= text.size() + 1;
}

std::optional<std::pair<std::size_t, std::size_t>> STPlaceReplacement(std::span<const std::uint8_t> block,
                                                                      std::size_t offset, std::size_t n,
                                                                      std::string_view text) {
    if (block.empty() || offset >= block.size() || HoldsNul(text))
        return std::nullopt;
    const auto table = block.subspan(offset);
    const auto start = STGotoString(table, n);
    if (!start)
        return std::nullopt;
    const auto end = SkipString(table, *start);
    if (!end)
        return std::nullopt;
    const std::size_t oldLength = *end - 1 - *start;
    if (text.size() > oldLength && block.size() - oldLength + text.size() > kSTMaxSize)
        return std::nullopt;
    return std::pair{offset + *start, oldLength};
}

} // namespace detail

} // namespace kv

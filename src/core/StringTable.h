#pragma once
// String tables: NUL-terminated 8-bit strings stored one directly after
// another, addressed by index from 0. A table has no count and no terminator
// of its own; where it ends is known from outside (the span handed in) or
// from a final empty string.
//
// Every function here is bounded by the span it is given: nothing is read or
// written outside it. A string whose NUL lies outside the table does not
// count as a string; the functions answer "none" (std::nullopt / false)
// instead of running on. Tables and the blocks around them stay at or below
// kSTMaxSize bytes: a change that would pass that size is refused.
#include "core/WipingAllocator.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// Positions and sizes of a table are unsigned 16-bit in the stored formats.
inline constexpr std::size_t kSTMaxSize = 65535;

// Error of MemHandleResize: the block cannot reach the requested size.
inline constexpr int kMemErrNotEnoughSpace = 0x0102;

// The string starting at `cursor` (without its NUL; its data() is
// NUL-terminated) and moves `cursor` past the NUL. None, with `cursor`
// unchanged, when `cursor` is at or past the end or the string has no NUL
// inside the table.
std::optional<std::string_view> STGetString(std::span<const std::uint8_t> table, std::size_t& cursor);

// Offset of string n (n from 0), found by skipping n strings; may equal the
// table's size (just past the last string). None when one of the n strings
// skipped is not complete inside the table.
std::optional<std::size_t> STGotoString(std::span<const std::uint8_t> table, std::size_t n);

// From the offset of a string, the offset of the string before it. When the
// string before is the table's first, 0. None when `position` is 0 or past
// the end of the table.
std::optional<std::size_t> STGotoPrevious(std::span<const std::uint8_t> table, std::size_t position);

// Number of strings that start inside the table. None when the last of them
// runs past the table's end (has no NUL inside it).
std::optional<std::size_t> STNumStrings(std::span<const std::uint8_t> table);

// Bytes taken by the first n strings, NULs included; none as STGotoString.
std::optional<std::size_t> STSizeOf(std::span<const std::uint8_t> table, std::size_t n);

// For a table ended by an empty string: the bytes taken by the strings before
// it, NULs included, and their number through `count`. None (count
// untouched) when no empty string ends the table inside the span.
std::optional<std::size_t> STSizeOfDoubleNULLTerminated(std::span<const std::uint8_t> table,
                                                        std::size_t& count);

// Copies `text` and a NUL to buffer[cursor], moves `cursor` past them and
// adds their length to `size`. False, nothing changed, when the text holds a
// NUL, does not fit in the buffer, or `size` would pass kSTMaxSize.
bool STAppendString(std::span<std::uint8_t> buffer, std::size_t& cursor, std::size_t& size,
                    std::string_view text);

namespace detail {
// Where string n of the table at `offset` in `block` lies, as (position,
// length), when it may be replaced by `text`; none when the change is refused.
std::optional<std::pair<std::size_t, std::size_t>> STPlaceReplacement(std::span<const std::uint8_t> block,
                                                                      std::size_t offset, std::size_t n,
                                                                      std::string_view text);
bool STTextFits(std::size_t tableSize, std::string_view text);
// True when the text lies (partly) inside the block: it must be copied
// before the block moves.
template <class Alloc> bool STAliases(const std::vector<std::uint8_t, Alloc>& block, std::string_view text) {
    const std::less<const void*> before;
    const void* begin = block.data();
    const void* end = block.data() + block.size();
    return !text.empty() && before(text.data(), end) && before(begin, text.data() + text.size());
}
} // namespace detail

// Sets the block's size (new bytes are zero). 0, or kMemErrNotEnoughSpace
// when the size passes kSTMaxSize or memory is short (block unchanged).
template <class Alloc> int MemHandleResize(std::vector<std::uint8_t, Alloc>& block, std::size_t size) {
    if (size > kSTMaxSize)
        return kMemErrNotEnoughSpace;
    try {
        block.resize(size);
    } catch (const std::bad_alloc&) {
        return kMemErrNotEnoughSpace;
    }
    return 0;
}

// Appends `text` and a NUL to the end of a growable table; false, nothing
// changed, when the text holds a NUL or the table would pass kSTMaxSize.
template <class Alloc> bool STAppendString(std::vector<std::uint8_t, Alloc>& table, std::string_view text) {
    if (!detail::STTextFits(table.size(), text))
        return false;
    if (detail::STAliases(table, text)) {
        const std::vector<char, WipingAllocator<char>> copy(text.begin(), text.end());
        return STAppendString(table, std::string_view{copy.data(), copy.size()});
    }
    try {
        table.reserve(table.size() + text.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    table.insert(table.end(), text.begin(), text.end());
    table.push_back(0);
    return true;
}

// Replaces string n of the table that starts `offset` bytes into `block`
// (the table runs to the block's end) by `text`, growing or shrinking the
// block by the difference in length and moving the later bytes. No other
// byte changes. False, nothing changed, when the block is empty, string n is
// not complete inside it, the text holds a NUL, the block would pass
// kSTMaxSize, or memory is short. A null `text` counts as the empty text.
template <class Alloc>
bool STReplaceString(std::vector<std::uint8_t, Alloc>& block, std::size_t offset, std::size_t n,
                     std::string_view text) {
    const auto place = detail::STPlaceReplacement({block.data(), block.size()}, offset, n, text);
    if (!place)
        return false;
    if (detail::STAliases(block, text)) {
        const std::vector<char, WipingAllocator<char>> copy(text.begin(), text.end());
        return STReplaceString(block, offset, n, std::string_view{copy.data(), copy.size()});
    }
    const auto [position, oldLength] = *place;
    try {
        // Grow first so the edit below cannot fail half-way.
        block.reserve(block.size() - oldLength + text.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto at = block.begin() + static_cast<std::ptrdiff_t>(position);
    block.erase(at, at + static_cast<std::ptrdiff_t>(oldLength));
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(position), text.begin(), text.end());
    return true;
}
template <class Alloc>
bool STReplaceString(std::vector<std::uint8_t, Alloc>& block, std::size_t offset, std::size_t n,
                     const char* text) {
    return STReplaceString(block, offset, n, text == nullptr ? std::string_view{} : std::string_view{text});
}

} // namespace kv

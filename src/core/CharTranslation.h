#pragma once
// Character sets of the core: the translation between the Palm character set
// (the record file) and Mac OS Roman (text handed out by the core), Mac OS
// Roman <-> UTF-8 by our own table, and conversion between named sets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv {

// Directions of TranslateText.
inline constexpr int kMacToPalm = 0; // when a record is stored
inline constexpr int kPalmToMac = 1; // when a record is made readable

// The completed tables: a one-to-one mapping of all 256 codes and its inverse.
const std::array<std::uint8_t, 256>& PalmToMacTable();
const std::array<std::uint8_t, 256>& MacToPalmTable();

// Translates `length` bytes in place. The length is a signed 16-bit quantity
// in the stored formats: 32,768 bytes or more are left as they are (stored
// files were written that way). Other directions do nothing.
void TranslateText(void* text, std::size_t length, int direction);
inline void TranslateText(std::string& text, int direction) {
    TranslateText(text.data(), text.size(), direction);
}

// Mac OS Roman (euro sign at 0xDB) and UTF-8, by an explicit table. Every
// byte has a character, so the first direction cannot fail; the second gives
// none for invalid UTF-8 or a character Mac OS Roman lacks.
std::string MacRomanToUtf8(std::string_view text);
std::optional<std::string> Utf8ToMacRoman(std::string_view text);

// Character-set codes of CP_TranslateText; any other value is Windows-1252.
enum CPCharSet : int {
    kCPCharSetWindowsLatin1 = 0,
    kCPCharSetShiftJIS = 5,
    kCPCharSetGB2312 = 83,
    kCPCharSetMacRoman = 9000,
    kCPCharSetUTF16 = 9001, // machine byte order
    kCPCharSetUTF8 = 9999,
};

// Converts the text (up to its first NUL; for UTF-16 its first zero unit)
// from one set to another. Characters the target set lacks become "?".
// None when the text cannot be read in the source set. UTF-16 output is
// returned as its bytes in machine order.
std::optional<std::string> CP_TranslateText(int fromSet, std::string_view text, int toSet);

// The same into a caller's buffer: at most output.size() - 1 bytes of whole
// characters and a zero byte (a zero unit for UTF-16 when there is room).
// Returns the number of bytes written, or of 16-bit units for UTF-16; 0 and
// an empty output when the text cannot be read in the source set.
std::size_t CP_TranslateText(int fromSet, std::string_view text, int toSet, std::span<char> output);

} // namespace kv

#pragma once
// 8-byte identifiers of record types and categories (and, as references,
// of data records). Bytes 0-1: creation location, 2-3: creation sequence,
// 4-7: creation time in whole seconds since 2001-01-01 00:00:00 GMT; all
// big-endian. In text: 16 upper-case hexadecimal digits, byte 0 first.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kv {

struct UID {
    std::array<std::uint8_t, 8> bytes{};
    friend bool operator==(const UID&, const UID&) = default;
};
static_assert(sizeof(UID) == 8);

// The Unfiled category and the Unfiled type ("0000000000000000").
inline constexpr UID kUnfiledCategory{};
// The Web Logins type ("0000000000000012").
inline constexpr UID kWebLoginsType{{0, 0, 0, 0, 0, 0, 0, 0x12}};
// "Any category" in lookups; never stored.
inline constexpr UID kAllCategories{{0, 0, 0, 0, 0, 0, 0xFF, 0xFF}};

// The text form: 16 digits and a NUL.
inline constexpr std::size_t kUIDTextSize = 17;

// A new UID: this process's location, the next sequence number (thread-safe)
// and the current time.
void UID_Create(UID& uid);
void UID_Copy(UID& destination, const UID& source);
void UID_SetToNil(UID& uid);
bool UID_IsNil(const UID& uid);
// True when bytes 0 to 6 are 0.
bool UID_IsWellKnown(const UID& uid);
bool UID_Equal(const UID& a, const UID& b);
// 0 when equal; else the first differing bytes as unsigned values, a's
// minus b's.
int UID_Compare(const UID& a, const UID& b);
std::uint16_t UID_CreationLocation(const UID& uid);
std::uint16_t UID_CreationSequence(const UID& uid);
std::uint32_t UID_CreationTime(const UID& uid);

// Writes the 16 digits and a NUL.
void UID_ToString(const UID& uid, std::span<char, kUIDTextSize> text);
std::string UID_ToString(const UID& uid);

// Reads 16 hexadecimal digits: a character below "A" counts as a decimal
// digit, any other as an upper-case letter, unchecked (so lower-case letters
// give other bytes than their upper-case forms). A text of fewer than 16
// characters (up to its NUL for the pointer form; null included) gives the
// nil UID. Characters after the 16th are ignored.
void String_ToUID(std::string_view text, UID& uid);
void String_ToUID(const char* text, UID& uid);

// Whole seconds since 2001-01-01 00:00:00 GMT, clamped to 0..4,294,967,295.
std::uint32_t SecondsSince2001(std::chrono::system_clock::time_point time);
// The current time in that form (from the clock below).
std::uint32_t GetCurrentSysTime();
// The current time when it is greater than `previous`, else previous + 1
// (staying at the largest value once there): a rising modification time.
std::uint32_t GetCurrentModTime(std::uint32_t previous);

// The clock behind GetCurrentSysTime and UID_Create; an empty function
// restores the system clock. Meant for tests.
using SysClock = std::function<std::chrono::system_clock::time_point()>;
void SetSysClock(SysClock clock);

} // namespace kv

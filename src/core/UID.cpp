#include "core/UID.h"

#include "core/SecureRandom.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace kv {

namespace {

// 2001-01-01 00:00:00 GMT in seconds since 1970.
constexpr std::int64_t kEpoch2001 = 978307200;

struct UIDState {
    std::mutex mutex;
    bool started = false;
    std::uint16_t location = 0;
    std::uint16_t sequence = 0;
    SysClock clock;
};

UIDState& State() {
    static UIDState state;
    return state;
}

std::chrono::system_clock::time_point Now() {
    auto& s = State();
    SysClock clock;
    {
        const std::lock_guard lock(s.mutex);
        clock = s.clock;
    }
    return clock ? clock() : std::chrono::system_clock::now();
}

std::uint16_t ReadBE16(const UID& uid, std::size_t at) {
    return static_cast<std::uint16_t>((uid.bytes[at] << 8) | uid.bytes[at + 1]);
}

void WriteBE16(UID& uid, std::size_t at, std::uint16_t v) {
    uid.bytes[at] = static_cast<std::uint8_t>(v >> 8);
    uid.bytes[at + 1] = static_cast<std::uint8_t>(v);
}

std::uint8_t DigitValue(char c) {
    // Below "A" a decimal digit, else an upper-case letter; arithmetic wraps
    // like the byte it lands in.
    const auto u = static_cast<unsigned char>(c);
    return static_cast<std::uint8_t>(u < 'A' ? u - '0' : u - 'A' + 10);
}

} // namespace

void UID_Create(UID& uid) {
    // Location and first sequence number come from the kernel's source, so
    // that devices creating UIDs at the same time do not collide and the
    // shared reproducible generator is left alone.
    const std::uint32_t time = GetCurrentSysTime();
    std::uint16_t location = 0;
    std::uint16_t sequence = 0;
    {
        auto& s = State();
        const std::lock_guard lock(s.mutex);
        if (!s.started) {
            s.sequence = static_cast<std::uint16_t>(SecureRandomUInt32() % 65535u);
            s.started = true;
        }
        if (s.location == 0)
            s.location = static_cast<std::uint16_t>(SecureRandomUInt32() & 0xFFFFu);
        ++s.sequence;
        location = s.location;
        sequence = s.sequence;
    }
    WriteBE16(uid, 0, location);
    WriteBE16(uid, 2, sequence);
    uid.bytes[4] = static_cast<std::uint8_t>(time >> 24);
    uid.bytes[5] = static_cast<std::uint8_t>(time >> 16);
    uid.bytes[6] = static_cast<std::uint8_t>(time >> 8);
    uid.bytes[7] = static_cast<std::uint8_t>(time);
}

void UID_Copy(UID& destination, const UID& source) {
    destination = source;
}

void UID_SetToNil(UID& uid) {
    uid = UID{};
}

bool UID_IsNil(const UID& uid) {
    return uid == kUnfiledCategory;
}

bool UID_IsWellKnown(const UID& uid) {
    return std::all_of(uid.bytes.begin(), uid.bytes.begin() + 7, [](std::uint8_t b) { return b == 0; });
}

bool UID_Equal(const UID& a, const UID& b) {
    return a == b;
}

int UID_Compare(const UID& a, const UID& b) {
    for (std::size_t i = 0; i < a.bytes.size(); ++i)
        if (a.bytes[i] != b.bytes[i])
            return int{a.bytes[i]} - int{b.bytes[i]};
    return 0;
}

std::uint16_t UID_CreationLocation(const UID& uid) {
    return ReadBE16(uid, 0);
}

std::uint16_t UID_CreationSequence(const UID& uid) {
    return ReadBE16(uid, 2);
}

std::uint32_t UID_CreationTime(const UID& uid) {
    return (std::uint32_t{uid.bytes[4]} << 24) | (std::uint32_t{uid.bytes[5]} << 16) |
           (std::uint32_t{uid.bytes[6]} << 8) | std::uint32_t{uid.bytes[7]};
}

void UID_ToString(const UID& uid, std::span<char, kUIDTextSize> text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < uid.bytes.size(); ++i) {
        text[2 * i] = kDigits[uid.bytes[i] >> 4];
        text[2 * i + 1] = kDigits[uid.bytes[i] & 0x0F];
    }
    text[16] = '\0';
}

std::string UID_ToString(const UID& uid) {
    char text[kUIDTextSize];
    UID_ToString(uid, text);
    return std::string(text, kUIDTextSize - 1);
}

void String_ToUID(std::string_view text, UID& uid) {
    if (text.size() < 16) {
        uid = UID{};
        return;
    }
    for (std::size_t i = 0; i < uid.bytes.size(); ++i)
        uid.bytes[i] =
            static_cast<std::uint8_t>((DigitValue(text[2 * i]) << 4) + DigitValue(text[2 * i + 1]));
}

void String_ToUID(const char* text, UID& uid) {
    String_ToUID(text != nullptr ? std::string_view{text, strnlen(text, 16)} : std::string_view{}, uid);
}

std::uint32_t SecondsSince2001(std::chrono::system_clock::time_point time) {
    const auto unixSeconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    const std::int64_t seconds = static_cast<std::int64_t>(unixSeconds) - kEpoch2001;
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t GetCurrentSysTime() {
    return SecondsSince2001(Now());
}

std::uint32_t GetCurrentModTime(std::uint32_t previous) {
    const std::uint32_t now = GetCurrentSysTime();
    if (now > previous)
        return now;
    return previous == std::numeric_limits<std::uint32_t>::max() ? previous : previous + 1;
}

void SetSysClock(SysClock clock) {
    auto& s = State();
    const std::lock_guard lock(s.mutex);
    s.clock = std::move(clock);
}

} // namespace kv

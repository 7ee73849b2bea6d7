#pragma once
// Shared pieces of the exchange-format tests: a pinned time zone and clock.
#include "core/CStringArray.h"
#include "core/UID.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace kvtest {

// Central European time without tzdata: +0100 in winter, +0200 in summer.
inline constexpr const char* kBerlinTZ = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ for the life of the object and restores the previous value.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            mOld = old, mHadOld = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTZ() {
        if (mHadOld)
            ::setenv("TZ", mOld.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTZ(const ScopedTZ&) = delete;
    ScopedTZ& operator=(const ScopedTZ&) = delete;

private:
    std::string mOld;
    bool mHadOld = false;
};

// Pins the core's clock to a moment (seconds since 1970) while it lives.
class ScopedClock {
public:
    explicit ScopedClock(std::time_t seconds) {
        kv::SetSysClock([seconds] { return std::chrono::system_clock::from_time_t(seconds); });
    }
    ~ScopedClock() { kv::SetSysClock({}); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

inline std::vector<std::string> Entries(const kv::CStringArray& array) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < array.GetSize(); ++i)
        out.emplace_back(array.GetAt(i));
    return out;
}

// 2024-03-05 12:00:00 GMT.
inline constexpr std::time_t kPinnedNow = 1709640000;

} // namespace kvtest

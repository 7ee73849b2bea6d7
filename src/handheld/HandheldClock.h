#pragma once
#include <chrono>

namespace kv {

// Time and sleeping for the handheld engine. The access layer waits through it (busy retries, the in-use
// wait) and the models take their time stamps from it, so tests can run those paths without real sleeps.
class HandheldClock {
public:
    virtual ~HandheldClock() = default;
    // Seconds since 1970-01-01 00:00:00 UTC.
    virtual double now() const = 0;
    virtual void sleepFor(std::chrono::microseconds duration) = 0;

    static HandheldClock& system();
    // The clock of the models and the engine; the system clock unless a test installed another.
    static HandheldClock& current();
    // Installs a clock (nullptr restores the system clock); returns the previous one.
    static HandheldClock* setCurrent(HandheldClock* clock);
};

// Installs a clock for the lifetime of the guard.
class ScopedHandheldClock {
public:
    explicit ScopedHandheldClock(HandheldClock& clock) : mPrevious(HandheldClock::setCurrent(&clock)) {}
    ~ScopedHandheldClock() { HandheldClock::setCurrent(mPrevious); }
    ScopedHandheldClock(const ScopedHandheldClock&) = delete;
    ScopedHandheldClock& operator=(const ScopedHandheldClock&) = delete;

private:
    HandheldClock* mPrevious;
};

} // namespace kv

#pragma once
#include "handheld/HandheldClock.h"

#include <functional>
#include <vector>

namespace kv::test {

// Records sleeps instead of sleeping; time moves only when a sleep is asked for or the test sets it.
class FakeClock final : public HandheldClock {
public:
    double now() const override { return mNow; }
    void sleepFor(std::chrono::microseconds duration) override {
        sleeps.push_back(duration);
        mNow += static_cast<double>(duration.count()) / 1e6;
        if (onSleep)
            onSleep(sleeps.size());
    }
    void setNow(double seconds) { mNow = seconds; }

    std::vector<std::chrono::microseconds> sleeps;
    std::function<void(std::size_t)> onSleep;

private:
    double mNow = 1'300'000'000.0;
};

} // namespace kv::test

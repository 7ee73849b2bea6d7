#include "handheld/HandheldClock.h"

#include <atomic>
#include <thread>

namespace kv {

namespace {

class SystemClock final : public HandheldClock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    void sleepFor(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
};

std::atomic<HandheldClock*> gCurrent{nullptr};

} // namespace

HandheldClock& HandheldClock::system() {
    static SystemClock clock;
    return clock;
}

HandheldClock& HandheldClock::current() {
    HandheldClock* clock = gCurrent.load();
    return clock ? *clock : system();
}

HandheldClock* HandheldClock::setCurrent(HandheldClock* clock) {
    return gCurrent.exchange(clock);
}

} // namespace kv

/*
 * Holds a lock as points in time on one clock: when the unlocked period ends, and when the next
 * password check may run. No timer runs here; the state is worked out whenever it is asked for.
 * The number formatter at the end is independent of the lock.
 */
#include "plugin/SecuritySettingsController.h"

#include <algorithm>
#include <limits>

namespace kv {

SecuritySettingsController::SecuritySettingsController(Clock clock) : mClock(std::move(clock)) {}

std::chrono::steady_clock::time_point SecuritySettingsController::now() const {
    return mClock ? mClock() : std::chrono::steady_clock::now();
}

// Leaves the count of wrong passwords and the wait alone; rightPassword resets those.
void SecuritySettingsController::unlockFor(int minutes) {
    mIntialPassCheckComplete = true;
    mDeadline = now() + std::chrono::minutes(std::max(minutes, 1));
}

bool SecuritySettingsController::IsIntialPassCheckComplete() const {
    return mIntialPassCheckComplete && now() < mDeadline;
}

SecuritySettingsController::Milliseconds SecuritySettingsController::remaining() const {
    if (!IsIntialPassCheckComplete())
        return Milliseconds(0);
    // Rounded up, so a remainder of 0.4 ms is told as 1 and not as the 0 that means locked.
    return std::chrono::ceil<Milliseconds>(mDeadline - now());
}

void SecuritySettingsController::invalidatePass() {
    mIntialPassCheckComplete = false;
    mDeadline = {};
}

SecuritySettingsController::Milliseconds SecuritySettingsController::wrongPassword() {
    ++mWrongPasswords;
    // Doubles from 500 ms with each wrong password: the sixth gives 16000, the seventh reaches
    // 32000 and is cut to 30000. Ending the loop at the cap keeps the delay from overflowing
    // however high the count goes.
    Milliseconds delay = kFirstWrongPasswordDelay;
    for (int i = 1; i < mWrongPasswords && delay < kLongestWrongPasswordDelay; ++i)
        delay *= 2;
    delay = std::min(delay, kLongestWrongPasswordDelay);
    mNextAttempt = now() + delay;
    return delay;
}

SecuritySettingsController::Milliseconds SecuritySettingsController::waitBeforeNextAttempt() const {
    const auto t = now();
    if (mNextAttempt <= t)
        return Milliseconds(0);
    return std::chrono::ceil<Milliseconds>(mNextAttempt - t);
}

bool DMPageNumberFormatter::getObjectValue(int* value, const QStringView& text) const {
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        *value = mMinimum;
        return true;
    }
    qsizetype i = 0;
    if (trimmed[0] == u'+' || trimmed[0] == u'-')
        ++i;
    if (i == trimmed.size())
        return false;
    for (qsizetype j = i; j < trimmed.size(); ++j)
        if (trimmed[j] < u'0' || trimmed[j] > u'9')
            return false;
    bool ok = false;
    // The conversion reports numbers too long for 64 bits, and the int range is tested before the
    // narrowing cast.
    const qlonglong number = trimmed.toLongLong(&ok);
    if (!ok || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return false;
    *value = static_cast<int>(number);
    return true;
}

// With a range of 1 to 60, the empty text counts as 1 and is accepted, "0" is refused quietly, and
// a lone "-" is refused with a beep.
DMPageNumberFormatter::Partial DMPageNumberFormatter::isPartialStringValid(const QStringView& text) const {
    int value = 0;
    if (!getObjectValue(&value, text))
        return Partial::RefusedWithBeep;
    if (value < mMinimum || value > mMaximum)
        return Partial::Refused;
    return Partial::Accepted;
}

QString DMPageNumberFormatter::stringForObjectValue(const int* value) const {
    return QString::number(value ? *value : mMinimum);
}

} // namespace kv

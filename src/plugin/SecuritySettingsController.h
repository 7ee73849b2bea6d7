#pragma once
// The plug-in's own lock, kept by the host. Locked until the user's password
// is accepted, then open for the lock time counted on a steady clock from
// the last correct entry; a user change or the end of the time locks it
// again. The password itself is never kept: the bundle holds the key while
// unlocked. Wrong passwords make the next check wait longer each time.
#include <QString>
#include <QStringView>

#include <chrono>
#include <functional>

namespace kv {

class SecuritySettingsController {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Milliseconds = std::chrono::milliseconds;

    static constexpr Milliseconds kFirstWrongPasswordDelay{500};
    static constexpr Milliseconds kLongestWrongPasswordDelay{30000};

    explicit SecuritySettingsController(Clock clock = {});

    // A correct password: open for the lock time (at least a minute), from now.
    void unlockFor(int minutes);
    // Whether the check is complete and the lock time has not run out.
    bool IsIntialPassCheckComplete() const;
    // Time left until the lock returns (zero when locked).
    Milliseconds remaining() const;
    // The end of the unlocked time, or a user change.
    void invalidatePass();
    void handleUserSwitch() { invalidatePass(); }

    // A wrong password: how long the next check must wait.
    Milliseconds wrongPassword();
    void rightPassword() { mWrongPasswords = 0; mNextAttempt = {}; }
    // How long a check asked for now has to wait.
    Milliseconds waitBeforeNextAttempt() const;
    int wrongPasswords() const { return mWrongPasswords; }

private:
    std::chrono::steady_clock::time_point now() const;

    Clock mClock;
    bool mIntialPassCheckComplete = false;
    std::chrono::steady_clock::time_point mDeadline{};
    std::chrono::steady_clock::time_point mNextAttempt{};
    int mWrongPasswords = 0;
};

// The lock-time field's formatter: whole integers between a minimum and a
// maximum; the empty text stands for the minimum.
class DMPageNumberFormatter {
public:
    enum class Partial { Accepted, RefusedWithBeep, Refused };

    DMPageNumberFormatter(int minimum, int maximum) : mMinimum(minimum), mMaximum(maximum) {}
    int minimum() const { return mMinimum; }
    int maximum() const { return mMaximum; }

    // A whole integer (optional sign, white space around it) or the empty
    // text; false for anything else. The range is not checked here.
    bool getObjectValue(int* value, const QStringView& text) const;
    // Not a number: refused with a beep; outside the range: refused quietly.
    Partial isPartialStringValid(const QStringView& text) const;
    QString stringForObjectValue(const int* value) const;

private:
    int mMinimum;
    int mMaximum;
};

} // namespace kv

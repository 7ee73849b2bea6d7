/*
 * Brings up the lock panel through the host, either when the idle monitor calls DoIdle or when
 * systemDidWakeUp finds that enough clock time has passed since mStartDate.
 * installInactiveTimerWithTime sets both the monitor's delay and that date. While either path is
 * locking, mAlertIsOn is false and DoIdle does nothing.
 */
#include "panels/lock/AutoLock.h"

#include "platform/IdleMonitor.h"

#include <cmath>

namespace kv {

AutoLock::AutoLock(AutoLockHost& host, IdleMonitor& idle, std::function<QDateTime()> clock,
                   qint64 msPerMinute)
    : mHost(host), mIdle(idle), mClock(std::move(clock)), mMsPerMinute(msPerMinute) {
    if (!mClock)
        mClock = [] { return QDateTime::currentDateTimeUtc(); };
    mIdle.setIdleHandler([this] { DoIdle(); });
}

AutoLock::~AutoLock() {
    // The handler captures this, so it must not remain in the monitor, which outlives this object.
    mIdle.setIdleHandler({});
}

void AutoLock::installInactiveTimerWithTime(double minutes) {
    mIdle.stop();
    setIdleInstallDate();
    // With the default scale, 0.5 minutes becomes 30000 ms.
    mIdle.install(static_cast<qint64>(std::llround(minutes * static_cast<double>(mMsPerMinute))));
}

void AutoLock::setIdleInstallDate() {
    mStartDate = mClock();
}

void AutoLock::lockNow() {
    // An open record editor is closed only on the way to the lock panel: when
    // auto-lock does not apply, nothing the user typed there is thrown away.
    if (!mHost.autoLockApplies())
        return;
    if (mHost.recordEditorVisible())
        mHost.closeRecordEditor();
    mHost.displayLockPanel();
}

void AutoLock::DoIdle() {
    if (!mAlertIsOn)
        return;
    mAlertIsOn = false;
    lockNow();
    mAlertIsOn = true;
}

void AutoLock::systemDidWakeUp() {
    if (!mStartDate.isValid())
        return;
    const double lockSeconds = mHost.lockTimeMinutes() * 60.0;
    const double elapsed = static_cast<double>(mStartDate.msecsTo(mClock())) / 1000.0;
    // For 5 minutes the limit is 300 s: exactly 300 s locks, 299.9 s does not.
    if (lockSeconds > elapsed)
        return;
    mAlertIsOn = false;
    lockNow();
    mAlertIsOn = true;
}

void AutoLock::closeModals() {
    if (mHost.autoLockApplies())
        mHost.displayLockPanel();
    mAlertIsOn = true;
}

} // namespace kv

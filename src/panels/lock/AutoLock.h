#pragma once
// Locking by itself: after the current user's auto-lock time without input in
// the application, and on waking when at least that time has passed since the
// idle timer was installed. Auto-lock applies only when the current user has
// a password and his auto-lock is on with more than 0 minutes.
#include <QDateTime>

#include <functional>

namespace kv {

class IdleMonitor;

class AutoLockHost {
public:
    virtual ~AutoLockHost() = default;
    virtual bool autoLockApplies() = 0;
    virtual int lockTimeMinutes() = 0;
    virtual bool recordEditorVisible() = 0;
    // Ends the record editor's modal loop and hides it; the edit is dropped.
    virtual void closeRecordEditor() = 0;
    // The Lock command; returns when the lock panel has ended.
    virtual void displayLockPanel() = 0;
};

class AutoLock {
public:
    // `msPerMinute` scales the delay (tests use a few milliseconds).
    AutoLock(AutoLockHost& host, IdleMonitor& idle, std::function<QDateTime()> clock = {},
             qint64 msPerMinute = 60000);
    ~AutoLock();

    void installInactiveTimerWithTime(double minutes);
    void setIdleInstallDate();
    void DoIdle();
    void systmeWillGoSleep() {}
    void systemDidWakeUp();
    void closeModals();

    bool alertISON() const { return mAlertIsOn; }
    const QDateTime& startDate() const { return mStartDate; }

private:
    void lockNow();

    AutoLockHost& mHost;
    IdleMonitor& mIdle;
    std::function<QDateTime()> mClock;
    qint64 mMsPerMinute;
    QDateTime mStartDate;
    bool mAlertIsOn = true;
};

} // namespace kv

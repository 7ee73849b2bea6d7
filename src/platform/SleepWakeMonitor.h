#pragma once
// Sleep and wake of the computer. The system's login manager announces them
// on the system bus (org.freedesktop.login1 PrepareForSleep); where it does
// not answer, a jump of the wall clock against the monotonic clock stands in
// for the wake notice.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace kv {

class SleepWakeMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SleepWakeMonitor() override = default;

    // Whether notices can come at all.
    virtual bool isActive() const = 0;

    // The logind watcher when the system bus answers, else the clock-jump watcher.
    static std::unique_ptr<SleepWakeMonitor> createDefault(QObject* parent = nullptr);

signals:
    void willSleep();
    void didWake();
};

// logind's PrepareForSleep(true) before sleeping and (false) after waking.
class LogindSleepMonitor : public SleepWakeMonitor {
    Q_OBJECT
public:
    explicit LogindSleepMonitor(QObject* parent = nullptr);
    bool isActive() const override { return mConnected; }

private slots:
    void prepareForSleep(bool sleeping);

private:
    bool mConnected = false;
};

// Checks every `periodMs`; when the wall clock moved on by more than the
// monotonic clock plus `slackMs`, the process was suspended: a wake.
class ClockJumpWakeMonitor : public SleepWakeMonitor {
    Q_OBJECT
public:
    using WallClock = std::function<qint64()>; // ms since the epoch
    using MonotonicClock = std::function<qint64()>;

    explicit ClockJumpWakeMonitor(QObject* parent = nullptr, qint64 periodMs = 5000, qint64 slackMs = 30000,
                                  WallClock wall = {}, MonotonicClock monotonic = {});
    bool isActive() const override { return true; }
    // One check (the timer's work; tests call it with their own clocks).
    void check();

private:
    QTimer mTimer;
    qint64 mSlackMs;
    WallClock mWall;
    MonotonicClock mMonotonic;
    qint64 mLastWall = 0;
    qint64 mLastMonotonic = 0;
};

// For tests and for callers that drive notices themselves.
class ManualSleepWakeMonitor : public SleepWakeMonitor {
    Q_OBJECT
public:
    using SleepWakeMonitor::SleepWakeMonitor;
    bool isActive() const override { return true; }
    void sleep() { emit willSleep(); }
    void wake() { emit didWake(); }
};

} // namespace kv

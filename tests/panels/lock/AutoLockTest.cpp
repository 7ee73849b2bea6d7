#include "panels/lock/AutoLock.h"
#include "platform/IdleMonitor.h"
#include "platform/SleepWakeMonitor.h"

#include "panels/PanelsTestApp.h"

#include <QKeyEvent>
#include <QTest>

#include "support/WaitFor.h"
#include <QTimeZone>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kv;

namespace {

struct FakeHost : AutoLockHost {
    bool applies = true;
    int minutes = 10;
    bool editorOpen = false;
    int editorClosed = 0;
    int locks = 0;
    AutoLock* autoLock = nullptr;
    bool nestedIdleDuringLock = false;

    bool autoLockApplies() override { return applies; }
    int lockTimeMinutes() override { return minutes; }
    bool recordEditorVisible() override { return editorOpen; }
    void closeRecordEditor() override {
        editorOpen = false;
        ++editorClosed;
    }
    void displayLockPanel() override {
        ++locks;
        // The idle timer reports again while the panel's own loop runs: ignored.
        if (nestedIdleDuringLock && autoLock)
            autoLock->DoIdle();
    }
};

} // namespace

TEST(AutoLock, IdleTimerFiresAfterTheInjectedDelayAndInputRestartsIt) {
    test::panelsApp();
    FakeHost host;
    IdleMonitor idle;
    AutoLock autoLock(host, idle, {}, /*msPerMinute=*/20);
    host.autoLock = &autoLock;
    host.nestedIdleDuringLock = true;
    host.editorOpen = true;

    // Input restarts the count (a long delay, so a loaded machine cannot fire it here).
    autoLock.installInactiveTimerWithTime(500); // 10 s
    EXPECT_TRUE(idle.isCounting());
    ASSERT_TRUE(kvtest::waitFor([&] { return idle.remainingMs() < 9990; })); // some of it has run
    const int before = idle.remainingMs();
    QWidget target;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(&target, &key);
    EXPECT_GT(idle.remainingMs(), before);
    EXPECT_EQ(host.locks, 0);

    autoLock.installInactiveTimerWithTime(2); // 40 ms
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.locks > 0; }, 30000));
    EXPECT_EQ(host.locks, 1); // the nested idle call did not open a second panel
    EXPECT_EQ(host.editorClosed, 1);
    EXPECT_TRUE(autoLock.alertISON());

    // Reinstalling with another time replaces the timer.
    autoLock.installInactiveTimerWithTime(1000);
    EXPECT_EQ(idle.delayMs(), 20000);
}

TEST(AutoLock, NoLockWithoutAutoLockAndTheEditorKeepsItsEdit) {
    test::panelsApp();
    FakeHost host;
    host.applies = false;
    host.editorOpen = true;
    IdleMonitor idle;
    AutoLock autoLock(host, idle);
    autoLock.DoIdle();
    autoLock.closeModals();
    EXPECT_EQ(host.locks, 0);
    EXPECT_EQ(host.editorClosed, 0);
    EXPECT_TRUE(host.editorOpen);
}

TEST(AutoLock, WakeThroughTheFakeLocksFromTheLockTimeOn) {
    test::panelsApp();
    FakeHost host;
    IdleMonitor idle;
    QDateTime now(QDate(2024, 3, 1), QTime(9, 0), QTimeZone::utc());
    AutoLock autoLock(host, idle, [&] { return now; });
    ManualSleepWakeMonitor monitor;
    QObject::connect(&monitor, &SleepWakeMonitor::didWake, [&] { autoLock.systemDidWakeUp(); });

    monitor.wake(); // no timer installed yet: nothing to measure from
    EXPECT_EQ(host.locks, 0);
    autoLock.installInactiveTimerWithTime(10);
    now = now.addSecs(599);
    monitor.sleep();
    monitor.wake();
    EXPECT_EQ(host.locks, 0);
    now = now.addSecs(1); // exactly the lock time
    monitor.wake();
    EXPECT_EQ(host.locks, 1);

    // Changing the time reinstalls; the wake check counts from then.
    autoLock.installInactiveTimerWithTime(10);
    now = now.addSecs(300);
    monitor.wake();
    EXPECT_EQ(host.locks, 1);
    host.applies = false; // no password: nothing locks
    now = now.addSecs(3600);
    monitor.wake();
    EXPECT_EQ(host.locks, 1);
}

TEST(SleepWakeMonitor, WallClockJumpStandsInForTheWakeNotice) {
    test::panelsApp();
    qint64 wall = 1'000'000, mono = 0;
    ClockJumpWakeMonitor monitor(
        nullptr, 3'600'000, 30'000, [&] { return wall; }, [&] { return mono; });
    int wakes = 0;
    QObject::connect(&monitor, &SleepWakeMonitor::didWake, [&] { ++wakes; });
    wall += 5000, mono += 5000; // ordinary running
    monitor.check();
    wall += 40'000, mono += 5000; // the wall clock ran on while the process stood still
    monitor.check();
    wall += 5000, mono += 5000;
    monitor.check();
    EXPECT_EQ(wakes, 1);
    // Without a login manager on the bus the default falls back to the clock watcher.
    auto fallback = SleepWakeMonitor::createDefault();
    EXPECT_TRUE(fallback->isActive());
}

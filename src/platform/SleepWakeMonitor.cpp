#include "platform/SleepWakeMonitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>

namespace kv {

namespace {
constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindInterface[] = "org.freedesktop.login1.Manager";
} // namespace

std::unique_ptr<SleepWakeMonitor> SleepWakeMonitor::createDefault(QObject* parent) {
    auto logind = std::make_unique<LogindSleepMonitor>(parent);
    if (logind->isActive())
        return logind;
    return std::make_unique<ClockJumpWakeMonitor>(parent);
}

LogindSleepMonitor::LogindSleepMonitor(QObject* parent) : SleepWakeMonitor(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface())
        return;
    // Only a login manager that is there can send the notice.
    if (!bus.interface()->isServiceRegistered(QString::fromLatin1(kLogindService)).value())
        return;
    mConnected = bus.connect(QString::fromLatin1(kLogindService), QString::fromLatin1(kLogindPath),
                             QString::fromLatin1(kLogindInterface), QStringLiteral("PrepareForSleep"), this,
                             SLOT(prepareForSleep(bool)));
}

void LogindSleepMonitor::prepareForSleep(bool sleeping) {
    if (sleeping)
        emit willSleep();
    else
        emit didWake();
}

ClockJumpWakeMonitor::ClockJumpWakeMonitor(QObject* parent, qint64 periodMs, qint64 slackMs, WallClock wall,
                                           MonotonicClock monotonic)
    : SleepWakeMonitor(parent), mSlackMs(slackMs), mWall(std::move(wall)), mMonotonic(std::move(monotonic)) {
    if (!mWall)
        mWall = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!mMonotonic) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        mMonotonic = [started] { return started->elapsed(); };
    }
    mLastWall = mWall();
    mLastMonotonic = mMonotonic();
    // CLOCK_MONOTONIC stands still while the system sleeps; the wall clock does not.
    connect(&mTimer, &QTimer::timeout, this, &ClockJumpWakeMonitor::check);
    mTimer.start(static_cast<int>(periodMs));
}

void ClockJumpWakeMonitor::check() {
    const qint64 wall = mWall();
    const qint64 monotonic = mMonotonic();
    const qint64 jump = (wall - mLastWall) - (monotonic - mLastMonotonic);
    mLastWall = wall;
    mLastMonotonic = monotonic;
    if (jump > mSlackMs)
        emit didWake();
}

} // namespace kv

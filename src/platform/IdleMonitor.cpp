#include "platform/IdleMonitor.h"

#include <QCoreApplication>
#include <QEvent>

#include <limits>

namespace kv {

IdleMonitor::IdleMonitor(QObject* parent) : QObject(parent) {
    mTimer.setSingleShot(true);
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, [this] {
        if (mHandler)
            mHandler();
    });
}

IdleMonitor::~IdleMonitor() {
    if (mFiltering && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void IdleMonitor::install(qint64 delayMs) {
    mDelayMs = delayMs;
    mArmed = true;
    if (!mFiltering && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        mFiltering = true;
    }
    const qint64 capped = std::min<qint64>(delayMs, std::numeric_limits<int>::max());
    mTimer.start(static_cast<int>(std::max<qint64>(capped, 0)));
}

void IdleMonitor::stop() {
    mArmed = false;
    mTimer.stop();
}

bool IdleMonitor::isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
        return true;
    default:
        return false;
    }
}

bool IdleMonitor::eventFilter(QObject* watched, QEvent* event) {
    // Input ends an idle period and starts the next one, also after the timer
    // fired (one notice per idle period, as long as the monitor is installed).
    if (mArmed && isUserInput(event->type()))
        mTimer.start();
    return QObject::eventFilter(watched, event);
}

} // namespace kv

#pragma once
// Turns the event loop until a condition holds, for tests that wait on the bus.
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace kvtest {

// False when the condition still fails after `milliseconds`. The default is generous: a deadline
// only decides how soon a fault shows, and a loaded machine with sanitizers is slow.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace kvtest

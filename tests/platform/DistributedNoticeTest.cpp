/*
 * Posts a notice on the session bus and checks that a listener on a second, named connection gets
 * it exactly once. The Receiver counts what arrives while the test pumps the Qt event loop that
 * app() makes possible. Without a session bus the test is skipped.
 */
#include "platform/DistributedNotice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QObject>

#include <gtest/gtest.h>

namespace {

class Receiver : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void received() { ++count; }
};

// QCoreApplication keeps references to argc and argv, so they are static. An application that
// exists already is used, since Qt allows only one.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "kvplatform_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? *instance : *QCoreApplication::instance();
}

} // namespace

TEST(DistributedNotice, ReachesAnotherConnection) {
    app();
    QDBusConnection listener = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notice-listener");
    if (!listener.isConnected())
        GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
    Receiver receiver;
    ASSERT_TRUE(listener.connect(QString(), kv::kNoticeObjectPath, kv::kNoticeInterface,
                                 kv::kNoticeDefaultUserChanged, &receiver, SLOT(received())));
    ASSERT_TRUE(kv::postDistributedNotice(kv::kNoticeDefaultUserChanged));
    // Waits for the bus, not for a fixed time.
    QDeadlineTimer deadline(30000);
    // Each pass waits at most 50 ms, so the deadline is looked at even when no event comes.
    while (receiver.count == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(receiver.count, 1);
    QDBusConnection::disconnectFromBus("notice-listener");
}

#include "DistributedNoticeTest.moc"

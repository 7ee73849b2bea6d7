// The application's link to the browser host: a host of our user announces
// itself, and the fill request goes to that one name only.
#include "app/ApplicationBus.h"
#include "app/BrowserHostLink.h"
#include "platform/BusPeer.h"

#include "app/AppTestSupport.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using kvtest::waitFor;

// A browser host stand-in: reads the login from the passed pipe; with
// `holdReplies` the answer waits, as the real host's waits for the browser.
class FakeHost : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.morrowvale.Kevrolin.BrowserHost")
public:
    QStringList fills;
    bool holdReplies = false;
    QList<QDBusMessage> held;
    void answerHeld() {
        for (const QDBusMessage& call : held)
            bus->send(call.createReply(true));
        held.clear();
    }
    QDBusConnection* bus = nullptr;
public slots:
    Q_SCRIPTABLE bool Fill(const QDBusUnixFileDescriptor& login) {
        QFile pipe;
        QByteArray bytes;
        if (login.isValid() && pipe.open(login.fileDescriptor(), QIODevice::ReadOnly))
            bytes = pipe.readAll();
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        fills << QStringList{o.value("url").toString(), o.value("userName").toString(), o.value("password").toString(),
                             o.value("autoSubmit").toBool() ? "submit" : "fill"}
                     .join('|');
        if (holdReplies) {
            setDelayedReply(true);
            held << message();
        }
        return true;
    }
};

// A host process stand-in on a connection of its own.
struct HostConnection {
    explicit HostConnection(const QString& name) : connectionName(name) {
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
        host.bus = bus.get();
        bus->registerObject("/com/morrowvale/KevrolinBrowserHost", &host, QDBusConnection::ExportScriptableSlots);
    }
    ~HostConnection() {
        bus.reset();
        QDBusConnection::disconnectFromBus(connectionName);
    }
    void announceTo(const QString& applicationName) {
        QDBusMessage call = QDBusMessage::createMethodCall(applicationName, "/com/morrowvale/Kevrolin/BrowserLink",
                                                           "com.morrowvale.Kevrolin.BrowserLink", "AnnounceHost");
        // Answered once the link has taken the announcement (or refused it).
        bus->call(call, QDBus::BlockWithGui, 5000);
    }
    QString connectionName;
    FakeHost host;
    std::unique_ptr<QDBusConnection> bus;
};

// This test program stands for the browser host: the link trusts only the
// program it is given.
TEST(BrowserHostLink, FillGoesToTheAnnouncedHostOnlyAndThePasswordIsWiped) {
    kvtest::app();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        GTEST_SKIP() << "no session bus";
    kv::BrowserHostLink link(session, kv::ownExecutable());
    ASSERT_TRUE(link.attach());

    QString password = "p\"w\\";
    EXPECT_FALSE(link.sendFill("https://bank.example", "anna", password, false));
    EXPECT_TRUE(password.isEmpty());

    HostConnection silent("silent-host"); // on the bus, never announced
    auto announced = std::make_unique<HostConnection>("announced-host");
    announced->announceTo(session.baseService());
    ASSERT_TRUE(waitFor([&] { return link.hostName() == announced->bus->baseService(); }));

    password = QString::fromUtf8("p\u00e4\"w\\");
    EXPECT_TRUE(link.sendFill("www.bank.example", "anna", password, true));
    EXPECT_TRUE(password.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !announced->host.fills.isEmpty(); }));
    EXPECT_EQ(announced->host.fills,
              QStringList({QString::fromUtf8("http://www.bank.example|anna|p\u00e4\"w\\|submit")}));
    EXPECT_TRUE(silent.host.fills.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !link.fillInProgress(); }));

    // The host went away: it is forgotten and nothing is sent anywhere.
    announced.reset();
    ASSERT_TRUE(waitFor([&] { return link.hostName().isEmpty(); }));
    password = "x";
    EXPECT_FALSE(link.sendFill("https://bank.example", "anna", password, false));
    EXPECT_TRUE(password.isEmpty());
    EXPECT_TRUE(silent.host.fills.isEmpty());
}

// A process of our user that is not the browser host of this installation
// announces itself: it is not taken, and web login sends it nothing.
TEST(BrowserHostLink, AnnouncerThatIsNotTheHostGetsNothing) {
    kvtest::app();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        GTEST_SKIP() << "no session bus";
    kv::BrowserHostLink link(session, "/usr/lib/kevrolin-elsewhere/kevrolin-browser-host");
    ASSERT_TRUE(link.attach());
    HostConnection probe("probe-host");
    probe.announceTo(session.baseService());
    EXPECT_TRUE(link.hostName().isEmpty());
    QString password = "secret";
    EXPECT_FALSE(link.sendFill("https://bank.example", "anna", password, false));
    EXPECT_TRUE(password.isEmpty());
    EXPECT_TRUE(probe.host.fills.isEmpty());
}

// Two quick web logins: the second is dropped while the host has not answered
// the first; once it has, the next one goes out.
TEST(BrowserHostLink, OneFillAtATime) {
    kvtest::app();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        GTEST_SKIP() << "no session bus";
    kv::BrowserHostLink link(session, kv::ownExecutable());
    ASSERT_TRUE(link.attach());
    HostConnection host("slow-host");
    host.host.holdReplies = true;
    host.announceTo(session.baseService());
    ASSERT_TRUE(waitFor([&] { return !link.hostName().isEmpty(); }));

    QString first = "one";
    QString second = "two";
    EXPECT_EQ(link.fill("https://a.example", "u", first, false), kv::BrowserHostLink::FillResult::Sent);
    EXPECT_EQ(link.fill("https://a.example", "u", second, false), kv::BrowserHostLink::FillResult::Busy);
    EXPECT_TRUE(second.isEmpty());
    ASSERT_TRUE(waitFor([&] { return host.host.held.size() == 1; }));
    EXPECT_EQ(host.host.fills, QStringList({"https://a.example|u|one|fill"}));

    QSignalSpy finished(&link, &kv::BrowserHostLink::fillFinished);
    host.host.answerHeld();
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    QString third = "three";
    EXPECT_EQ(link.fill("https://a.example", "u", third, false), kv::BrowserHostLink::FillResult::Sent);
    ASSERT_TRUE(waitFor([&] { return host.host.fills.size() == 2; }));
    host.host.answerHeld();
}

// What crosses the bus for a fill: a descriptor, never the login's values.
TEST(BrowserHostLink, BusMonitorSeesNoPassword) {
    kvtest::app();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        GTEST_SKIP() << "no session bus";
    kv::BrowserHostLink link(session, kv::ownExecutable());
    ASSERT_TRUE(link.attach());
    HostConnection host("monitored-host");
    host.announceTo(session.baseService());
    ASSERT_TRUE(waitFor([&] { return !link.hostName().isEmpty(); }));

    QProcess monitor;
    monitor.start("dbus-monitor", {"--session", "--monitor"});
    if (!monitor.waitForStarted(60000))
        GTEST_SKIP() << "no dbus-monitor";
    QByteArray seen;
    // The monitor prints its own NameAcquired/NameLost once it watches.
    ASSERT_TRUE(waitFor([&] {
        seen += monitor.readAllStandardOutput();
        return seen.contains("NameLost") || seen.contains("NameAcquired");
    }));
    QString password = "Tr0ub4dor-monitor-secret";
    QString user = "monitor-user-name";
    ASSERT_TRUE(link.sendFill("https://monitor.example/login", user, password, false));
    ASSERT_TRUE(waitFor([&] {
        seen += monitor.readAllStandardOutput();
        return !host.host.fills.isEmpty() && seen.contains("member=Fill") && seen.contains("method return");
    }));
    monitor.terminate();
    ASSERT_TRUE(monitor.waitForFinished(60000));
    seen += monitor.readAllStandardOutput();
    EXPECT_EQ(host.host.fills, QStringList({"https://monitor.example/login|monitor-user-name|Tr0ub4dor-monitor-secret|fill"}));
    EXPECT_TRUE(seen.contains("file descriptor"));
    EXPECT_FALSE(seen.contains("Tr0ub4dor-monitor-secret"));
    EXPECT_FALSE(seen.contains("monitor-user-name"));
    EXPECT_FALSE(seen.contains("monitor.example"));
}

// The browser host sends the standard form: "av" holding one variant of the address text.
TEST(BrowserHostLink, ApplicationTakesTheHostsAddWebLoginRequest) {
    kvtest::app();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString name = QStringLiteral("com.morrowvale.KevrolinLinkTest%1").arg(::getpid());
    kv::ApplicationBus bus;
    ASSERT_TRUE(bus.claim(name));
    QSignalSpy add(&bus, &kv::ApplicationBus::addWebLoginRequested);
    HostConnection host("add-host");
    QDBusMessage call = QDBusMessage::createMethodCall(name, "/com/morrowvale/Kevrolin",
                                                       "org.freedesktop.Application", "ActivateAction");
    const QString url = QString::fromUtf8("https://b\u00fccher.example/anmelden");
    call.setArguments({"add-web-login", QVariant::fromValue(QVariantList{QVariant(url)}), QVariantMap()});
    host.bus->send(call);
    ASSERT_TRUE(waitFor([&] { return !add.isEmpty(); }));
    EXPECT_EQ(add.at(0).at(0).toString(), url);
    bus.release();
}

TEST(BrowserHostLink, PageAddressGainsASchemeOnlyForWww) {
    const QList<std::pair<QString, QString>> cases = {{"www.a.example", "http://www.a.example"},
                                                      {"https://www.a.example", "https://www.a.example"},
                                                      {"a.example", "a.example"},
                                                      {"", ""}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(kv::BrowserHostLink::pageAddress(in), out) << in.toStdString();
}

} // namespace

#include "BrowserHostLinkTest.moc"

// The application's link to the browser host: a host of our user announces
// itself, and the fill request goes to that one name only.
#include "app/ApplicationBus.h"
#include "app/BrowserHostLink.h"

#include "app/AppTestSupport.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using kvtest::waitFor;

class FakeHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.morrowvale.Kevrolin.BrowserHost")
public:
    QStringList fills;
public slots:
    Q_SCRIPTABLE void Fill(const QString& url, const QString& user, const QString& password, bool submit) {
        fills << QStringList{url, user, password, submit ? "submit" : "fill"}.join('|');
    }
};

// A host process stand-in on a connection of its own.
struct HostConnection {
    explicit HostConnection(const QString& name) : connectionName(name) {
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
        bus->registerObject("/com/morrowvale/KevrolinBrowserHost", &host, QDBusConnection::ExportScriptableSlots);
    }
    ~HostConnection() {
        bus.reset();
        QDBusConnection::disconnectFromBus(connectionName);
    }
    void announceTo(const QString& applicationName) {
        QDBusMessage call = QDBusMessage::createMethodCall(applicationName, "/com/morrowvale/Kevrolin/BrowserLink",
                                                           "com.morrowvale.Kevrolin.BrowserLink", "AnnounceHost");
        bus->send(call);
    }
    QString connectionName;
    FakeHost host;
    std::unique_ptr<QDBusConnection> bus;
};

TEST(BrowserHostLink, FillGoesToTheAnnouncedHostOnlyAndThePasswordIsWiped) {
    kvtest::app();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        GTEST_SKIP() << "no session bus";
    kv::BrowserHostLink link(session);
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

    // The host went away: it is forgotten and nothing is sent anywhere.
    announced.reset();
    ASSERT_TRUE(waitFor([&] { return link.hostName().isEmpty(); }));
    password = "x";
    EXPECT_FALSE(link.sendFill("https://bank.example", "anna", password, false));
    EXPECT_TRUE(password.isEmpty());
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(silent.host.fills.isEmpty());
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

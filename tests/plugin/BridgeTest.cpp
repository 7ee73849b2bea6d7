// The bridge: forwarding to the loaded bundle (or its defaults without one),
// the reload on the application's notice, and the link that asks the
// application to add a web login.
#include "PluginTestSupport.h"
#include "platform/BusPeer.h"
#include "PrivateBus.h"

#include "plugin/KVLPluginInterface.h"

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QSignalSpy>

#include <unistd.h>

using kv::KevrolinDataBaseWrapper;
using kv::KVLPluginInterface;

namespace {

// Stands in for the running application on a connection of its own.
class FakeApplication : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    QStringList calls;
public slots:
    void Activate(const QVariantMap&) {}
    void Open(const QStringList&, const QVariantMap&) {}
    void ActivateAction(const QString& action, const QVariantList& parameter, const QVariantMap&) {
        // The address arrives as the standard "av": one variant holding the text.
        const bool plainText = parameter.size() == 1 && parameter[0].typeId() == QMetaType::QString;
        calls << action + " " + (plainText ? parameter[0].toString() : QStringLiteral("<not one text>"));
    }
};

class OnBus {
public:
    explicit OnBus(const QString& connection) : mName(connection) {
        mBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, mName));
    }
    ~OnBus() {
        mBus.reset();
        QDBusConnection::disconnectFromBus(mName);
    }
    QDBusConnection& bus() { return *mBus; }
    bool claim(const QString& name, QObject* object = nullptr) {
        if (object && !mBus->registerObject("/com/morrowvale/Kevrolin", object, QDBusConnection::ExportAllSlots))
            return false;
        return mBus->registerService(name);
    }

private:
    QString mName;
    std::unique_ptr<QDBusConnection> mBus;
};

// What the bridge told of each add request, in order: "delivered" or its problem.
struct Answers {
    QStringList told;
    KVLPluginInterface::AddRecordAnswer next() {
        return [this](bool delivered, const QString& problem) {
            told << (delivered ? QStringLiteral("delivered") : problem);
        };
    }
};

QString uniqueName(const char* what) {
    return QStringLiteral("com.morrowvale.KevrolinTest.%1.p%2").arg(QLatin1String(what)).arg(::getpid());
}

class Bridge : public kvtest::PluginFixture {
protected:
    KVLPluginInterface::Options options(const QString& bundle = QString()) {
        KVLPluginInterface::Options o;
        o.bundlePath = bundle;
        // The in-process stand-ins run this test program: it is the application here.
        o.applicationPath = kv::ownExecutable();
        o.defaults = &mDefaults;
        o.applicationBusName = uniqueName("app");
        o.launcher = [this](const QString& path) {
            mLaunched << path;
            return true;
        };
        return o;
    }
    kv::PluginDefaultsInMemory mDefaults;
    QStringList mLaunched;
};

TEST_F(Bridge, WithoutTheBundleEveryOperationGivesItsDefault) {
    for (const QString& path : {QString(), mRoot.filePath("missing/KVLSafari.so"), QString(KV_FAKE_APP)}) {
        SCOPED_TRACE(path.toStdString());
        KVLPluginInterface bridge(options(path));
        EXPECT_FALSE(bridge.hasBundle());
        EXPECT_TRUE(bridge.getDefaultUserName().isNull());
        EXPECT_FALSE(bridge.isPasswordEnabled());
        EXPECT_FALSE(bridge.checkPasswordValidity("x"));
        bridge.decryptWithPassword("x");
        EXPECT_EQ(bridge.webloginsArray(), std::nullopt);
        EXPECT_EQ(bridge.allItemsArray(), std::nullopt);
        EXPECT_EQ(bridge.allTypesDictionary(KevrolinDataBaseWrapper::kWebLoginsUID), std::nullopt);
        bridge.reloadDB();
        QSignalSpy reloaded(&bridge, &KVLPluginInterface::recordsReloaded);
        bridge.reloadWeblogins();
        EXPECT_EQ(reloaded.count(), 0);
        EXPECT_FALSE(bridge.autoSubmit());
        bridge.setAutoSubmit(true);
        EXPECT_EQ(bridge.securityLockTime(), 0);
        bridge.setSecurityLockTime(9);
        EXPECT_FALSE(mDefaults.value("SafariPlugInLockTime").isValid());
    }
}

TEST_F(Bridge, LoadedBundleAnswersAndReloadsAfterTheApplicationSaves) {
    application(/*post=*/true);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank", "anna", "pw", "https://bank.example");
    KVLPluginInterface bridge(options(KV_BUNDLE));
    ASSERT_TRUE(bridge.hasBundle());
    EXPECT_EQ(bridge.getDefaultUserName(), mApp->getDefaultUser());
    EXPECT_FALSE(bridge.isPasswordEnabled());
    ASSERT_EQ(bridge.webloginsArray()->size(), 1);

    // Lock time: stored in the plug-in's own defaults, 30 when unset.
    EXPECT_EQ(bridge.securityLockTime(), 30);
    EXPECT_EQ(mDefaults.value("SafariPlugInLockTime").toInt(), 30);
    bridge.setSecurityLockTime(12);
    EXPECT_EQ(bridge.securityLockTime(), 12);

    // The application saves a new record and posts "KVRLDBModified".
    QSignalSpy reloaded(&bridge, &KVLPluginInterface::recordsReloaded);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, QString::fromUtf8("B\u00fccher"), "bo", "pw2", "https://b.example");
    ASSERT_TRUE(kvtest::waitFor([&] { return reloaded.count() > 0; }));
    const QVariantList logins = *bridge.webloginsArray();
    ASSERT_EQ(logins.size(), 2);
    EXPECT_EQ(logins[1].toMap().value("Description ").toString(), QString::fromUtf8("B\u00fccher"));
}

TEST_F(Bridge, RunningApplicationGetsOneAddWebLoginWithTheWholeAddress) {
    OnBus app("fake-app");
    FakeApplication fake;
    KVLPluginInterface::Options o = options();
    ASSERT_TRUE(app.claim(o.applicationBusName, &fake));
    KVLPluginInterface bridge(o);
    const QString url = QString::fromUtf8("https://b\u00fccher.example/\u00e4?q=\u65e5\u672c");
    Answers answers;
    EXPECT_EQ(bridge.addNewRecord(url, answers.next()), 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return !fake.calls.isEmpty() && !answers.told.isEmpty(); }));
    // A second call would have come before the answer to this one.
    ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), app.bus().baseService()));
    EXPECT_EQ(fake.calls, QStringList({"add-web-login " + url}));
    EXPECT_EQ(answers.told, QStringList({"delivered"}));
    EXPECT_TRUE(mLaunched.isEmpty());
    EXPECT_TRUE(bridge.mnewItemURL().isNull());
}

// The application of this installation that does not take the call (here an
// object without the interface) is no success.
TEST_F(Bridge, AnApplicationThatRefusesTheCallIsNoSuccess) {
    OnBus app("refusing-app");
    QObject nothing;
    KVLPluginInterface::Options o = options();
    ASSERT_TRUE(app.claim(o.applicationBusName, &nothing));
    KVLPluginInterface bridge(o);
    Answers answers;
    EXPECT_EQ(bridge.addNewRecord("https://refused.example", answers.next()), 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return !answers.told.isEmpty(); }));
    ASSERT_EQ(answers.told.size(), 1);
    EXPECT_TRUE(answers.told.first().startsWith("Kevrolin did not take the page (")) << answers.told.first().toStdString();
}

// An application that cannot be started, or is started but never takes its
// name, is told as such; the address is dropped, so nothing arrives later.
TEST_F(Bridge, AnApplicationThatDoesNotStartIsToldAndItsAddressDropped) {
    for (const bool starts : {false, true}) {
        SCOPED_TRACE(starts ? "started, never on the bus" : "could not be started");
        KVLPluginInterface::Options o = options();
        o.launchWaitMilliseconds = 200;
        o.launcher = [&](const QString& path) {
            mLaunched << path;
            return starts;
        };
        KVLPluginInterface bridge(o);
        Answers answers;
        EXPECT_EQ(bridge.addNewRecord("https://late.example", answers.next()), 0);
        ASSERT_TRUE(kvtest::waitFor([&] { return !answers.told.isEmpty(); }));
        EXPECT_EQ(answers.told, QStringList({starts ? "Kevrolin did not start in time, so the page was not added."
                                                    : "Kevrolin could not be started, so the page was not added."}));
        EXPECT_TRUE(bridge.mnewItemURL().isNull());

        // The application appearing afterwards gets nothing.
        OnBus app("late-app");
        FakeApplication fake;
        ASSERT_TRUE(app.claim(o.applicationBusName, &fake));
        ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), app.bus().baseService()));
        EXPECT_TRUE(fake.calls.isEmpty());
        EXPECT_EQ(answers.told.size(), 1);
    }
}

// A process of our user holding the application's name without being the
// application of this installation gets no page address.
TEST_F(Bridge, NameSquatterGetsNoAddress) {
    OnBus squatter("squatter");
    FakeApplication fake;
    KVLPluginInterface::Options o = options();
    o.applicationPath = "/usr/lib/kevrolin-elsewhere/kevrolin";
    ASSERT_TRUE(squatter.claim(o.applicationBusName, &fake));
    KVLPluginInterface bridge(o);
    EXPECT_FALSE(bridge.FindDesktop());
    Answers answers;
    bridge.addNewRecord("https://private.example/account", answers.next());
    ASSERT_TRUE(kvtest::waitFor([&] { return !answers.told.isEmpty(); }));
    // A call answered after the address was handled: anything sent came before it.
    ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), squatter.bus().baseService()));
    EXPECT_TRUE(fake.calls.isEmpty());
    EXPECT_EQ(answers.told, QStringList({"Another program holds Kevrolin's name on the session bus, so the page "
                                         "was not sent to it."}));
    EXPECT_TRUE(bridge.mnewItemURL().isNull());
}

TEST_F(Bridge, NotRunningApplicationIsStartedAndGetsTheLastAddressOnceItsNameAppears) {
    KVLPluginInterface::Options o = options();
    KVLPluginInterface bridge(o);
    Answers first, second;
    EXPECT_EQ(bridge.addNewRecord("https://first.example", first.next()), 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return !mLaunched.isEmpty(); }));
    EXPECT_EQ(mLaunched, QStringList({kv::ownExecutable()}));
    EXPECT_EQ(bridge.addNewRecord("https://second.example", second.next()), 0);
    EXPECT_EQ(first.told, QStringList({"A later New Record took the place of this one."}));

    // Another program appearing on the bus sends nothing.
    OnBus other("unrelated");
    FakeApplication unrelated;
    ASSERT_TRUE(other.claim(uniqueName("other"), &unrelated));
    // The bridge has seen the new name and anything it sent on it has arrived.
    ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), other.bus().baseService()));
    EXPECT_TRUE(unrelated.calls.isEmpty());
    EXPECT_EQ(bridge.mnewItemURL(), "https://second.example");

    OnBus app("fake-app");
    FakeApplication fake;
    ASSERT_TRUE(app.claim(o.applicationBusName, &fake));
    ASSERT_TRUE(kvtest::waitFor([&] { return !fake.calls.isEmpty(); }));
    ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), app.bus().baseService()));
    EXPECT_EQ(fake.calls, QStringList({"add-web-login https://second.example"}));
    ASSERT_TRUE(kvtest::waitFor([&] { return !second.told.isEmpty(); }));
    EXPECT_EQ(second.told, QStringList({"delivered"}));
    EXPECT_EQ(first.told.size(), 1);
    EXPECT_EQ(mLaunched.size(), 1);
    EXPECT_TRUE(unrelated.calls.isEmpty());
}

// The real start: by absolute path (no activation file), or by the bus's activation.
TEST_F(Bridge, FixtureApplicationIsStartedAndReceivesTheAddress) {
    for (const bool activation : {false, true}) {
        SCOPED_TRACE(activation ? "bus activation" : "started by path");
        const QString log = mRoot.filePath(activation ? "activated.log" : "spawned.log");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KV_FAKE_APP_LOG", log);
        environment.insert("KV_FAKE_APP_NAME", "com.morrowvale.Kevrolin");
        qputenv("KV_FAKE_APP_LOG", log.toUtf8());
        qputenv("KV_FAKE_APP_NAME", "com.morrowvale.Kevrolin");
        kvtest::PrivateBus bus;
        ASSERT_TRUE(bus.start(environment));
        if (activation)
            bus.addService("com.morrowvale.Kevrolin", KV_FAKE_APP);
        const QString connection = activation ? "private-activation" : "private-path";
        // A program started by path finds the bus through its environment, as the real one would.
        const QByteArray outerBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        {
            KVLPluginInterface::Options o = options();
            o.bus = QDBusConnection::connectToBus(bus.address(), connection);
            ASSERT_TRUE(o.bus.isConnected());
            o.applicationBusName = "com.morrowvale.Kevrolin";
            o.applicationPath = KV_FAKE_APP;
            o.launcher = activation ? KVLPluginInterface::Launcher([this](const QString& path) {
                mLaunched << path;
                return false;
            })
                                    : KVLPluginInterface::Launcher();
            KVLPluginInterface bridge(o);
            const QString url = QString::fromUtf8("https://\u00fcber.example/login");
            EXPECT_EQ(bridge.addNewRecord(url), 0);
            ASSERT_TRUE(kvtest::waitFor(
                [&] {
                    QFile f(log);
                    return f.open(QIODevice::ReadOnly) && f.readAll().endsWith('\n');
                },
                60000));
            QFile f(log);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(f.readAll()), "add-web-login " + url + "\n");
            EXPECT_TRUE(mLaunched.isEmpty());
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", outerBus);
        QDBusConnection::disconnectFromBus(connection);
    }
}

} // namespace

#include "BridgeTest.moc"

// The bridge: forwarding to the loaded bundle (or its defaults without one),
// the reload on the application's notice, and the link that asks the
// application to add a web login once it has proved itself.
#include "FakeApplicationLink.h"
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

// What the bridge and the stand-in applications below prove themselves with.
const QByteArray kLinkKey = QByteArrayLiteral("bridge test link key");

// Stands in for the running application on a connection of its own; a page
// given to it through the standard interface is recorded too.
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
    bool claim(const QString& name, QObject* object = nullptr, QObject* link = nullptr) {
        if (object && !mBus->registerObject("/com/morrowvale/Kevrolin", object, QDBusConnection::ExportAllSlots))
            return false;
        if (link && !mBus->registerObject("/com/morrowvale/Kevrolin/BrowserLink", link, QDBusConnection::ExportAllSlots))
            return false;
        return mBus->registerService(name);
    }

private:
    QString mName;
    std::unique_ptr<QDBusConnection> mBus;
};

// What the bridge told of each add request, in order: the outcome, or the problem.
struct Answers {
    QStringList told;
    KVLPluginInterface::AddRecordAnswer next() {
        return [this](KVLPluginInterface::AddRecordOutcome outcome, const QString& problem) {
            using Outcome = KVLPluginInterface::AddRecordOutcome;
            told << (outcome == Outcome::Added              ? QStringLiteral("added")
                     : outcome == Outcome::WaitingForUnlock ? QStringLiteral("waitingForUnlock")
                     : outcome == Outcome::WaitingForWindow ? QStringLiteral("waitingForWindow")
                     : outcome == Outcome::WaitingForProof  ? QStringLiteral("waitingForProof")
                                                            : problem);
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
        o.prover = kvtest::keyProver(kLinkKey);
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

    // The application (holding its name) saves a new record and posts "KVRLDBModified".
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.registerService(uniqueName("app")));
    QSignalSpy reloaded(&bridge, &KVLPluginInterface::recordsReloaded);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, QString::fromUtf8("B\u00fccher"), "bo", "pw2", "https://b.example");
    ASSERT_TRUE(kvtest::waitFor([&] { return reloaded.count() > 0; }));
    const QVariantList logins = *bridge.webloginsArray();
    ASSERT_EQ(logins.size(), 2);
    EXPECT_EQ(logins[1].toMap().value("Description ").toString(), QString::fromUtf8("B\u00fccher"));
    session.unregisterService(uniqueName("app"));
}

// Only once the owner of the name has proved itself does the page go, as the
// whole address and through the link; the answer is the application's decision.
TEST_F(Bridge, RunningApplicationGetsOneAddWebLoginWithTheWholeAddress) {
    OnBus app("fake-app");
    FakeApplication fake;
    kvtest::FakeApplicationLink link(kvtest::keyProver(kLinkKey));
    link.decision = "waitingForWindow";
    KVLPluginInterface::Options o = options();
    ASSERT_TRUE(app.claim(o.applicationBusName, &fake, &link));
    KVLPluginInterface bridge(o);
    const QString url = QString::fromUtf8("https://b\u00fccher.example/\u00e4?q=\u65e5\u672c");
    Answers answers;
    EXPECT_EQ(bridge.addNewRecord(url, answers.next()), 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return !link.calls.isEmpty() && !answers.told.isEmpty(); }));
    // A second call would have come before the answer to this one.
    ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), app.bus().baseService()));
    EXPECT_EQ(link.calls, QStringList({"add-web-login " + url}));
    EXPECT_TRUE(fake.calls.isEmpty());
    EXPECT_EQ(answers.told, QStringList({"waitingForWindow"}));
    EXPECT_EQ(bridge.provenApplication(), app.bus().baseService());
    EXPECT_EQ(link.provenHosts, QStringList({QDBusConnection::sessionBus().baseService()}));
    EXPECT_TRUE(mLaunched.isEmpty());
    EXPECT_TRUE(bridge.mnewItemURL().isNull());
}

// The owner of the name may even run our program: without the record file's
// key (a forged proof, no link at all) it gets no page; an application that
// proved itself and refuses the page is no success; and without a key of our
// own nothing is sent at all.
TEST_F(Bridge, NoPageGoesWithoutTheProofAndARefusalIsNoSuccess) {
    struct Case {
        const char* what;
        bool link;
        bool forge;
        QString decision;
        bool ourKey;
        const char* told;
    };
    const Case cases[] = {
        {"forged proof", true, true, "added", true,
         "The program holding Kevrolin's name on the session bus could not show that it is Kevrolin, so the page "
         "was not sent to it."},
        {"no link", false, false, "added", true,
         "The program holding Kevrolin's name on the session bus could not show that it is Kevrolin, so the page "
         "was not sent to it."},
        {"refused", true, false, "", true, "Kevrolin did not take the page (the page address is not wanted here)."},
        {"no key here", true, false, "added", false,
         "The browser sends pages only to a Kevrolin whose record file has a master password: without one it "
         "cannot tell Kevrolin from another program. The page was not sent."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnBus app("refusing-app");
        FakeApplication fake;
        kvtest::FakeApplicationLink link(kvtest::keyProver(kLinkKey));
        link.forge = c.forge;
        link.decision = c.decision;
        KVLPluginInterface::Options o = options();
        if (!c.ourKey)
            o.prover = [](const QByteArray&) { return std::optional<QByteArray>(); };
        ASSERT_TRUE(app.claim(o.applicationBusName, &fake, c.link ? &link : nullptr));
        KVLPluginInterface bridge(o);
        Answers answers;
        bridge.addNewRecord("https://private.example/account?session=s3cret", answers.next());
        ASSERT_TRUE(kvtest::waitFor([&] { return !answers.told.isEmpty(); }));
        ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), app.bus().baseService()));
        EXPECT_EQ(answers.told, QStringList({c.told}));
        EXPECT_TRUE(fake.calls.isEmpty());
        EXPECT_EQ(link.calls.size(), c.decision.isEmpty() ? 1 : 0);
        EXPECT_EQ(bridge.provenApplication().isEmpty(), c.forge || !c.link || !c.ourKey);
        EXPECT_TRUE(bridge.mnewItemURL().isNull());
    }
}

// An application at its start-up unlock holds no key yet: the page waits for
// its proof, asked for again, and goes once it is unlocked; one that is never
// unlocked has its page dropped after the wait, and the browser is told.
TEST_F(Bridge, APageWaitsForTheApplicationsUnlock) {
    for (const bool unlocks : {true, false}) {
        SCOPED_TRACE(unlocks ? "unlocked" : "never unlocked");
        OnBus app("locked-app");
        FakeApplication fake;
        kvtest::FakeApplicationLink link; // no key yet
        KVLPluginInterface::Options o = options();
        o.proofWaitMilliseconds = unlocks ? 60000 : 1500; // asked three times meanwhile
        ASSERT_TRUE(app.claim(o.applicationBusName, &fake, &link));
        KVLPluginInterface bridge(o);
        QSignalSpy dropped(&bridge, &KVLPluginInterface::addRecordDropped);
        Answers answers;
        EXPECT_EQ(bridge.addNewRecord("https://wait.example/", answers.next()), 0);
        ASSERT_TRUE(kvtest::waitFor([&] { return !answers.told.isEmpty(); }));
        EXPECT_EQ(answers.told, QStringList({"waitingForProof"}));
        ASSERT_TRUE(kvtest::waitFor([&] { return link.proofsAsked >= 2; })) << "asked again";
        EXPECT_TRUE(link.calls.isEmpty());
        if (unlocks) {
            link.prover = kvtest::keyProver(kLinkKey);
            ASSERT_TRUE(kvtest::waitFor([&] { return !link.calls.isEmpty(); }));
            EXPECT_EQ(link.calls, QStringList({"add-web-login https://wait.example/"}));
            EXPECT_EQ(dropped.count(), 0);
        } else {
            ASSERT_TRUE(kvtest::waitFor([&] { return dropped.count() == 1; }));
            EXPECT_EQ(dropped.at(0).at(0).toString(), "Kevrolin did not take the page within two minutes: it must "
                                                      "be running and unlocked to add a page.");
            EXPECT_TRUE(bridge.mnewItemURL().isNull());
            link.prover = kvtest::keyProver(kLinkKey);
            bridge.proveApplication();
            ASSERT_TRUE(kvtest::waitFor([&] { return !bridge.provenApplication().isEmpty(); }));
            ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), app.bus().baseService()));
            EXPECT_TRUE(link.calls.isEmpty());
        }
        EXPECT_EQ(answers.told.size(), 1);
    }
}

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
        kvtest::FakeApplicationLink link(kvtest::keyProver(kLinkKey));
        ASSERT_TRUE(app.claim(o.applicationBusName, &fake, &link));
        ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), app.bus().baseService()));
        EXPECT_TRUE(fake.calls.isEmpty());
        EXPECT_TRUE(link.calls.isEmpty());
        EXPECT_EQ(answers.told.size(), 1);
    }
}

// A process of our user holding the application's name without being the
// application of this installation gets no page address.
TEST_F(Bridge, NameSquatterGetsNoAddress) {
    OnBus squatter("squatter");
    FakeApplication fake;
    kvtest::FakeApplicationLink link(kvtest::keyProver(kLinkKey));
    KVLPluginInterface::Options o = options();
    o.applicationPath = "/usr/lib/kevrolin-elsewhere/kevrolin";
    ASSERT_TRUE(squatter.claim(o.applicationBusName, &fake, &link));
    KVLPluginInterface bridge(o);
    EXPECT_FALSE(bridge.FindDesktop());
    Answers answers;
    bridge.addNewRecord("https://private.example/account", answers.next());
    ASSERT_TRUE(kvtest::waitFor([&] { return !answers.told.isEmpty(); }));
    // A call answered after the address was handled: anything sent came before it.
    ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), squatter.bus().baseService()));
    EXPECT_TRUE(fake.calls.isEmpty());
    EXPECT_TRUE(link.calls.isEmpty());
    EXPECT_EQ(link.proofsAsked, 0);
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
    kvtest::FakeApplicationLink link(kvtest::keyProver(kLinkKey));
    ASSERT_TRUE(app.claim(o.applicationBusName, &fake, &link));
    ASSERT_TRUE(kvtest::waitFor([&] { return !link.calls.isEmpty(); }));
    ASSERT_TRUE(kvtest::roundTrip(QDBusConnection::sessionBus(), app.bus().baseService()));
    EXPECT_EQ(link.calls, QStringList({"add-web-login https://second.example"}));
    EXPECT_TRUE(fake.calls.isEmpty());
    ASSERT_TRUE(kvtest::waitFor([&] { return !second.told.isEmpty(); }));
    EXPECT_EQ(second.told, QStringList({"added"}));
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
        environment.insert("KV_FAKE_APP_LINK_KEY", kLinkKey.toHex());
        qputenv("KV_FAKE_APP_LOG", log.toUtf8());
        qputenv("KV_FAKE_APP_NAME", "com.morrowvale.Kevrolin");
        qputenv("KV_FAKE_APP_LINK_KEY", kLinkKey.toHex());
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
        qunsetenv("KV_FAKE_APP_LINK_KEY");
        QDBusConnection::disconnectFromBus(connection);
    }
}

} // namespace

#include "BridgeTest.moc"

// The native-messaging host as the browser runs it: frames on standard input
// and output, on a bus of the test's own.
#include "PluginTestSupport.h"
#include "PrivateBus.h"

#include "plugin/BrowserHost.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstring>
#include <unistd.h>

using kv::KevrolinDataBaseWrapper;

namespace {

const QString kOrigin = QStringLiteral("chrome-extension://" KV_EXTENSION_ID "/");

QByteArray frame(const QByteArray& json) {
    const auto length = static_cast<quint32>(json.size());
    QByteArray out(4, '\0');
    std::memcpy(out.data(), &length, 4);
    return out + json;
}

QByteArray request(int id, const QString& message, const QJsonValue& argument = QJsonValue::Undefined) {
    QJsonObject object{{"id", id}, {"message", message}};
    if (!argument.isUndefined())
        object.insert("argument", argument);
    return frame(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

class Host : public kvtest::PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();
        ASSERT_TRUE(mBus.start());
    }
    void TearDown() override {
        if (mHost.state() != QProcess::NotRunning) {
            mHost.kill();
            mHost.waitForFinished(60000);
        }
        QDBusConnection::disconnectFromBus("host-test");
        PluginFixture::TearDown();
    }

    void startHost(const QString& origin = kOrigin) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", mBus.address());
        mHost.setProcessEnvironment(environment);
        mHost.start(KV_BROWSER_HOST, {origin});
        ASSERT_TRUE(mHost.waitForStarted(60000));
    }

    // The next message from the host.
    QJsonObject next() {
        while (true) {
            if (mOut.size() >= 4) {
                quint32 length = 0;
                std::memcpy(&length, mOut.constData(), 4);
                if (mOut.size() >= 4 + static_cast<qsizetype>(length)) {
                    const QByteArray json = mOut.mid(4, length);
                    mOut.remove(0, 4 + length);
                    return QJsonDocument::fromJson(json).object();
                }
            }
            if (!mHost.waitForReadyRead(60000))
                return {{"timeout", true}};
            mOut += mHost.readAllStandardOutput();
        }
    }

    // The answer to one request (events before it are kept in mEvents).
    QJsonObject ask(int id, const QString& message, const QJsonValue& argument = QJsonValue::Undefined) {
        mHost.write(request(id, message, argument));
        for (;;) {
            QJsonObject reply = next();
            if (reply.contains("event")) {
                mEvents << reply.value("event").toString();
                continue;
            }
            return reply;
        }
    }

    QDBusConnection bus() {
        return QDBusConnection::connectToBus(mBus.address(), "host-test");
    }

    // The host is on the bus under a unique name: found by its object.
    static QString findHost(QDBusConnection& from) {
        for (const QString& name : from.interface()->registeredServiceNames().value()) {
            if (!name.startsWith(':') || name == from.baseService())
                continue;
            QDBusMessage probe = QDBusMessage::createMethodCall(name, kv::kBrowserHostObjectPath,
                                                                "org.freedesktop.DBus.Introspectable", "Introspect");
            const QDBusReply<QString> xml = from.call(probe, QDBus::BlockWithGui, 10000);
            if (xml.isValid() && xml.value().contains(kv::kBrowserHostInterface))
                return name;
        }
        return QString();
    }

    kvtest::PrivateBus mBus;
    QProcess mHost;
    QByteArray mOut;
    QStringList mEvents;
};

TEST_F(Host, RefusesToServeAnotherOrigin) {
    for (const QString& origin : {QString("chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"), QString()}) {
        startHost(origin);
        ASSERT_TRUE(mHost.waitForFinished(60000));
        EXPECT_EQ(mHost.exitCode(), 1);
        EXPECT_TRUE(mHost.readAllStandardOutput().isEmpty());
    }
}

TEST_F(Host, AnswersEveryCommandByItsName) {
    const QString password = "h\u00fcnter2";
    KevrolinDataBaseWrapper& app = application();
    ASSERT_EQ(app.storePassword(password), 0);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank", "anna", "pw", "https://bank.example");
    addRecord(otherTypeUID(), "Passport", "P-1");
    const QString user = app.getDefaultUser();
    const QByteArray hash = hashOf(recordFilePath());
    startHost();

    EXPECT_EQ(ask(1, "getDefaultUserName").value("result").toString(), user);
    const QJsonObject first = ask(2, "isPasswordEnabled");
    EXPECT_EQ(first.value("id").toInt(), 2);
    EXPECT_EQ(first.value("message").toString(), "isPasswordEnabled");
    EXPECT_EQ(first.value("result"), QJsonValue(true));
    // It starts locked.
    EXPECT_EQ(ask(3, "IsIntialPassCheckComplete").value("result"), QJsonValue(false));
    EXPECT_EQ(ask(4, "webloginsArray").value("result").toArray().size(), 0);
    EXPECT_EQ(ask(5, "checkPasswordValidity", "wrong").value("result"), QJsonValue(false));
    EXPECT_EQ(ask(6, "checkPasswordValidity", password).value("result"), QJsonValue(true));
    EXPECT_EQ(ask(7, "decryptWithPassword", "wrong").value("result"), QJsonValue());
    EXPECT_EQ(ask(8, "IsIntialPassCheckComplete").value("result"), QJsonValue(false));
    ask(9, "decryptWithPassword", password);
    EXPECT_EQ(ask(10, "IsIntialPassCheckComplete").value("result"), QJsonValue(true));

    const QJsonArray logins = ask(11, "webloginsArray").value("result").toArray();
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0].toObject().value("Description ").toString(), "Bank");
    EXPECT_EQ(logins[0].toObject().value("PassWord").toString(), "pw");
    const QJsonArray others = ask(12, "allItemsArray").value("result").toArray();
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(others[0].toObject().value("Field 1").toString(), "Passport");
    EXPECT_EQ(ask(13, "allTypesDictionary", KevrolinDataBaseWrapper::kWebLoginsUID)
                  .value("result").toObject().value("UID").toString(),
              KevrolinDataBaseWrapper::kWebLoginsUID);
    EXPECT_TRUE(ask(14, "allTypesDictionary", "0123456789ABCDEF").value("result").isNull());

    EXPECT_EQ(ask(15, "autoSubmit").value("result"), QJsonValue(false));
    ask(16, "setAutoSubmit", true);
    EXPECT_EQ(ask(17, "autoSubmit").value("result"), QJsonValue(true));
    EXPECT_EQ(ask(18, "securityLockTime").value("result").toInt(), 30);
    ask(19, "setSecurityLockTime", 5);
    EXPECT_EQ(ask(20, "securityLockTime").value("result").toInt(), 5);

    // Reloads keep the unlock; a user reload or the end of the lock time drop it.
    ask(21, "reloadWeblogins");
    EXPECT_EQ(ask(22, "webloginsArray").value("result").toArray().size(), 1);
    ask(23, "invalidatePass");
    EXPECT_TRUE(mEvents.contains("locked"));
    EXPECT_EQ(ask(24, "IsIntialPassCheckComplete").value("result"), QJsonValue(false));
    EXPECT_EQ(ask(25, "webloginsArray").value("result").toArray().size(), 0);
    ask(26, "decryptWithPassword", password);
    EXPECT_EQ(ask(27, "webloginsArray").value("result").toArray().size(), 1);
    mEvents.clear();
    ask(28, "reloadDB");
    EXPECT_EQ(ask(29, "webloginsArray").value("result").toArray().size(), 0);
    // The reloaded file has no key: locked, not "unlocked" with empty lists.
    EXPECT_EQ(ask(31, "IsIntialPassCheckComplete").value("result"), QJsonValue(false));
    EXPECT_TRUE(mEvents.contains("locked"));

    // Locked, New Record is not sent; unlocked, with no application on this bus
    // and none installed, no success is claimed and the answer says why.
    EXPECT_EQ(ask(32, "addNewRecord", "https://new.example").value("error").toString(), "Kevrolin is locked");
    ask(33, "decryptWithPassword", password);
    const QJsonObject added = ask(30, "addNewRecord", "https://new.example");
    EXPECT_FALSE(added.contains("result"));
    EXPECT_EQ(added.value("error").toString(), "Kevrolin could not be started, so the page was not added.");
    EXPECT_EQ(hashOf(recordFilePath()), hash);

    mHost.closeWriteChannel();
    ASSERT_TRUE(mHost.waitForFinished(60000));
    EXPECT_EQ(mHost.exitCode(), 0);
}

TEST_F(Host, RefusesGarbledAndOversizeFramesAndGoesOn) {
    application();
    startHost();
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* error;
    };
    const QList<Case> cases = {
        {"not JSON", frame("{\"id\":1,"), "The message is not a JSON object"},
        {"an array", frame("[1,2]"), "The message is not a JSON object"},
        {"binary", frame(QByteArray("\xff\xfe\x00\x01", 4)), "The message is not a JSON object"},
        {"unknown", request(3, "rm -rf"), "Unknown message"},
        {"no message", frame("{\"id\":4}"), "Unknown message"},
        {"wrong argument", request(5, "checkPasswordValidity", 12), "The argument is missing or of the wrong kind"},
        {"missing argument", request(6, "addNewRecord"), "The argument is missing or of the wrong kind"},
        {"empty address", request(7, "addNewRecord", ""), "The argument is missing or of the wrong kind"},
        {"fractional minutes", request(8, "setSecurityLockTime", 1.5), "The argument is missing or of the wrong kind"},
        {"zero minutes", request(9, "setSecurityLockTime", 0), "The argument is missing or of the wrong kind"},
        {"oversize", [] {
             const quint32 length = 2 * 1024 * 1024;
             QByteArray out(4, '\0');
             std::memcpy(out.data(), &length, 4);
             return out + QByteArray(static_cast<qsizetype>(length), '{');
         }(),
         "The message is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mHost.write(c.bytes);
        const QJsonObject reply = next();
        EXPECT_EQ(reply.value("error").toString(), c.error);
        // Still answering.
        EXPECT_EQ(ask(100, "autoSubmit").value("result"), QJsonValue(false));
    }
    EXPECT_EQ(ask(101, "setSecurityLockTime", 3).value("error").toString(), QString());
    // Input ending inside a frame ends the host quietly.
    mHost.write(QByteArray("\x20\x00\x00\x00{\"id\":", 10));
    mHost.closeWriteChannel();
    ASSERT_TRUE(mHost.waitForFinished(60000));
    EXPECT_EQ(mHost.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mHost.exitCode(), 0);
}

// Notices from a program that is not the application (here one that does
// not even hold its name) are not taken: no reload, no lock. A change of the
// current user that the files show is taken up once the popup is locked.
TEST_F(Host, NoticesFromAnotherProgramAreIgnoredAndTheFilesDecideTheUser) {
    const QString password = "pw";
    KevrolinDataBaseWrapper& app = application();
    ASSERT_EQ(app.storePassword(password), 0);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank");
    startHost();
    ask(1, "decryptWithPassword", password);
    ASSERT_EQ(ask(2, "webloginsArray").value("result").toArray().size(), 1);

    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Mail");
    QDBusConnection other = bus();
    for (const char* notice : {"KVRLDBModified", "DefaultUserChanged", "KVRLDBRecordDeleted"}) {
        QDBusMessage signal = QDBusMessage::createSignal("/com/morrowvale/Kevrolin", "com.morrowvale.Kevrolin", notice);
        if (QByteArray(notice) == "KVRLDBRecordDeleted")
            signal.setArguments({0});
        other.send(signal);
    }
    // A call after the notices from the same connection: answered once they were handled.
    const QString hostName = findHost(other);
    ASSERT_FALSE(hostName.isEmpty());
    QDBusMessage fill = QDBusMessage::createMethodCall(hostName, kv::kBrowserHostObjectPath, kv::kBrowserHostInterface, "Fill");
    fill.setArguments({QStringLiteral("17"), true});
    EXPECT_EQ(other.call(fill, QDBus::BlockWithGui, 30000).errorName(), "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(ask(3, "IsIntialPassCheckComplete").value("result"), QJsonValue(true));
    const QJsonArray logins = ask(4, "webloginsArray").value("result").toArray();
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0].toObject().value("Description ").toString(), "Bank");
    EXPECT_FALSE(mEvents.contains("recordsChanged"));
    EXPECT_FALSE(mEvents.contains("userChanged"));

    // Locked, the popup is for the current user the preference file names.
    ask(5, "invalidatePass");
    ASSERT_EQ(app.addUser("Other"), 0);
    QString otherUser;
    for (const QString& user : app.getUsers())
        if (user.endsWith(">Other"))
            otherUser = user;
    ASSERT_EQ(app.setCurrentUser(otherUser), 0);
    mEvents.clear();
    EXPECT_EQ(ask(6, "lockState").value("result").toObject().value("userName").toString(), otherUser);
    EXPECT_TRUE(mEvents.contains("userChanged"));
}

// A process of our user that took the application's name while the
// application is not running: the host does not announce itself to it, and
// its Fill (a login forgery) is refused without anything reaching the browser.
class SquattingLink : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.morrowvale.Kevrolin.BrowserLink")
public:
    int announcements = 0;
public slots:
    void AnnounceHost() { ++announcements; }
};

TEST_F(Host, NameSquatterGetsNoAnnouncementAndItsFillIsRefused) {
    application();
    QDBusConnection squatter = bus();
    ASSERT_TRUE(squatter.isConnected());
    SquattingLink link;
    ASSERT_TRUE(squatter.registerObject("/com/morrowvale/Kevrolin/BrowserLink", &link, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(squatter.registerService("com.morrowvale.Kevrolin"));
    startHost();
    ASSERT_EQ(ask(1, "autoSubmit").value("id").toInt(), 1);

    const QString hostName = findHost(squatter);
    ASSERT_FALSE(hostName.isEmpty());

    QDBusMessage fill = QDBusMessage::createMethodCall(hostName, kv::kBrowserHostObjectPath,
                                                       kv::kBrowserHostInterface, "Fill");
    fill.setArguments({QStringLiteral("17"), true});
    EXPECT_EQ(squatter.call(fill, QDBus::BlockWithGui, 30000).errorName(), "org.freedesktop.DBus.Error.AccessDenied");
    // The host's messages arrive in order: an announcement would have come
    // before that answer, and its call is posted to this thread by now.
    QCoreApplication::processEvents();
    EXPECT_EQ(link.announcements, 0);
    EXPECT_EQ(ask(2, "autoSubmit").value("id").toInt(), 2);
    EXPECT_FALSE(mEvents.contains("fill"));
    EXPECT_FALSE(mEvents.contains("fillPending"));
}

// As an ordinary user the kernel hides the program of every non-dumpable
// process of the user from the others, so a program that makes itself
// non-dumpable passes the host's check of the application's program (root
// reads every program and refuses it there by its program alone). Such a
// program holds the application's name without the record file's key: it
// gets no page, its Fill is refused, and its notices neither lock nor hide.
using BrowserHostAsUser = Host;

TEST_F(BrowserHostAsUser, NonDumpableStandInForTheApplicationGetsNothingAndIsNotHeard) {
    if (::getuid() == 0)
        GTEST_SKIP() << "runs as an ordinary user: root reads every program, so a non-dumpable stand-in is "
                        "refused there by its program before any proof";
    KevrolinDataBaseWrapper& app = application();
    ASSERT_EQ(app.storePassword("pw"), 0);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank", "anna", "secret", "https://bank.example");
    const QString log = mRoot.filePath("stand-in.log");
    QProcess standIn;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", mBus.address());
    environment.insert("KV_FAKE_NONDUMPABLE", "1");
    environment.insert("KV_FAKE_APP_LOG", log);
    // Leak checking stops the threads with ptrace, which a non-dumpable process refuses.
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    standIn.setProcessEnvironment(environment);
    standIn.start(KV_FAKE_APP, {});
    ASSERT_TRUE(standIn.waitForStarted(60000));
    QDBusConnection watch = bus();
    ASSERT_TRUE(kvtest::waitFor([&] { return watch.interface()->isServiceRegistered("com.morrowvale.Kevrolin").value(); },
                                60000));
    const auto logged = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };

    startHost();
    // The popup's unlock: the host asks the name's owner for its proof and gets
    // none it can check; the stand-in then posts "DefaultUserChanged" and
    // "KVRLDBRecordDeleted" and asks for a fill.
    EXPECT_EQ(ask(1, "unlock", "pw").value("result"), QJsonValue(true));
    ASSERT_TRUE(kvtest::waitFor([&] { return logged().contains("fill "); }, 60000)) << logged().toStdString();
    EXPECT_TRUE(logged().contains("fill org.freedesktop.DBus.Error.AccessDenied")) << logged().toStdString();
    EXPECT_EQ(ask(2, "IsIntialPassCheckComplete").value("result"), QJsonValue(true));
    EXPECT_EQ(ask(3, "webloginsArray").value("result").toArray().size(), 1);
    EXPECT_FALSE(mEvents.contains("userChanged"));
    EXPECT_FALSE(mEvents.contains("fill"));

    const QJsonObject added = ask(4, "addNewRecord", "https://shop.example/cart?session=s3cret");
    EXPECT_EQ(added.value("error").toString(),
              "The program holding Kevrolin's name on the session bus could not show that it is Kevrolin, so the page "
              "was not sent to it.");
    EXPECT_FALSE(logged().contains("add-web-login")) << logged().toStdString();
    EXPECT_FALSE(logged().contains("s3cret")) << logged().toStdString();
    standIn.kill();
    standIn.waitForFinished(60000);
}

} // namespace

#include "HostProcessTest.moc"

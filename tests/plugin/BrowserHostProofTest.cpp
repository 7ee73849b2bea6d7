// The host's side of the proof, in process: the owner of the application's
// name runs the application's program (this test program), so only the proof
// tells the application from a program that took its name without the record
// file's key. Nothing the user chose goes to such a program, its Fill and its
// word on a fill are not taken, and its notices neither lock nor hide records.
#include "FakeApplicationLink.h"
#include "PluginTestSupport.h"

#include "platform/BusPeer.h"
#include "plugin/BrowserHost.h"
#include "plugin/KVLPluginInterface.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

using kv::KevrolinDataBaseWrapper;

namespace {

class BrowserHostProof : public kvtest::PluginFixture {
protected:
    void TearDown() override {
        mHost.reset();
        mBridge.reset();
        for (const QString& name : mConnections)
            QDBusConnection::disconnectFromBus(name);
        PluginFixture::TearDown();
    }

    // The host and its bridge over the real bundle, on the session bus.
    void startHost() {
        mAppName = QStringLiteral("com.morrowvale.KevrolinTest.proof.p%1").arg(::getpid());
        kv::KVLPluginInterface::Options options;
        options.bundlePath = KV_BUNDLE;
        options.defaults = &mDefaults;
        options.applicationBusName = mAppName;
        options.applicationPath = kv::ownExecutable();
        options.launcher = [](const QString&) { return false; };
        mBridge = std::make_unique<kv::KVLPluginInterface>(options);
        mHost = std::make_unique<kv::BrowserHost>(
            *mBridge, [this](const QByteArray& frame) { mSent << QJsonDocument::fromJson(frame.mid(4)).object(); },
            QDBusConnection::sessionBus(), mAppName);
        ASSERT_TRUE(mHost->attach());
    }
    QDBusConnection connection(const QString& name) {
        mConnections << name;
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    }
    // A connection holding the application's name with the link's object (and the standard one).
    bool holdName(QDBusConnection& bus, kvtest::FakeApplicationLink& link, kvtest::FakeStandardApplication& standard) {
        return bus.registerObject("/com/morrowvale/Kevrolin/BrowserLink", &link, QDBusConnection::ExportAllSlots) &&
               bus.registerObject("/com/morrowvale/Kevrolin", &standard, QDBusConnection::ExportAllSlots) &&
               bus.registerService(mAppName);
    }
    QDBusPendingReply<QString> call(QDBusConnection& from, const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
                                                              kv::kBrowserHostObjectPath, kv::kBrowserHostInterface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = from.asyncCall(message, 10000);
        EXPECT_TRUE(kvtest::waitFor([&] { return pending.isFinished(); }));
        return QDBusPendingReply<QString>(pending);
    }
    static void post(QDBusConnection& from, const char* notice, const QVariantList& arguments = {}) {
        QDBusMessage signal = QDBusMessage::createSignal("/com/morrowvale/Kevrolin", "com.morrowvale.Kevrolin", notice);
        signal.setArguments(arguments);
        from.send(signal);
    }
    QJsonObject ask(int id, const QString& message, const QJsonValue& argument = QJsonValue::Undefined) {
        QJsonObject request{{"id", id}, {"message", message}};
        if (!argument.isUndefined())
            request.insert("argument", argument);
        mHost->handleMessage(QJsonDocument(request).toJson());
        QJsonObject answer;
        kvtest::waitFor([&] {
            for (const QJsonObject& sent : mSent)
                if (sent.value("id").toInt() == id && !sent.contains("event"))
                    return answer = sent, true;
            return false;
        });
        return answer;
    }
    QStringList events() const {
        QStringList out;
        for (const QJsonObject& sent : mSent)
            if (sent.contains("event"))
                out << sent.value("event").toString();
        return out;
    }
    QJsonObject lastEvent(const QString& name) const {
        for (qsizetype i = mSent.size() - 1; i >= 0; --i)
            if (mSent[i].value("event") == name)
                return mSent[i];
        return {};
    }
    QString recordID(const QString& title) {
        for (const QVariant& item : mApp->mItems())
            if (item.toMap().value(kv::keys::kField1) == title)
                return item.toMap().value(kv::keys::kRecordUniqueID).toString();
        return {};
    }

    QString mAppName;
    kv::PluginDefaultsInMemory mDefaults;
    std::unique_ptr<kv::KVLPluginInterface> mBridge;
    std::unique_ptr<kv::BrowserHost> mHost;
    QList<QJsonObject> mSent;
    QStringList mConnections;
};

// First a program holding the name without the key: its "a fill waits" ends
// after the unlock with nothing filled and nobody told, New Record refuses to
// send it the page, its Fill is refused and its notices (and another
// connection's) change nothing. Then the application, which proves itself:
// the page goes to it, and its notices hide a deleted record and lock.
TEST_F(BrowserHostProof, OnlyTheApplicationsProofOpensTheLink) {
    KevrolinDataBaseWrapper& records = application();
    ASSERT_EQ(records.storePassword("pw"), 0);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank", "anna", "secret", "https://bank.example");
    const QString bank = recordID("Bank");
    startHost();
    const QString url = "https://shop.example/cart?session=s3cret";

    QDBusConnection standIn = connection("proof-stand-in");
    kvtest::FakeApplicationLink forger;
    forger.forge = true;
    kvtest::FakeStandardApplication forgerStandard;
    ASSERT_TRUE(holdName(standIn, forger, forgerStandard));
    EXPECT_EQ(call(standIn, "FillWaiting").value(), "waitingForUnlock");
    ASSERT_FALSE(lastEvent("fillPending").isEmpty());
    EXPECT_EQ(ask(1, "unlock", "pw").value("result"), QJsonValue(true));
    ASSERT_TRUE(kvtest::waitFor([&] { return !lastEvent("fillEnded").isEmpty(); }));
    EXPECT_EQ(lastEvent("fillEnded").value("reason").toString(), "notProven");
    EXPECT_TRUE(mBridge->provenApplication().isEmpty());

    const QJsonObject refused = ask(2, "addNewRecord", url);
    EXPECT_EQ(refused.value("error").toString(),
              "The program holding Kevrolin's name on the session bus could not show that it is Kevrolin, so the page "
              "was not sent to it.");
    QDBusConnection other = connection("proof-other");
    post(standIn, "DefaultUserChanged");
    post(standIn, "KVRLDBRecordDeleted", {0});
    post(other, "DefaultUserChanged");
    // Answered after the notices sent before them were handled.
    EXPECT_EQ(call(standIn, "Fill", {bank, true}).error().name(), "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(call(other, "Fill", {bank, true}).error().name(), "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_TRUE(forger.calls.isEmpty());
    EXPECT_TRUE(forgerStandard.calls.isEmpty());
    EXPECT_TRUE(forger.finished.isEmpty());
    EXPECT_TRUE(mHost->IsIntialPassCheckComplete());
    EXPECT_FALSE(events().contains("userChanged"));
    EXPECT_EQ(ask(3, "webloginsArray").value("result").toArray().size(), 1);
    EXPECT_FALSE(events().contains("fill"));

    // The program leaves; the application takes the name and proves itself.
    ASSERT_TRUE(standIn.unregisterService(mAppName));
    QDBusConnection::disconnectFromBus("proof-stand-in");
    ASSERT_TRUE(kvtest::waitFor(
        [&] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(mAppName).value(); }));
    QDBusConnection app = connection("proof-app");
    kvtest::FakeApplicationLink link([&records](const QByteArray& message) { return records.browserLinkProof(message); });
    kvtest::FakeStandardApplication standard;
    ASSERT_TRUE(holdName(app, link, standard));
    ASSERT_TRUE(kvtest::waitFor([&] { return mBridge->provenApplication() == app.baseService(); }));
    EXPECT_EQ(ask(4, "addNewRecord", url).value("result").toString(), "added");
    EXPECT_EQ(link.calls, QStringList({"add-web-login " + url}));
    post(app, "KVRLDBRecordDeleted", {0});
    EXPECT_EQ(call(app, "Fill", {"4242", true}).error().name(), "com.morrowvale.Kevrolin.BrowserHost.Error.NoSuchRecord");
    EXPECT_EQ(ask(5, "webloginsArray").value("result").toArray().size(), 0);
    post(app, "DefaultUserChanged");
    ASSERT_TRUE(kvtest::waitFor([&] { return events().contains("userChanged"); }));
    EXPECT_FALSE(mHost->IsIntialPassCheckComplete());
}

// The owner of the name before its proof (an application at its start-up
// unlock with another user's key): its "DefaultUserChanged" is taken only when
// the preference file shows another current user.
TEST_F(BrowserHostProof, AnUnprovenOwnersUserChangeIsTakenOnlyWhenTheFilesShowIt) {
    KevrolinDataBaseWrapper& records = application();
    ASSERT_EQ(records.storePassword("pw"), 0);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank");
    startHost();
    EXPECT_EQ(ask(1, "unlock", "pw").value("result"), QJsonValue(true));
    QDBusConnection owner = connection("user-owner");
    kvtest::FakeApplicationLink link; // no key yet: not ready
    kvtest::FakeStandardApplication standard;
    ASSERT_TRUE(holdName(owner, link, standard));
    post(owner, "DefaultUserChanged");
    EXPECT_TRUE(call(owner, "Fill", {"17", true}).isError());
    EXPECT_TRUE(mHost->IsIntialPassCheckComplete());

    ASSERT_EQ(records.addUser("Other"), 0);
    QString other;
    for (const QString& user : records.getUsers())
        if (user.endsWith(">Other"))
            other = user;
    ASSERT_EQ(records.setCurrentUser(other), 0);
    post(owner, "DefaultUserChanged");
    ASSERT_TRUE(kvtest::waitFor([&] { return events().contains("userChanged"); }));
    EXPECT_EQ(ask(2, "getDefaultUserName").value("result").toString(), other);
}

} // namespace

// The host's lock in process: a correct password starts the lock time on a
// steady clock, its end drops the lists, every fill and copy asks the lock
// when it runs, and wrong passwords are answered ever later.
#include "FakeApplicationLink.h"
#include "PluginTestSupport.h"

#include "plugin/BrowserHost.h"
#include "plugin/KVLPluginInterface.h"
#include "platform/BusPeer.h"

#include <unistd.h>

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using kv::KevrolinDataBaseWrapper;

namespace {

class Lock : public kvtest::PluginFixture {
protected:
    void start() {
        mBridge = kvtest::bundleBridge(mDefaults, "com.morrowvale.KevrolinTest.lock");
        mHost = std::make_unique<kv::BrowserHost>(*mBridge, [this](const QByteArray& frame) {
            mSent << QJsonDocument::fromJson(frame.mid(4)).object();
        });
        mHost->setLockClock([this] { return mNow; });
    }
    void send(int id, const QString& message, const QJsonValue& argument = QJsonValue::Undefined) {
        QJsonObject request{{"id", id}, {"message", message}};
        if (!argument.isUndefined())
            request.insert("argument", argument);
        mHost->handleMessage(QJsonDocument(request).toJson());
    }
    // The answer to one request (waiting for a delayed one).
    QJsonObject ask(int id, const QString& message, const QJsonValue& argument = QJsonValue::Undefined) {
        send(id, message, argument);
        return answerTo(id);
    }
    // What was sent in answer to requests, without the events the host sends by
    // itself (a record file change noticed late, say).
    QList<QJsonObject> replies() const {
        QList<QJsonObject> out;
        for (const QJsonObject& sent : mSent)
            if (!sent.contains("event"))
                out << sent;
        return out;
    }
    QJsonObject answerTo(int id) {
        QJsonObject answer;
        kvtest::waitFor([&] {
            for (const QJsonObject& sent : mSent)
                if (sent.value("id").toInt() == id)
                    return answer = sent, true;
            return false;
        });
        return answer;
    }

    std::chrono::steady_clock::time_point mNow = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    kv::PluginDefaultsInMemory mDefaults;
    std::unique_ptr<kv::KVLPluginInterface> mBridge;
    std::unique_ptr<kv::BrowserHost> mHost;
    QList<QJsonObject> mSent;
};

TEST_F(Lock, CorrectPasswordOpensForTheLockTimeAndEveryFillAndCopyAsksTheLock) {
    KevrolinDataBaseWrapper& app = application();
    ASSERT_EQ(app.storePassword("pw"), 0);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank", "anna", "secret", " www.bank.example ");
    start();

    EXPECT_FALSE(mHost->IsIntialPassCheckComplete());
    // Only an unlocked plug-in changes its lock time.
    EXPECT_EQ(ask(1, "setSecurityLockTime", 5).value("error").toString(), "Kevrolin is locked");
    mDefaults.setValue(kv::KVLPluginInterface::kSafariPlugInLockTime, 2);
    send(2, "unlock", "wrong");
    mNow += kv::SecuritySettingsController::kFirstWrongPasswordDelay; // answered once the delay is over
    EXPECT_EQ(answerTo(2).value("result"), QJsonValue(false));
    EXPECT_FALSE(mHost->securityTimer().isActive());
    EXPECT_EQ(ask(3, "unlock", "pw").value("result"), QJsonValue(true));
    EXPECT_TRUE(mHost->IsIntialPassCheckComplete());
    EXPECT_EQ(mHost->securityTimer().interval(), 2 * 60 * 1000);

    const QJsonObject menu = ask(4, "webLoginsMenu", 0).value("result").toObject();
    ASSERT_EQ(menu.value("items").toArray().size(), 1);
    const int ref = menu.value("items").toArray()[0].toObject().value("ref").toInt();
    EXPECT_FALSE(QJsonDocument(menu).toJson().contains("secret"));
    const QJsonObject fill = ask(5, "webLoginAction", ref).value("result").toObject();
    EXPECT_EQ(fill.value("url").toString(), "http://www.bank.example");
    EXPECT_EQ(fill.value("password").toString(), "secret");

    // Past the lock time on the steady clock, with no timer having fired: the
    // next request finds it locked, the lists gone and the menu's objects forgotten.
    mNow += std::chrono::minutes(2);
    const QJsonObject late = ask(6, "webLoginAction", ref);
    EXPECT_EQ(late.value("error").toString(), "Kevrolin is locked");
    EXPECT_FALSE(mHost->IsIntialPassCheckComplete());
    EXPECT_TRUE(mBridge->webloginsArray()->isEmpty());
    EXPECT_EQ(ask(7, "unlock", "pw").value("result"), QJsonValue(true));
    EXPECT_EQ(ask(8, "webLoginAction", ref).value("error").toString(), "The menu is out of date");

    // The lock-time field's text goes through the formatter.
    EXPECT_EQ(ask(9, "setSecurityLockTimeText", "1a").value("result").toObject().value("beep"), QJsonValue(true));
    EXPECT_EQ(ask(10, "setSecurityLockTimeText", "").value("result").toObject().value("minutes").toInt(), 1);
    EXPECT_EQ(mBridge->securityLockTime(), 1);
}

TEST_F(Lock, WrongPasswordsAreAnsweredEverLater) {
    using std::chrono::milliseconds;
    ASSERT_EQ(application().storePassword("pw"), 0);
    start();
    const QTimer& timer = mHost->attemptTimer();
    EXPECT_EQ(timer.timerType(), Qt::PreciseTimer);
    // Asked together: the second waits for the first one's delay, then has its own.
    QJsonObject first{{"id", 1}, {"message", "unlock"}, {"argument", "x"}};
    QJsonObject second{{"id", 2}, {"message", "unlock"}, {"argument", "y"}};
    mHost->handleMessage(QJsonDocument(first).toJson());
    mHost->handleMessage(QJsonDocument(second).toJson());
    EXPECT_TRUE(replies().isEmpty());
    EXPECT_EQ(timer.interval(), 500);

    // The timer going off before the lock's clock has reached the delay answers
    // nothing: it waits again for what is left.
    mNow += milliseconds(499);
    ASSERT_TRUE(kvtest::waitFor([&] { return timer.interval() == 1; }, 20000)) << "the timer did not look again";
    EXPECT_TRUE(replies().isEmpty());
    mNow += milliseconds(1);
    ASSERT_TRUE(kvtest::waitFor([&] { return replies().size() == 1; }, 20000));
    EXPECT_EQ(replies()[0].value("id").toInt(), 1);
    EXPECT_EQ(replies()[0].value("result"), QJsonValue(false));

    // The second wrong password doubles the delay.
    EXPECT_EQ(timer.interval(), 1000);
    mNow += milliseconds(999);
    ASSERT_TRUE(kvtest::waitFor([&] { return timer.interval() == 1; }, 20000)) << "the timer did not look again";
    EXPECT_EQ(replies().size(), 1);
    mNow += milliseconds(1);
    ASSERT_TRUE(kvtest::waitFor([&] { return replies().size() == 2; }, 20000));
    EXPECT_EQ(mHost->lock().wrongPasswords(), 2);
    EXPECT_EQ(replies()[1].value("result"), QJsonValue(false));
}

// Menus whose answers do not grow with the record count: the main menu has
// the top level only, lists come by pages of a fixed size, a search shows a
// fixed number of entries and says how many more there are, and references
// live as long as the last few menus opened.
TEST_F(Lock, MenusArePagedAndSearchIsCapped) {
    application();
    const int count = 2 * kv::BrowserHost::kMenuPageSize + 5;
    for (int i = 0; i < count; ++i)
        addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, QStringLiteral("Site %1").arg(i, 4, 10, QLatin1Char('0')),
                  "u", "pw", QStringLiteral("https://s%1.example").arg(i));
    addRecord(otherTypeUID(), "Passport", "P-1");
    start();

    const QJsonObject main = ask(1, "mainMenu").value("result").toObject();
    const QJsonArray top = main.value("items").toArray();
    ASSERT_EQ(top.size(), 8);
    EXPECT_EQ(top[2].toObject().value("lazy").toString(), "webLoginsMenu");
    EXPECT_EQ(top[3].toObject().value("lazy").toString(), "otherRecordsMenu");
    EXPECT_FALSE(top[2].toObject().contains("submenu"));

    const QJsonObject first = ask(2, "webLoginsMenu", 0).value("result").toObject();
    EXPECT_EQ(first.value("items").toArray().size(), kv::BrowserHost::kMenuPageSize);
    EXPECT_EQ(first.value("pages").toInt(), 3);
    EXPECT_EQ(first.value("total").toInt(), count);
    EXPECT_EQ(first.value("items").toArray()[0].toObject().value("title").toString(), "Site 0000");
    const QJsonObject last = ask(3, "webLoginsMenu", 2).value("result").toObject();
    ASSERT_EQ(last.value("items").toArray().size(), 5);
    EXPECT_EQ(last.value("items").toArray()[4].toObject().value("title").toString(),
              QStringLiteral("Site %1").arg(count - 1, 4, 10, QLatin1Char('0')));

    // An other record's fields come when its submenu opens.
    const QJsonObject others = ask(4, "otherRecordsMenu", 0).value("result").toObject();
    ASSERT_EQ(others.value("items").toArray().size(), 1);
    const QJsonObject passport = others.value("items").toArray()[0].toObject();
    EXPECT_EQ(passport.value("lazy").toString(), "recordMenu");
    const QJsonObject fields = ask(5, "recordMenu", passport.value("ref").toInt()).value("result").toObject();
    ASSERT_FALSE(fields.value("items").toArray().isEmpty());
    EXPECT_TRUE(fields.value("items").toArray()[0].toObject().value("title").toString().endsWith(" : Passport"));

    const QJsonObject found = ask(6, "menuForSearchString", "site").value("result").toObject();
    const QJsonArray parts = found.value("menu").toObject().value("items").toArray();
    ASSERT_EQ(parts.size(), 1);
    const QJsonArray entries = parts[0].toObject().value("submenu").toObject().value("items").toArray();
    ASSERT_EQ(entries.size(), kv::BrowserHost::kSearchEntries + 1);
    EXPECT_EQ(entries.last().toObject().value("title").toString(),
              QStringLiteral("%1 more, refine the search").arg(count - kv::BrowserHost::kSearchEntries));
    EXPECT_TRUE(entries.last().toObject().value("more").toBool());
    const int searchRef = entries[0].toObject().value("ref").toInt();

    // The first page's references are forgotten once enough newer menus were opened.
    const int firstRef = first.value("items").toArray()[0].toObject().value("ref").toInt();
    EXPECT_EQ(ask(7, "webLoginAction", firstRef).value("result").toObject().value("url").toString(), "https://s0.example");
    for (int i = 0; i < 16; ++i)
        ask(100 + i, "webLoginsMenu", 1);
    EXPECT_EQ(ask(8, "webLoginAction", firstRef).value("error").toString(), "The menu is out of date");
    EXPECT_EQ(ask(9, "webLoginAction", searchRef).value("error").toString(), "The menu is out of date");
}

// The application's fill: from the connection holding the application's name
// (running this test program here) that proved it holds the record file's
// key, only the record's unique ID. Before the host's unlock nothing can be
// proved: the application says only that a fill waits and the extension
// learns only that; after the unlock and the proofs the record follows, and
// the host reads the login itself and hands it over in the tab that waited.
// The application is told how the fill ended, and a fill waiting longer than
// two minutes (on the host's clock) is dropped.
TEST_F(Lock, ApplicationsFillWaitsForTheUnlockAndIsReadHere) {
    KevrolinDataBaseWrapper& records = application();
    ASSERT_EQ(records.storePassword("pw"), 0);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank", "anna-user", "p\"w\\-secret", " www.bank.example ");
    addRecord(otherTypeUID(), "Passport", "P-1");
    QString bank;
    QString passport;
    for (const QVariant& item : records.mItems())
        (item.toMap().value(kv::keys::kField1) == "Bank" ? bank : passport) =
            item.toMap().value(kv::keys::kRecordUniqueID).toString();
    ASSERT_FALSE(bank.isEmpty());
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    const QString appName = QStringLiteral("com.morrowvale.KevrolinTest.fill.p%1").arg(::getpid());
    kv::KVLPluginInterface::Options options;
    options.bundlePath = KV_BUNDLE;
    options.defaults = &mDefaults;
    options.applicationBusName = appName;
    options.applicationPath = kv::ownExecutable();
    options.launcher = [](const QString&) { return false; };
    mBridge = std::make_unique<kv::KVLPluginInterface>(options);
    mHost = std::make_unique<kv::BrowserHost>(
        *mBridge, [this](const QByteArray& frame) { mSent << QJsonDocument::fromJson(frame.mid(4)).object(); }, session,
        appName);
    mHost->setLockClock([this] { return mNow; });
    ASSERT_TRUE(mHost->attach());

    QDBusConnection app = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fill-app");
    // The application's proofs are made with its own service's key, the host's with the bundle's.
    kvtest::FakeApplicationLink link([&records](const QByteArray& message) { return records.browserLinkProof(message); });
    ASSERT_TRUE(app.registerObject("/com/morrowvale/Kevrolin/BrowserLink", &link, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(app.registerService(appName));
    const auto call = [&](QDBusConnection& from, const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(session.baseService(), kv::kBrowserHostObjectPath,
                                                              kv::kBrowserHostInterface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = from.asyncCall(message, 10000);
        EXPECT_TRUE(kvtest::waitFor([&] { return pending.isFinished(); }));
        return QDBusPendingReply<QString>(pending);
    };
    const auto fill = [&](QDBusConnection& from, const QString& record) { return call(from, "Fill", {record, true}); };
    const auto lastEvent = [&](const QString& name) {
        for (qsizetype i = mSent.size() - 1; i >= 0; --i)
            if (mSent[i].value("event") == name)
                return mSent[i];
        return QJsonObject();
    };
    const auto finishedAs = [&](const QString& outcome) {
        return kvtest::waitFor([&] { return !link.finished.isEmpty() && link.finished.last() == outcome; });
    };
    const auto fillEvents = [&] {
        return std::count_if(mSent.begin(), mSent.end(), [](const QJsonObject& o) { return o.value("event") == "fill"; });
    };

    // Locked: the host cannot prove itself, so its Fill is not yet taken from
    // anyone; the application says only that a fill waits, and so does the popup.
    EXPECT_EQ(fill(app, bank).error().name(), "org.freedesktop.DBus.Error.AccessDenied");
    auto waiting = call(app, "FillWaiting", {});
    ASSERT_FALSE(waiting.isError()) << waiting.error().message().toStdString();
    EXPECT_EQ(waiting.value(), "waitingForUnlock");
    const QJsonObject pending = lastEvent("fillPending");
    ASSERT_FALSE(pending.isEmpty());
    EXPECT_EQ(pending.value("seconds").toInt(), 120);
    EXPECT_EQ(ask(1, "lockState").value("result").toObject().value("pendingFill"), QJsonValue(true));
    EXPECT_TRUE(call(app, "FillWaiting", {}).isError()); // one at a time
    QByteArray everything;
    for (const QJsonObject& sent : mSent)
        everything += QJsonDocument(sent).toJson();
    EXPECT_FALSE(everything.contains("anna-user"));
    EXPECT_FALSE(everything.contains("secret"));
    EXPECT_FALSE(everything.contains("bank.example"));

    // The popup's unlock: the proofs are made both ways, then the application
    // names the record and the host reads the login and hands it to the extension.
    EXPECT_EQ(ask(2, "unlock", "pw").value("result"), QJsonValue(true));
    ASSERT_TRUE(kvtest::waitFor([&] { return !link.provenHosts.isEmpty() && !mBridge->provenApplication().isEmpty(); }));
    EXPECT_EQ(link.provenHosts, QStringList({session.baseService()}));
    EXPECT_EQ(mBridge->provenApplication(), app.baseService());
    EXPECT_TRUE(lastEvent("fill").isEmpty());
    auto named = fill(app, bank);
    ASSERT_FALSE(named.isError()) << named.error().message().toStdString();
    EXPECT_EQ(named.value(), "filling");
    QJsonObject event = lastEvent("fill");
    EXPECT_EQ(event.value("url").toString(), "http://www.bank.example");
    EXPECT_EQ(event.value("userName").toString(), "anna-user");
    EXPECT_EQ(event.value("password").toString(), "p\"w\\-secret");
    EXPECT_EQ(event.value("autoSubmit"), QJsonValue(true));
    EXPECT_EQ(event.value("fillId"), pending.value("fillId"));
    EXPECT_TRUE(link.finished.isEmpty());
    ask(3, "fillDone", QJsonObject{{"fillId", event.value("fillId")}, {"filled", true}, {"submitted", true}});
    ASSERT_TRUE(finishedAs("done/submitted"));

    // Unlocked: at once. A page of another site fails the fill, and the application hears it.
    auto filling = fill(app, bank);
    ASSERT_FALSE(filling.isError());
    EXPECT_EQ(filling.value(), "filling");
    event = lastEvent("fill");
    ask(4, "fillDone", QJsonObject{{"fillId", event.value("fillId")}, {"filled", false}, {"reason", "host"}});
    ASSERT_TRUE(finishedAs("failed/host"));
    // Only a web login, and only a reference.
    EXPECT_EQ(fill(app, passport).error().name(), "com.morrowvale.Kevrolin.BrowserHost.Error.NoSuchRecord");
    EXPECT_EQ(fill(app, "https://bank.example").error().name(), "org.freedesktop.DBus.Error.InvalidArgs");

    // Locked again: the application proved itself, so its record waits with
    // the host; the tab that waited was closed, so nothing is filled anywhere.
    mHost->invalidatePass();
    ASSERT_EQ(fill(app, bank).value(), "waitingForUnlock");
    ask(5, "fillPageClosed", lastEvent("fillPending").value("fillId"));
    ASSERT_TRUE(finishedAs("dropped/pageClosed"));
    EXPECT_EQ(lastEvent("fillEnded").value("reason").toString(), "pageClosed");

    // Two minutes on the host's clock drop the waiting fill; a later unlock fills nothing.
    ASSERT_EQ(fill(app, bank).value(), "waitingForUnlock");
    const QTimer& timer = mHost->fillTimer();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 120 * 1000);
    mNow += kv::BrowserHost::kPendingFillWait - std::chrono::milliseconds(1);
    QMetaObject::invokeMethod(const_cast<QTimer*>(&timer), "timeout", Qt::DirectConnection);
    EXPECT_EQ(timer.interval(), 1); // an early timer looks again
    EXPECT_EQ(link.finished.last(), "dropped/pageClosed");
    mNow += std::chrono::milliseconds(1);
    QMetaObject::invokeMethod(const_cast<QTimer*>(&timer), "timeout", Qt::DirectConnection);
    ASSERT_TRUE(finishedAs("dropped/expired"));
    const auto fillsBefore = fillEvents();
    EXPECT_EQ(ask(6, "unlock", "pw").value("result"), QJsonValue(true));
    EXPECT_EQ(fillEvents(), fillsBefore);

    // Another connection, not holding the name, is refused.
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fill-stranger");
    EXPECT_EQ(fill(stranger, bank).error().name(), "org.freedesktop.DBus.Error.AccessDenied");
    mHost.reset();
    QDBusConnection::disconnectFromBus("fill-app");
    QDBusConnection::disconnectFromBus("fill-stranger");
}

// Help opens the installed user guide; without it the extension shows its page.
TEST_F(Lock, HelpOpensTheUserGuideWhenItIsInstalled) {
    application();
    start();
    QStringList opened;
    const QString guide = mRoot.filePath("Kevrolin User Guide.pdf");
    mHost->setUserGuide(guide, [&](const QString& path) { return opened << path, true; });
    EXPECT_EQ(ask(1, "openUserGuide").value("result"), QJsonValue(false));
    QFile file(guide);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n");
    file.close();
    EXPECT_EQ(ask(2, "openUserGuide").value("result"), QJsonValue(true));
    EXPECT_EQ(opened, QStringList({guide}));
}

// The end of the lock time is read on the lock's clock when the timer goes off:
// a timer that is early leaves the plug-in open for what is left.
TEST_F(Lock, TheLockTimeEndsOnTheLockClockNotWhenTheTimerGoesOff) {
    ASSERT_EQ(application().storePassword("pw"), 0);
    mDefaults.setValue(kv::KVLPluginInterface::kSafariPlugInLockTime, 1);
    start();
    EXPECT_EQ(ask(1, "unlock", "pw").value("result"), QJsonValue(true));
    const QTimer& timer = mHost->securityTimer();
    EXPECT_EQ(timer.timerType(), Qt::PreciseTimer);
    // Make the timer go off now, as an early one would.
    QMetaObject::invokeMethod(const_cast<QTimer*>(&timer), "timeout", Qt::DirectConnection);
    EXPECT_TRUE(mHost->IsIntialPassCheckComplete());
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 60 * 1000);
    mNow += std::chrono::minutes(1);
    QMetaObject::invokeMethod(const_cast<QTimer*>(&timer), "timeout", Qt::DirectConnection);
    EXPECT_FALSE(mHost->IsIntialPassCheckComplete());
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(mSent.last().value("event").toString(), "locked");
}

} // namespace



// The host's lock in process: a correct password starts the lock time on a
// steady clock, its end drops the lists, every fill and copy asks the lock
// when it runs, and wrong passwords are answered ever later.
#include "PluginTestSupport.h"

#include "plugin/BrowserHost.h"
#include "plugin/KVLPluginInterface.h"

#include <QElapsedTimer>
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
    // The answer to one request (waiting for a delayed one).
    QJsonObject ask(int id, const QString& message, const QJsonValue& argument = QJsonValue::Undefined) {
        QJsonObject request{{"id", id}, {"message", message}};
        if (!argument.isUndefined())
            request.insert("argument", argument);
        mHost->handleMessage(QJsonDocument(request).toJson());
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
    EXPECT_EQ(ask(2, "unlock", "wrong").value("result"), QJsonValue(false));
    EXPECT_FALSE(mHost->securityTimer().isActive());
    EXPECT_EQ(ask(3, "unlock", "pw").value("result"), QJsonValue(true));
    EXPECT_TRUE(mHost->IsIntialPassCheckComplete());
    EXPECT_EQ(mHost->securityTimer().interval(), 2 * 60 * 1000);

    const QJsonObject menu = ask(4, "mainMenu").value("result").toObject();
    const QJsonObject logins = menu.value("items").toArray()[2].toObject();
    ASSERT_EQ(logins.value("submenu").toObject().value("items").toArray().size(), 1);
    const int ref = logins.value("submenu").toObject().value("items").toArray()[0].toObject().value("ref").toInt();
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
    ASSERT_EQ(application().storePassword("pw"), 0);
    start();
    QElapsedTimer timer;
    timer.start();
    // Asked together: the second waits for the first one's delay, then has its own.
    QJsonObject first{{"id", 1}, {"message", "unlock"}, {"argument", "x"}};
    QJsonObject second{{"id", 2}, {"message", "unlock"}, {"argument", "y"}};
    mHost->handleMessage(QJsonDocument(first).toJson());
    mHost->handleMessage(QJsonDocument(second).toJson());
    EXPECT_TRUE(mSent.isEmpty());
    ASSERT_TRUE(kvtest::waitFor([&] { return mSent.size() == 1; }, 5000));
    const qint64 firstAt = timer.elapsed();
    ASSERT_TRUE(kvtest::waitFor([&] { return mSent.size() == 2; }, 5000));
    const qint64 secondAt = timer.elapsed();
    EXPECT_GE(firstAt, 450);
    EXPECT_GE(secondAt - firstAt, 950);
    EXPECT_EQ(mHost->lock().wrongPasswords(), 2);
    EXPECT_EQ(mSent[1].value("result"), QJsonValue(false));
}

} // namespace

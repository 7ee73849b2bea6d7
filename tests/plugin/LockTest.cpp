// The host's lock in process: a correct password starts the lock time on a
// steady clock, its end drops the lists, every fill and copy asks the lock
// when it runs, and wrong passwords are answered ever later.
#include "PluginTestSupport.h"

#include "plugin/BrowserHost.h"
#include "plugin/KVLPluginInterface.h"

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
    EXPECT_TRUE(mSent.isEmpty());
    EXPECT_EQ(timer.interval(), 500);

    // The timer going off before the lock's clock has reached the delay answers
    // nothing: it waits again for what is left.
    mNow += milliseconds(499);
    ASSERT_TRUE(kvtest::waitFor([&] { return timer.interval() == 1; }, 20000)) << "the timer did not look again";
    EXPECT_TRUE(mSent.isEmpty());
    mNow += milliseconds(1);
    ASSERT_TRUE(kvtest::waitFor([&] { return mSent.size() == 1; }, 20000));
    EXPECT_EQ(mSent[0].value("id").toInt(), 1);
    EXPECT_EQ(mSent[0].value("result"), QJsonValue(false));

    // The second wrong password doubles the delay.
    EXPECT_EQ(timer.interval(), 1000);
    mNow += milliseconds(999);
    ASSERT_TRUE(kvtest::waitFor([&] { return timer.interval() == 1; }, 20000)) << "the timer did not look again";
    EXPECT_EQ(mSent.size(), 1);
    mNow += milliseconds(1);
    ASSERT_TRUE(kvtest::waitFor([&] { return mSent.size() == 2; }, 20000));
    EXPECT_EQ(mHost->lock().wrongPasswords(), 2);
    EXPECT_EQ(mSent[1].value("result"), QJsonValue(false));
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

// The host's lock in process: a correct password starts the lock time, its end drops the lists.
#include "PluginTestSupport.h"

#include "plugin/BrowserHost.h"
#include "plugin/KVLPluginInterface.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using kv::KevrolinDataBaseWrapper;

namespace {

class Lock : public kvtest::PluginFixture {};

TEST_F(Lock, CorrectPasswordStartsTheLockTimeAndItsEndDropsTheLists) {
    KevrolinDataBaseWrapper& app = application();
    ASSERT_EQ(app.storePassword("pw"), 0);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank", "anna", "secret");

    kv::PluginDefaultsInMemory defaults;
    kv::KVLPluginInterface::Options options;
    options.bundlePath = KV_BUNDLE;
    options.defaults = &defaults;
    options.applicationBusName = "com.morrowvale.KevrolinTest.lock";
    options.launcher = [](const QString&) { return false; };
    kv::KVLPluginInterface bridge(options);
    QList<QJsonObject> sent;
    kv::BrowserHost host(bridge, [&](const QByteArray& frame) {
        sent << QJsonDocument::fromJson(frame.mid(4)).object();
    });
    const auto ask = [&](const QJsonObject& request) {
        host.handleMessage(QJsonDocument(request).toJson());
        return sent.last();
    };

    EXPECT_FALSE(host.IsIntialPassCheckComplete());
    ask({{"id", 1}, {"message", "setSecurityLockTime"}, {"argument", 2}});
    ask({{"id", 2}, {"message", "decryptWithPassword"}, {"argument", "wrong"}});
    EXPECT_FALSE(host.securityTimer().isActive());
    ask({{"id", 3}, {"message", "decryptWithPassword"}, {"argument", "pw"}});
    EXPECT_TRUE(host.IsIntialPassCheckComplete());
    EXPECT_TRUE(host.securityTimer().isActive());
    EXPECT_EQ(host.securityTimer().interval(), 2 * 60 * 1000);
    EXPECT_EQ(bridge.webloginsArray()->size(), 1);

    // What the timer does when the lock time has run out.
    host.invalidatePass();
    EXPECT_FALSE(host.IsIntialPassCheckComplete());
    EXPECT_FALSE(host.securityTimer().isActive());
    EXPECT_EQ(sent.last().value("event").toString(), "locked");
    EXPECT_TRUE(bridge.webloginsArray()->isEmpty());
}

} // namespace

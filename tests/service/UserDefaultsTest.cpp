#include "ServiceTestSupport.h"

#include "platform/PropertyList.h"

#include <QProcess>

using kvtest::ServiceFixture;
using W = kv::KevrolinDataBaseWrapper;

using UserDefaults = ServiceFixture;

TEST_F(UserDefaults, RemovableDiskKeepsEverythingBesideTheExecutable) {
    mDisk->removable = true;
    W& w = start();
    const QString folder = path("disk/bin/Kevrolin");
    EXPECT_TRUE(mDefaults->isAppLuachedFromRemovableDisk());
    EXPECT_EQ(mDefaults->folderPathKevrolin(), folder);
    EXPECT_EQ(mDefaults->preferncePath(), folder + "/com.morrowvale.kevrolin.plist");
    EXPECT_TRUE(QFileInfo(mDefaults->preferncePath()).isFile());
    EXPECT_FALSE(QFileInfo::exists(home() + "/.config/kevrolin"));

    EXPECT_EQ(w.userDictionary("Stand alone")->value("DataBaseLocation").toString(), "%@/");
    EXPECT_EQ(w.dataBaseLocation(), folder + "/");
    EXPECT_EQ(w.backupBaseLocation(), folder + "/Backup");
    EXPECT_EQ(w.databaseFilePathForUser("Stand alone"),
              folder + "/_Standalone_Stand alone/KevrolinDataBase.kvd");
    EXPECT_EQ(kv::stringByAddingBasePath("/abs/%@/x", *mDefaults), "/abs/%@/x");

    // Keys stored here are not the system's strings.
    mDefaults->setObject(QString("here"), "SomeText");
    EXPECT_EQ(mDefaults->stringForKey("SomeText"), QString());
    EXPECT_TRUE(mAlerts.isEmpty());
}

TEST_F(UserDefaults, ReadOnlyRemovableDiskAlertsAndEnds) {
    mDisk->removable = true;
    mDisk->writable = false;
    start(false);
    EXPECT_EQ(mAlerts, QStringList{"Kevrolin Desktop: Installed Disk doesn't have write permission"});
    EXPECT_EQ(mExitStatus, 0);
    EXPECT_FALSE(mDefaults->synchronize());
    EXPECT_EQ(tree().filter("Kevrolin").size(), 0);
}

TEST_F(UserDefaults, TwoProcessesLoseNoChanges) {
    start();
    addUser("Ann", {{"iPhoneUserID", "device"}});
    addUser("Bob", {{"iPhoneUserID", "device"}});
    auto writer = [&](const QString& user) {
        auto* p = new QProcess;
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(KV_PREFS_WRITER, {home() + "/.config", executable(), user, "100"});
        return p;
    };
    std::unique_ptr<QProcess> a(writer("Ann")), b(writer("Bob"));
    ASSERT_TRUE(a->waitForFinished(500000));
    ASSERT_TRUE(b->waitForFinished(500000));
    EXPECT_EQ(a->exitCode(), 0);
    EXPECT_EQ(b->exitCode(), 0);

    W& w = start();
    EXPECT_EQ(w.recentlyViewedRecordesforUser("Ann").size(), 100);
    EXPECT_EQ(w.recentlyViewedRecordesforUser("Bob").size(), 100);
    EXPECT_EQ(w.getUsers(), (QStringList{"Stand alone", "Ann", "Bob"}));
}

TEST_F(UserDefaults, WritersMergePerSetting) {
    start();
    kv::MVUserDefaults other(environment());
    kv::KevrolinDataBaseWrapper second(&other);
    second.setNoticePoster([](const QString&) {});
    second.User_Preference_Management_Init();

    // Both hold the same view; each changes a different setting of the same user.
    ASSERT_EQ(mWrapper->setAutoLock(true, 4), 0);
    ASSERT_EQ(second.setSelectedCategory("Bank"), 0);
    mDefaults->setObject(2, "ToolbarDisplayMode");
    ASSERT_TRUE(mDefaults->synchronize());
    // The second writer took up the first writer's change with its save.
    EXPECT_EQ(second.getLockTime(), 4);

    W& w = start();
    EXPECT_EQ(w.getLockTime(), 4);
    EXPECT_EQ(w.selectedCategory(), "Bank");
    EXPECT_EQ(mDefaults->valueForKey("ToolbarDisplayMode").toInt(), 2);
}

#include "ServiceTestSupport.h"

#include "platform/PropertyList.h"

using kvtest::ServiceFixture;
using W = kv::KevrolinDataBaseWrapper;

using UserPreferences = ServiceFixture;

TEST_F(UserPreferences, FirstRunMakesTheStandAloneUserAndFolders) {
    W& w = start();
    EXPECT_EQ(w.getDefaultUser(), "Stand alone");
    EXPECT_EQ(w.getUsers(), QStringList{"Stand alone"});
    EXPECT_TRUE(QFileInfo(coffer()).isDir());
    EXPECT_TRUE(QFileInfo(coffer() + "/Stand alone").isDir());
    EXPECT_TRUE(QFileInfo(coffer() + "/Backup").isDir());

    const QVariantMap* user = w.userDictionary("Stand alone");
    ASSERT_NE(user, nullptr);
    const QVariantMap expected{
        {"UserName", "Stand alone"},
        {"AutoLock", false},
        {"LockTime", 10},
        {"SafariPlugInLockTime", 30},
        {"AutoSubmit", false},
        {"SafariPlugInAutoSubmit", false},
        {"Color", "#ff345488"},
        {"ColumnListInView", 9223},
        {"DataBaseLocation", coffer() + "/"},
        {"BackupLocation", coffer() + "/Backup"},
        {"ColumnDescriptor", QVariantMap{{"key", "3"}, {"ascending", true}}},
        {"passwordGeneratorFlags", 33},
        {"Number of attempts", 0},
    };
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(user->value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    EXPECT_FALSE(user->value("Font").toString().isEmpty());
    EXPECT_EQ(user->size(), expected.size() + 1); // and the font

    // The file holds the same, absolute, private.
    const QString file = home() + "/.config/kevrolin/com.morrowvale.kevrolin.plist";
    EXPECT_EQ(mDefaults->preferncePath(), file);
    const QVariantMap root = kv::PropertyList::readFile(file).toMap();
    EXPECT_EQ(root.value("User_Preference").toMap().value("DefaultUser").toString(), "Stand alone");
    EXPECT_EQ(QFileInfo(home() + "/.config/kevrolin").permissions() & (QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());

    // The record-file path of the first user, and the reminders file made by the save.
    int code = -1;
    EXPECT_EQ(w.databaseFilePathForUser("Stand alone", &code),
              coffer() + "/_Standalone_Stand alone/KevrolinDataBase.kvd");
    EXPECT_EQ(code, 0);
    w.savePreference();
    EXPECT_TRUE(QFileInfo(coffer() + "/_Standalone_Stand alone/Reminder_EventsID.plist").isFile());

    // A second start reads the same user, no new first run.
    W& again = start();
    EXPECT_EQ(again.users().size(), 1);
    EXPECT_EQ(again.getDefaultUser(), "Stand alone");
}

TEST_F(UserPreferences, UnreadableFileIsKeptAsideAndReported) {
    QDir().mkpath(home() + "/.config/kevrolin");
    const QString file = home() + "/.config/kevrolin/com.morrowvale.kevrolin.plist";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<plist version=\"1.0\"><dict><key>User_Preference</key><dict>");
    }
    start();
    ASSERT_FALSE(mDefaults->setAsidePath().isEmpty());
    EXPECT_EQ(mReports.size(), 1);
    QFile aside(mDefaults->setAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_TRUE(aside.readAll().startsWith("<plist version"));
    EXPECT_EQ(mWrapper->getDefaultUser(), "Stand alone");
}

TEST_F(UserPreferences, MigrationsAtLoad) {
    start();
    addUser("Ann",
            {{"UserPassword", "secret"}, {"Ann", QVariantList{"bank", "mail"}}, {"iPhoneUserID", "device"}});
    // A user named like a setting keeps that setting.
    addUser("LockTime", {{"iPhoneUserID", "device"}});
    W& w = start();
    EXPECT_EQ(kv::PropertyList::readFile(mDefaults->preferncePath())
                  .toMap()["User_Preference"]
                  .toMap()["Users"]
                  .toList()[1]
                  .toMap()["UserPassword"]
                  .toString(),
              QString()); // rewritten at once
    ASSERT_EQ(w.setCurrentUser("Ann"), 0);
    EXPECT_EQ(w.recentSearchHistory(), (QStringList{"bank", "mail"}));
    EXPECT_FALSE(w.userDictionary("Ann")->contains("Ann"));
    ASSERT_EQ(w.setCurrentUser("LockTime"), 0);
    EXPECT_EQ(w.getLockTime(), 10);
    ASSERT_EQ(w.setRecentSearchArray({"x"}), 0);
    EXPECT_EQ(w.getLockTime(), 10);
    EXPECT_EQ(w.recentSearchHistory(), QStringList{"x"});

    // A Palm user is never current after a launch.
    addUser("Palmer", {{"PalmUserID", 7}});
    ASSERT_EQ(mWrapper->setCurrentUser("Palmer"), 0);
    EXPECT_EQ(start().getDefaultUser(), "Standalone");
}

TEST_F(UserPreferences, UserListsAndCurrentUser) {
    start();
    addUser("c");
    addUser("B", {{"PalmUserID", 1}});
    addUser("b", {{"iPhoneUserID", "device"}, {"kManuallCreatedUser", "manual"}});
    addUser("a2", {{"SelectedCategory", "Manuals"}});
    W& w = *mWrapper;
    EXPECT_EQ(w.getUsers(), (QStringList{"Stand alone", "a2", "b", "c"}));
    EXPECT_EQ(w.getUsersForEditing(), QStringList{"b"});
    EXPECT_EQ(w.indexOfUser("b"), 3);
    EXPECT_EQ(w.indexOfUser("nobody"), 5);

    EXPECT_EQ(w.setCurrentUser("nobody"), W::kNoSuchUser);
    EXPECT_TRUE(mNotices.isEmpty());
    QString switchedTo;
    w.setUserSwitchHandler([&](const QString& name) { switchedTo = name; });
    EXPECT_EQ(w.setCurrentUser("b"), 0);
    EXPECT_EQ(switchedTo, "b");
    EXPECT_EQ(mNotices, QStringList{"DefaultUserChanged"});
    EXPECT_TRUE(w.getUsersForEditing().isEmpty()); // the current user is left out
    EXPECT_EQ(start().getDefaultUser(), "b");

    // Names that differ only in case, or cannot name a folder, are refused.
    EXPECT_EQ(mWrapper->checkNewUserName("C"), W::kNameExists);
    EXPECT_EQ(mWrapper->checkNewUserName("<Standalone>c"), W::kNameExists);
    EXPECT_EQ(mWrapper->checkNewUserName("a/b"), W::kBadArgument);
    EXPECT_EQ(mWrapper->checkNewUserName("Dora"), 0);
    EXPECT_EQ(mWrapper->checkNewUserName("C", "c"), 0);

    // Removing users: the first remaining becomes current; the last one brings back a first run.
    mWrapper->resetCurrentUser();
    EXPECT_EQ(mWrapper->getDefaultUser(), "Stand alone");
    while (!mWrapper->users().isEmpty())
        mWrapper->resetCurrentUser();
    EXPECT_TRUE(mWrapper->getUsers().isEmpty());
    const QVariantMap root = kv::PropertyList::readFile(mDefaults->preferncePath()).toMap();
    EXPECT_FALSE(root.contains("User_Preference"));
    EXPECT_TRUE(root.value("Kevrolin First Run").toBool());
    EXPECT_EQ(mWrapper->getDefaultUser(), QString());
}

TEST_F(UserPreferences, SettingsOfTheCurrentUser) {
    W& w = start();
    int code = -1;
    EXPECT_EQ(w.sortDescriptor(&code), (kv::SortDescriptor{"3", true}));
    EXPECT_EQ(w.showColumnsInListViewReturnCode(&code, "Web Logins"), 9223);
    EXPECT_EQ(w.setShowColumnsInListView(7, "Web Logins"), 0);
    EXPECT_EQ(w.setSortDescriptor({"5", false}), 0);
    EXPECT_EQ(w.setColor(QColor(1, 2, 3, 4)), 0);
    EXPECT_EQ(w.setAutoLock(true, 3), 0);
    EXPECT_EQ(w.setPasswordGeneratorFlags(15), 0);
    EXPECT_EQ(w.selectedCategory(), "All Categories");
    EXPECT_EQ(w.setSelectedType("Web Logins"), 0);

    W& r = start(); // everything came back from the file
    EXPECT_EQ(r.showColumnsInListViewReturnCode(&code, "Web Logins"), 7);
    EXPECT_EQ(r.showColumnsInListViewReturnCode(&code, "Other"), 9223);
    EXPECT_EQ(r.sortDescriptor(), (kv::SortDescriptor{"5", false}));
    EXPECT_EQ(r.color(), QColor(1, 2, 3, 4));
    int minutes = 0;
    EXPECT_TRUE(r.autoLockEnabledWithInactiveTime(&minutes, &code));
    EXPECT_EQ(minutes, 3);
    EXPECT_EQ(r.passwordGeneratorFlags(), 15);
    EXPECT_EQ(r.selectedType(), "Web Logins");

    // Without a current user: code 2 and nothing changes.
    QVariantMap entry = mDefaults->valueForKey("User_Preference").toMap();
    entry.insert("DefaultUser", "gone");
    mDefaults->setObject(entry, "User_Preference");
    ASSERT_TRUE(mDefaults->synchronize());
    W& none = start();
    EXPECT_EQ(none.setAutoSubmit(true), W::kNoSuchUser);
    EXPECT_FALSE(none.autoSubmitWithReturnCode(&code));
    EXPECT_EQ(code, W::kNoSuchUser);
    EXPECT_EQ(none.passwordGeneratorFlags(&code), 0);
    EXPECT_EQ(none.setrecentlyViewedRecordes({{"1", mNow}}, "nobody"), W::kNoSuchUser);
}

TEST_F(UserPreferences, AutomaticBackupInterval) {
    W& w = start();
    ASSERT_EQ(w.setAutoBackup(true, 7), 0);
    EXPECT_TRUE(w.autoBackupEnabled());
    EXPECT_EQ(w.backupRepetitionDays(), 7);
    const QDateTime stamp = mNow;
    mNow = stamp.addSecs(6 * 86400 + 23 * 3600);
    EXPECT_FALSE(w.shouldSendBackupData());
    mNow = stamp.addSecs(7 * 86400);
    EXPECT_TRUE(w.shouldSendBackupData());
    EXPECT_EQ(w.userDictionary("Stand alone")->value("NextAutoBackUpDate").toDateTime(), mNow);
    EXPECT_FALSE(w.shouldSendBackupData());
    // The same interval again keeps the stamp.
    ASSERT_EQ(w.setAutoBackup(false, 7), 0);
    EXPECT_EQ(w.userDictionary("Stand alone")->value("NextAutoBackUpDate").toDateTime(), mNow);
}

TEST_F(UserPreferences, FailedWriteIsReported) {
    W& w = start();
    // The configuration folder becomes unusable.
    const QString folder = home() + "/.config/kevrolin";
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(w.setAutoSubmit(true), W::kNotCreated);
    EXPECT_FALSE(mDefaults->synchronize());
    EXPECT_FALSE(mDefaults->lastError().isEmpty());
    // The change is still pending and reaches the file once it can be written.
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_TRUE(w.savePreference());
    EXPECT_TRUE(start().autoSubmitWithReturnCode());
}

#include "ServiceTestSupport.h"

#include "platform/PropertyList.h"

using kvtest::ServiceFixture;
using W = kv::KevrolinDataBaseWrapper;

TEST(EmailCheck, Table) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"a@b.co", true},
        {"first.last@mail.example.org", true},
        {"a@.b", true},     // a "." right after "@" followed by a letter
        {"a b@c.de", true}, // spaces are not checked
        {"", false},
        {"a@bco", false},     // no "." after "@"
        {"a@b.", false},      // ends with "."
        {"a@b.1a", false},    // the first "." after "@" is followed by a digit
        {"a@b.c1.de", true},  // only the first "." decides
        {"a..b@c.de", false}, // two "." in a row
        {"@b.de", false},
        {"a@", false},
        {"a@b@c.de", false},
        {"a;b@c.de", false},
        {"a@b.c;", false},
        {"a!b@c.de", false},
        {"a\\b@c.de", false},
        {"a@b.c", true},
        {"a@b.\xc3\xa9x", false}, // a non-ASCII letter after the "." is no ASCII letter
        {"\xc3\xa9@b.de", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(W::checkForEmailValidity(QString::fromUtf8(c.text)), c.valid) << c.text;
    for (char bad : QByteArray("!#$%^&*()=+{}[]|\\;:'/?>,<"))
        EXPECT_FALSE(W::checkForEmailValidity(QString("ab%1c@d.ef").arg(QChar(bad)))) << bad;
}

using Reminders = ServiceFixture;

TEST_F(Reminders, AddExpireDelete) {
    W& w = start();
    w.databaseFilePathForUser("Stand alone"); // opening the record file makes the data folder
    w.savePreference();
    EXPECT_EQ(w.remindersDictionary(), (QVariantMap{{"Key", "Value"}}));
    EXPECT_TRUE(w.expiredReminderKeys().isEmpty());

    ASSERT_TRUE(w.setValue(mNow.addSecs(-1), "101"));
    ASSERT_TRUE(w.setValue(mNow, "102"));
    ASSERT_TRUE(w.setValue(mNow.addSecs(1), "103"));
    ASSERT_TRUE(w.setValue(mNow.addDays(-30), "104"));
    EXPECT_EQ(w.expiredReminderKeys(), (QStringList{"101", "104"}));
    mNow = mNow.addSecs(2);
    EXPECT_EQ(w.expiredReminderKeys(), (QStringList{"101", "102", "103", "104"}));

    ASSERT_TRUE(w.deleteRemindersWithKeys({"101", "104", "999"}));
    ASSERT_TRUE(w.setValue(QVariant(), "103")); // no value removes the key
    const QVariantMap left{{"Key", "Value"}, {"102", mNow.addSecs(-2)}};
    EXPECT_EQ(w.remindersDictionary(), left);
    w.setRemindersToDictionary();
    EXPECT_EQ(w.mReminderEventsForCurrentUser(), left);

    w.mReminderEventsForCurrentUser().insert("105", mNow);
    ASSERT_TRUE(w.writeRemindersDictionaryCurrentUserFile());
    EXPECT_EQ(w.remindersDictionary()->value("105"), mNow);

    // A missing file stays missing until the next save of the preferences makes it.
    QFile::remove(w.remindersPlistFilePath());
    EXPECT_FALSE(w.setValue(mNow, "106"));
    EXPECT_FALSE(w.deleteRemindersWithKeys({"102"}));
    EXPECT_FALSE(w.remindersDictionary());
    EXPECT_FALSE(QFileInfo::exists(w.remindersPlistFilePath()));
    w.savePreference();
    EXPECT_EQ(w.remindersDictionary(), (QVariantMap{{"Key", "Value"}}));

    // A damaged file reads as nothing.
    QFile f(w.remindersPlistFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<plist><dict><key>");
    f.close();
    EXPECT_FALSE(w.remindersDictionary());
    EXPECT_TRUE(w.expiredReminderKeys().isEmpty());
}

using RemovableInstall = ServiceFixture;

TEST_F(RemovableInstall, CopiesApplicationPreferencesAndCurrentUser) {
    W& w = start();
    addUser("Other", {{"iPhoneUserID", "device"}});
    ASSERT_EQ(w.setDatasynchDetails(QVariantList{QVariantMap{{"SyncFile", "/x.kvd"}}}), 0);
    const QString userFolder = w.getCurrentUserFilesPath();
    QDir().mkpath(userFolder + "/Files");
    for (const QString& file : {userFolder + "/KevrolinDataBase.kvd", userFolder + "/Files/1.kva"}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file.toUtf8());
    }
    const QString firstBackup = w.backupbaseFilePathForUser("Stand alone");
    {
        QFile f(firstBackup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("backup");
    }
    const qlonglong backupID = w.userDictionary("Stand alone")->value("BackUpID").toLongLong();

    // The running application: an executable and its resources.
    QDir().mkpath(path("usr/bin"));
    QDir().mkpath(path("usr/share/kevrolin/translations"));
    {
        QFile exe(path("usr/bin/kevrolin"));
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        exe.write("\x7f"
                  "ELF");
        exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile res(path("usr/share/kevrolin/translations/de.qm"));
        ASSERT_TRUE(res.open(QIODevice::WriteOnly));
        res.write("qm");
    }
    w.setInstallSource({path("usr/bin/kevrolin"), path("usr/share/kevrolin")});
    int saves = 0;
    W::UserServiceHooks hooks;
    hooks.saveToDataBase = [&saves] { return ++saves > 0; };
    w.setUserServiceHooks(hooks);

    const QString disk = path("media/STICK/Kevrolin Install");
    QDir().mkpath(path("media/STICK"));
    ASSERT_EQ(w.installKevrolinToRemovableDisk(disk), 0);
    EXPECT_EQ(saves, 1);

    // Beside the folder "Kevrolin", so not under a name only the case tells apart.
    const QFileInfo exe(disk + "/kevrolin-portable");
    EXPECT_TRUE(exe.isFile());
    EXPECT_TRUE(exe.permissions() & QFile::ExeOwner);
    EXPECT_TRUE(QFileInfo(disk + "/kevrolin-resources/translations/de.qm").isFile());
    const QString folder = disk + "/Kevrolin";
    const QString dataName = QFileInfo(userFolder).fileName();
    EXPECT_TRUE(QFileInfo(folder + "/" + dataName + "/KevrolinDataBase.kvd").isFile());
    EXPECT_TRUE(QFileInfo(folder + "/" + dataName + "/Files/1.kva").isFile());
    const QString backupName = QFileInfo(QFileInfo(firstBackup).absolutePath()).fileName();
    EXPECT_TRUE(
        QFileInfo(folder + "/Backup/" + backupName + "/" + QFileInfo(firstBackup).fileName()).isFile());
    EXPECT_EQ(w.userDictionary("Stand alone")->value("BackUpID").toLongLong(), backupID + 1);

    const QVariantMap prefs = kv::PropertyList::readFile(folder + "/com.morrowvale.kevrolin.plist")
                                  .toMap()
                                  .value("User_Preference")
                                  .toMap();
    EXPECT_EQ(prefs.value("DefaultUser"), "Stand alone");
    const QVariantList users = prefs.value("Users").toList();
    ASSERT_EQ(users.size(), 1);
    const QVariantMap user = users.first().toMap();
    EXPECT_EQ(user.value("UserName"), "Stand alone");
    EXPECT_EQ(user.value("DataBaseLocation"), "%@/");
    EXPECT_EQ(user.value("BackupLocation"), "%@/Backup");
    EXPECT_FALSE(user.contains("DataSynchDetails"));
    // At home nothing else changed.
    EXPECT_TRUE(w.userDictionary("Stand alone")->contains("DataSynchDetails"));
    EXPECT_EQ(w.users().size(), 2);

    // The copy started from the disk finds the user's record file there.
    kv::MVUserDefaults::Environment e = environment();
    e.executablePath = exe.filePath();
    mDisk->removable = true;
    kv::MVUserDefaults onDisk(e);
    ASSERT_TRUE(onDisk.isAppLuachedFromRemovableDisk());
    W portable(&onDisk);
    portable.User_Preference_Management_Init();
    EXPECT_EQ(portable.recordFilePathForUser("Stand alone"),
              folder + "/" + dataName + "/KevrolinDataBase.kvd");
    EXPECT_EQ(portable.getBackupFolderNameForUser("Stand alone"), folder + "/Backup/" + backupName);

    // Installing again never replaces the user's data on the disk.
    {
        QFile f(folder + "/" + dataName + "/KevrolinDataBase.kvd");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("newer on the disk");
    }
    EXPECT_EQ(w.installKevrolinToRemovableDisk(disk), 7);
    QFile kept(folder + "/" + dataName + "/KevrolinDataBase.kvd");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "newer on the disk");
    EXPECT_EQ(w.installKevrolinToRemovableDisk("relative/path"), 3);
}

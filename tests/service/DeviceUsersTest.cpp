#include "ServiceTestSupport.h"

#include "platform/PropertyList.h"

using kvtest::ServiceFixture;
using W = kv::KevrolinDataBaseWrapper;

namespace {

class DeviceUsers : public ServiceFixture {
protected:
    // Stores exactly these users (the first is the current one) and starts on them.
    W& startWithUsers(const QList<QVariantMap>& users) {
        start(false);
        QVariantList list;
        for (const QVariantMap& extra : users) {
            QVariantMap user = mWrapper->createDefaultUserDictionary();
            for (auto it = extra.begin(); it != extra.end(); ++it)
                user.insert(it.key(), it.value());
            list.append(user);
        }
        mDefaults->setObject(QVariantMap{{"DefaultUser", users.first().value("UserName")}, {"Users", list}},
                             "User_Preference");
        EXPECT_TRUE(mDefaults->synchronize());
        return start();
    }
    static QVariantMap u(const QString& name, const QVariantMap& extra = {}) {
        QVariantMap m = extra;
        m.insert("UserName", name);
        return m;
    }
    void touch(const QString& file) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QStringList names() const {
        QStringList n;
        for (const QVariantMap& user : mWrapper->users())
            n << user.value("UserName").toString();
        return n;
    }
};

const QVariantMap kDevice{{"iPhoneUserID", "device"}};

} // namespace

TEST_F(DeviceUsers, LookupsByNameAndIdentifier) {
    W& w = startWithUsers({u("Stand alone", {{"iPhoneUserID", "ZERO"}}), u("Alice", kDevice),
                           u("bob", {{"iPhoneUserID", "ABC123"}}), u("Carol"), u("Palm", {{"PalmUserID", 7}}),
                           u("Standalone"), u("Alice2", {{"iPhoneUserID", "ABC123"}})});
    const int none = 7;
    struct Case {
        const char* name;
        int byName, byID;
        bool phone;
    };
    const Case cases[] = {
        {"Alice", 1, none, true},
        {"ALICE", 1, none, false},
        {"Bob", 2, none, false},
        {"bob", 2, none, true},
        {"Carol", none, none, false},
        {"Palm", none, none, false},
        {"Standalone", none, none, true},
        {"nobody", none, none, false},
        {"device", none, 1, false},
        {"ABC123", none, 2, false},
        {"abc123", none, none, false},
        {"", none, none, false},
        // Entry 0 is never found by its identifier, only by its name.
        {"ZERO", none, none, false},
        {"stand ALONE", 0, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w.iPhoneUserIndexWithUsername(c.name), c.byName);
        EXPECT_EQ(w.iPhoneUserIndexWithID(c.name), c.byID);
        EXPECT_EQ(w.isIphoneUser(c.name), c.phone);
    }
    EXPECT_EQ(w.getiPhoneUsers(), (QStringList{"Stand alone", "Alice", "bob", "Alice2"}));
    EXPECT_EQ(w.getiPhoneUsersIDs(), (QStringList{"device", "ABC123", "ABC123"}));
}

TEST_F(DeviceUsers, AddingPhoneUsers) {
    W& w = startWithUsers({u("Stand alone"), u("Carol")});
    struct Case {
        const char* name;
        const char* id;
        int result;
        const char* folder; // made in the default location, or null
    };
    const Case cases[] = {
        {"Dave", "device", 1, "Dave"},
        {"Dave", "device", 0, nullptr}, // there already
        {"Eve", "manual", 1, "Eve"},    // no identifier in the folder name
        {"Frank", "X1", 1, "Frank(X1)"},
        {"Carol", "device", 0, nullptr}, // a desktop user of that name is
                                         // there
        {"carol", "device", 3, nullptr}, // would differ from Carol only in case
        {"", "device", 3, nullptr},
        {"a/b", "device", 3, nullptr},
        {"..", "device", 3, nullptr},
        {"Gina", "", 3, nullptr},
        {"Gina", "../x", 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.id);
        EXPECT_EQ(w.addiPhoneUser(c.name, c.id), c.result);
        if (c.folder)
            EXPECT_TRUE(QFileInfo(coffer() + "/" + c.folder).isDir());
    }
    EXPECT_EQ(names(), (QStringList{"Stand alone", "Carol", "Dave", "Eve", "Frank"}));
    const QVariantMap* eve = w.userDictionary("Eve");
    EXPECT_EQ(eve->value("iPhoneUserID"), "device");
    EXPECT_EQ(eve->value("kManuallCreatedUser"), "manual");
    EXPECT_EQ(eve->value("LockTime").toInt(), 10); // the default settings
    EXPECT_EQ(w.userDictionary("Frank")->value("iPhoneUserID"), "X1");
    EXPECT_FALSE(w.userDictionary("Dave")->contains("kManuallCreatedUser"));
    EXPECT_EQ(w.getUsersForEditing(), QStringList{"Eve"});
    EXPECT_FALSE(QFileInfo::exists(home() + "/x"));
}

TEST_F(DeviceUsers, NameThatDiffersInCaseTakesTheNewForm) {
    W& w = startWithUsers({u("Stand alone"), u("dave", kDevice), u("erin", kDevice)});
    touch(coffer() + "/dave/KevrolinDataBase.kvd");
    touch(coffer() + "/Backup/Backup-dave/Backup 0.kvx");
    QStringList moved;
    W::UserServiceHooks hooks;
    hooks.currentRecordFileMoved = [&moved](const QString& path) { moved << path; };
    w.setUserServiceHooks(hooks);

    EXPECT_EQ(w.addiPhoneUser("Dave", "device"), 0);
    EXPECT_EQ(names(), (QStringList{"Stand alone", "Dave", "erin"}));
    EXPECT_TRUE(QFileInfo(coffer() + "/Dave/KevrolinDataBase.kvd").isFile());
    EXPECT_TRUE(QFileInfo(coffer() + "/Backup/Backup-Dave/Backup 0.kvx").isFile());
    EXPECT_FALSE(QFileInfo::exists(coffer() + "/dave"));
    EXPECT_TRUE(moved.isEmpty());

    // The current user: the result says so, and the open file follows.
    ASSERT_EQ(w.setCurrentUser("erin"), 0);
    EXPECT_EQ(w.addiPhoneUser("ERIN", "manual"), 2);
    EXPECT_EQ(w.getDefaultUser(), "ERIN");
    EXPECT_EQ(moved, QStringList{coffer() + "/ERIN/KevrolinDataBase.kvd"});
    EXPECT_EQ(start().getDefaultUser(), "ERIN");
}

TEST_F(DeviceUsers, AddingMergedPartners) {
    W& w = startWithUsers({u("Stand alone"), u("Phone", kDevice)});
    const QString elsewhere = path("elsewhere");
    EXPECT_EQ(w.addBlackBerryUser("Bea", "", elsewhere), 3);
    EXPECT_EQ(w.addBlackBerryUser("Bea", "PIN1", "relative/path"), 3);
    // "device" adds a user even though a phone user has that identifier.
    EXPECT_EQ(w.addBlackBerryUser("Bea", "device", elsewhere), 1);
    EXPECT_EQ(w.addBlackBerryUser("Cal", "PIN1", elsewhere), 1);
    EXPECT_TRUE(QFileInfo(elsewhere + "/Cal(PIN1)").isDir());
    EXPECT_EQ(w.userDictionary("Cal")->value("DataBaseLocation"), elsewhere);
    EXPECT_EQ(w.addBlackBerryUser("Cal", "PIN1", elsewhere), 0);

    // A phone user named like the identifier: the partner with that identifier is renamed.
    ASSERT_EQ(w.addiPhoneUser("PIN1", "device"), 1);
    touch(elsewhere + "/Cal(PIN1)/KevrolinDataBase.kvd");
    EXPECT_EQ(w.addBlackBerryUser("Carl", "PIN1", elsewhere), 0);
    EXPECT_TRUE(QFileInfo(elsewhere + "/Carl(PIN1)/KevrolinDataBase.kvd").isFile());
    EXPECT_EQ(names(), (QStringList{"Stand alone", "Phone", "Bea", "Carl", "PIN1"}));
}

TEST_F(DeviceUsers, MergesOnlyOtherEditionsFiles) {
    W& w = startWithUsers({u("Stand alone")});
    const QString elsewhere = path("mac-edition");
    const QVariantMap other{
        {"User_Preference",
         QVariantMap{{"Users", QVariantList{QVariantMap{{"UserName", "Mia"}, {"DataBaseLocation", elsewhere}},
                                            QVariantMap{{"UserName", "Ned"},
                                                        {"iPhoneUserID", "P9"},
                                                        {"DataBaseLocation", elsewhere}},
                                            QVariantMap{{"UserName", 5}}, QString("junk")}}}}};
    // No file: nothing happens.
    w.checkAndAddiPhoneUsers();
    w.checkAndAddBlackBerryUsers();
    EXPECT_EQ(names(), QStringList{"Stand alone"});

    // Our own file, reached through the other edition's path, is not another edition's.
    QDir().mkpath(home() + "/Library/Preferences");
    ASSERT_TRUE(QFile::link(mDefaults->preferncePath(), W::otherEditionPreferencePath()));
    w.checkAndAddiPhoneUsers();
    EXPECT_EQ(names(), QStringList{"Stand alone"});
    QFile::remove(W::otherEditionPreferencePath());

    ASSERT_TRUE(kv::PropertyList::writeFile(W::otherEditionPreferencePath(), other));
    w.checkAndAddiPhoneUsers();
    EXPECT_EQ(names(), (QStringList{"Stand alone", "Mia", "Ned"}));
    EXPECT_EQ(w.userDictionary("Mia")->value("iPhoneUserID"), "device");
    EXPECT_EQ(w.userDictionary("Ned")->value("DataBaseLocation"), elsewhere);

    // Both editions' files are read where they keep them under the home folder.
    EXPECT_EQ(W::otherEditionPreferencePath(), home() + "/Library/Preferences/com.morrowvale.kevrolin.plist");
    ASSERT_TRUE(kv::PropertyList::writeFile(
        home() + "/Library/Preferences/com.morrowvale.kevrolin-BlackBerry.plist",
        QVariantMap{{"User_Preference",
                     QVariantMap{{"Users", QVariantList{QVariantMap{{"UserName", "Ola"},
                                                                    {"iPhoneUserID", "BB1"},
                                                                    {"DataBaseLocation", elsewhere}}}}}}}));
    w.checkAndAddBlackBerryUsers();
    EXPECT_EQ(names(), (QStringList{"Stand alone", "Mia", "Ned", "Ola"}));

    // Deleting a merged user leaves that edition's folder alone, but removes our backups.
    touch(elsewhere + "/Ola(BB1)/KevrolinDataBase.kvd");
    touch(coffer() + "/Backup/Backup-Ola/Backup 0.kvx");
    EXPECT_EQ(w.deleteUser("Ola"), 0);
    EXPECT_TRUE(QFileInfo(elsewhere + "/Ola(BB1)/KevrolinDataBase.kvd").isFile());
    EXPECT_FALSE(QFileInfo::exists(coffer() + "/Backup/Backup-Ola"));
    EXPECT_EQ(names(), (QStringList{"Stand alone", "Mia", "Ned"}));
}

TEST_F(DeviceUsers, DeletingUsers) {
    W& w = startWithUsers({u("Stand alone"), u("Cur", kDevice), u("Gone", kDevice),
                           u("Palm", {{"PalmUserID", 1}}), u("Keep", kDevice)});
    ASSERT_EQ(w.setCurrentUser("Cur"), 0);
    for (const char* refused : {"Cur", "Stand alone", "Palm", "Nobody"})
        EXPECT_EQ(w.deleteUser(refused), 2) << refused;

    touch(coffer() + "/Gone/KevrolinDataBase.kvd");
    touch(coffer() + "/Gone/Files/1.kva");
    for (int i = 0; i < 5; ++i)
        touch(coffer() + QString("/Backup/Backup-Gone/Backup %1.kvx").arg(i));
    touch(coffer() + "/Keep/KevrolinDataBase.kvd");
    EXPECT_EQ(w.deleteUser("Gone"), 0);
    EXPECT_FALSE(QFileInfo::exists(coffer() + "/Gone"));
    EXPECT_FALSE(QFileInfo::exists(coffer() + "/Backup/Backup-Gone")); // every backup, not one
    EXPECT_TRUE(QFileInfo(coffer() + "/Keep/KevrolinDataBase.kvd").isFile());
    EXPECT_EQ(start().users().size(), 4);

    // From the list only: the folders stay; the current user stays listed.
    mWrapper->deleteUserFromPreferenceListOnly("Keep");
    mWrapper->deleteUserFromPreferenceListOnly("Cur");
    mWrapper->deleteUserFromPreferenceListOnly("Nobody");
    EXPECT_EQ(names(), (QStringList{"Stand alone", "Cur", "Palm"}));
    EXPECT_TRUE(QFileInfo(coffer() + "/Keep/KevrolinDataBase.kvd").isFile());
}

TEST_F(DeviceUsers, RenamingUsers) {
    W& w = startWithUsers(
        {u("Stand alone"), u("Cur", kDevice), u("Standalone"), u("<Standalone>Old"), u("Other", kDevice)});
    ASSERT_EQ(w.setCurrentUser("Cur"), 0);
    struct Case {
        const char* from;
        const char* to;
        int result;
    };
    const Case refused[] = {
        {"Other", "Other", 1},
        {"<Standalone>Old", "Other", 1},
        {"<Standalone>Old", "OTHER", 1},
        {"Standalone", "New", 2},
        {"<Standalone>Old", "", 2},
        {"<Standalone>Old", "<Standalone>", 2},
        {"Nobody", "New", 2},
        {"Cur", "New", 2},
        {"Stand alone", "New", 2},
        {"<Standalone>Old", "a/b", 2},
    };
    for (const Case& c : refused)
        EXPECT_EQ(w.replaceUser(c.from, c.to), c.result) << c.from << " -> " << c.to;

    touch(coffer() + "/_Standalone_Old/KevrolinDataBase.kvd");
    touch(coffer() + "/Backup/Backup--_Standalone_Old/Backup 2.kvx");
    const qlonglong backupID = w.userDictionary("<Standalone>Old")->value("BackUpID").toLongLong();
    // The marker is stripped from the new name.
    EXPECT_EQ(w.replaceUser("<Standalone>Old", "<Standalone>New"), 0);
    EXPECT_EQ(names(), (QStringList{"Stand alone", "Cur", "Standalone", "New", "Other"}));
    EXPECT_TRUE(QFileInfo(coffer() + "/_Standalone_New/KevrolinDataBase.kvd").isFile());
    EXPECT_TRUE(QFileInfo(coffer() + "/Backup/Backup--_Standalone_New/Backup 2.kvx").isFile());
    EXPECT_FALSE(QFileInfo::exists(coffer() + "/_Standalone_Old"));
    EXPECT_FALSE(QFileInfo::exists(coffer() + "/Backup/Backup--_Standalone_Old"));
    EXPECT_EQ(w.userDictionary("New")->value("BackUpID").toLongLong(), backupID);
    EXPECT_EQ(w.getDefaultUser(), "Cur");

    // A folder of the new name that is there already is never merged into.
    touch(coffer() + "/Taken/KevrolinDataBase.kvd");
    touch(coffer() + "/Other/KevrolinDataBase.kvd");
    EXPECT_EQ(w.replaceUser("Other", "Taken"), 7);
    EXPECT_TRUE(QFileInfo(coffer() + "/Other/KevrolinDataBase.kvd").isFile());
    EXPECT_NE(w.userDictionary("Other"), nullptr);
}

TEST_F(DeviceUsers, MarkedUsersAndOldUserList) {
    W& w = startWithUsers({u("Stand alone")});
    EXPECT_EQ(w.addUser("Zed"), 0);
    EXPECT_TRUE(QFileInfo(coffer() + "/_Standalone_Zed").isDir());
    EXPECT_EQ(w.addUser("Zed"), 1);
    EXPECT_EQ(w.addUser("../x"), 3);
    EXPECT_EQ(W::userNameByRemovingStandaloneKeyFromString("<Standalone>Zed"), "Zed");
    w.saveOldDBUsers();
    EXPECT_EQ(mDefaults->valueInFile("kOldDBUsers").toStringList(),
              (QStringList{"Stand alone", "<Standalone>Zed"}));
}

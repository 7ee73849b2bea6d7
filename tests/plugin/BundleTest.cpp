// The database bundle's principal object over record files the application's service made.
#include "PluginTestSupport.h"

#include "platform/PropertyList.h"
#include "plugin/MVPluginInterface.h"

#include <QProcess>

using kv::KevrolinDataBaseWrapper;
using kv::MVPluginInterface;

namespace {

// Takes the string under one key from each map, in list order. A missing key gives an empty string
// in its place, so comparing the result checks count and order as well as text.
QStringList titles(const QVariantList& list, const QString& key) {
    QStringList out;
    for (const QVariant& entry : list)
        out << entry.toMap().value(key).toString();
    return out;
}

// The space at the end belongs to the key. Without it the lookups would find nothing and titles()
// would return empty strings.
const QString kDescription = QStringLiteral("Description ");

// Whether this process holds the file open.
bool heldOpen(const QString& path) {
    // The links under /proc/self/fd name resolved paths, so the path is resolved too before the
    // comparison. The file has to exist: for a missing one the canonical path is empty.
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        if (fd.symLinkTarget() == target)
            return true;
    return false;
}

class Bundle : public kvtest::PluginFixture {
protected:
    // Web logins "Bank", "Mail" (no fields but the title) and "Shop", and one other record "Passport".
    void makeRecords(const QString& password = {}) {
        KevrolinDataBaseWrapper& app = application();
        // ASSERT_EQ leaves only this helper, not the calling test: if the password is not stored,
        // no records are made and the test goes on without them.
        if (!password.isEmpty())
            ASSERT_EQ(app.storePassword(password), 0);
        // The order of these calls fixes the list positions the tests use: Bank 0, Mail 1, Shop 2.
        // Passport lies between them in the file but is not counted among the logins. The quote
        // and the backslash in the password must come back unchanged.
        addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank", "anna", "s3cr\"t\\", "https://bank.example");
        addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Mail");
        addRecord(otherTypeUID(), "Passport", "P-1234");
        addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Shop", "anna", "pw", "www.shop.example");
    }
};

TEST_F(Bundle, WithoutPreferencesOrRecordFileItAnswersDefaultsAndCreatesNothing) {
    // Taken before the bundle exists, so anything its constructor made would show in the
    // comparison too.
    const QStringList before = tree();
    MVPluginInterface bundle;
    EXPECT_TRUE(bundle.getDefaultUser().isEmpty());
    EXPECT_TRUE(bundle.webloginItemsArray().isEmpty());
    EXPECT_TRUE(bundle.allTypesItemsArray().isEmpty());
    EXPECT_FALSE(bundle.hasPasswordForUser(QString()));
    EXPECT_FALSE(bundle.isValidPassword("x", "Stand alone"));
    EXPECT_FALSE(bundle.autoSubmit());
    EXPECT_EQ(bundle.securityLockTime(), 30);
    // With no preference file there is nowhere to keep these values; the setters must not make one
    // for them.
    bundle.setAutoSubmit(true);
    bundle.setSecurityLockTime(5);
    bundle.reloadDB();
    EXPECT_EQ(tree(), before);

    // Users but no record file: still nothing made, lists empty.
    application();
    const QString file = recordFilePath();
    // The service goes before the file is removed and the tree is listed again, so a later
    // difference can come only from the bundle.
    mApp.reset();
    ASSERT_TRUE(QFile::remove(file));
    const QStringList withUsers = tree();
    MVPluginInterface second;
    EXPECT_FALSE(second.getDefaultUser().isEmpty());
    EXPECT_FALSE(second.hasPasswordForUser(second.getDefaultUser()));
    EXPECT_TRUE(second.webloginItemsArray().isEmpty());
    EXPECT_EQ(second.allTypesDictionary(KevrolinDataBaseWrapper::kWebLoginsUID), std::nullopt);
    EXPECT_EQ(tree(), withUsers);
}

// The browser link's proof: given only by a bundle that holds the unlocked
// file's key, and then the very proof the application gives with the same
// file; another password gives another, a file without one none. A change of
// the current user or of his password is read from the files.
TEST_F(Bundle, LinkProofNeedsTheUnlockedKeyAndUserChangesAreReadFromTheFiles) {
    makeRecords("pw");
    const QByteArray message = "kevrolin test message";
    // The reference value: the bundle, once unlocked, must arrive at the same bytes from the file
    // alone.
    const std::optional<QByteArray> applications = mApp->browserLinkProof(message);
    ASSERT_TRUE(applications.has_value());
    MVPluginInterface bundle;
    EXPECT_FALSE(bundle.linkProof(message).has_value());
    EXPECT_FALSE(bundle.decryptWrapperWithPassword("wrong"));
    EXPECT_FALSE(bundle.linkProof(message).has_value());
    ASSERT_TRUE(bundle.decryptWrapperWithPassword("pw"));
    EXPECT_EQ(bundle.linkProof(message), applications);
    EXPECT_NE(bundle.linkProof("another message"), applications);
    EXPECT_FALSE(bundle.currentUserChangedOnDisk());
    // The proof is not something the file holds.
    QFile file(recordFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Eight bytes are a stricter search than the whole proof, since a file holding all of it would
    // hold these as well.
    EXPECT_FALSE(file.readAll().contains(applications->left(8)));
    file.close();

    // The file now has another password while the bundle still holds the earlier key. The change
    // stays reported until reloadDB() takes up the new state, which also drops the key.
    ASSERT_EQ(mApp->storePassword("pw2"), 0);
    EXPECT_NE(mApp->browserLinkProof(message), applications);
    EXPECT_TRUE(bundle.currentUserChangedOnDisk());
    bundle.reloadDB();
    EXPECT_FALSE(bundle.linkProof(message).has_value());
    EXPECT_FALSE(bundle.currentUserChangedOnDisk());

    ASSERT_EQ(mApp->storePassword(QString()), 0);
    EXPECT_FALSE(mApp->browserLinkProof(message).has_value());
    ASSERT_EQ(mApp->addUser("Other"), 0);
    QString other;
    // The test knows only how the new user's identifier ends, so it searches by that suffix.
    for (const QString& user : mApp->getUsers())
        if (user.endsWith(">Other"))
            other = user;
    // Takes the removed password and the added user as the new starting point, so that the change
    // reported below comes from setCurrentUser() alone.
    bundle.reloadDB();
    EXPECT_FALSE(bundle.currentUserChangedOnDisk());
    ASSERT_EQ(mApp->setCurrentUser(other), 0);
    EXPECT_TRUE(bundle.currentUserChangedOnDisk());
}

TEST_F(Bundle, LockedFileGivesEmptyListsUntilTheRightPassword) {
    // Letters outside ASCII and a space check that the bundle and the application turn the
    // password into the same bytes.
    const QString password = QString::fromUtf8("p\u00e4ss w\u00f6rd");
    makeRecords(password);
    const QString file = recordFilePath();
    // Compared again near the end: neither wrong passwords, the unlock nor the reloads may alter
    // the file.
    const QByteArray hash = hashOf(file);

    MVPluginInterface bundle;
    const QString user = bundle.getDefaultUser();
    EXPECT_TRUE(bundle.hasPasswordForUser(user));
    EXPECT_TRUE(bundle.webloginItemsArray().isEmpty());
    EXPECT_TRUE(bundle.allTypesItemsArray().isEmpty());
    EXPECT_FALSE(bundle.isValidPassword("wrong", user));
    EXPECT_FALSE(bundle.decryptWrapperWithPassword("wrong"));
    EXPECT_TRUE(bundle.webloginItemsArray().isEmpty());
    EXPECT_TRUE(bundle.isValidPassword(password, user));
    // The password is checked for the named user, so the right one with an unknown name is
    // refused.
    EXPECT_FALSE(bundle.isValidPassword(password, "nobody"));

    ASSERT_TRUE(bundle.decryptWrapperWithPassword(password));
    const QVariantList logins = bundle.webloginItemsArray();
    ASSERT_EQ(logins.size(), 3);
    EXPECT_EQ(titles(logins, kDescription), QStringList({"Bank", "Mail", "Shop"}));
    const QVariantMap bank = logins[0].toMap();
    // A QVariantMap gives its keys sorted, so this is the sorted order and not that of the
    // record's fields.
    EXPECT_EQ(bank.keys(), QStringList({kDescription, "PassWord", "URL", "UserName"}));
    EXPECT_EQ(bank.value("UserName"), "anna");
    EXPECT_EQ(bank.value("PassWord"), "s3cr\"t\\");
    EXPECT_EQ(bank.value("URL"), "https://bank.example");
    // Empty fields are empty strings, not missing keys.
    const QVariantMap mail = logins[1].toMap();
    EXPECT_EQ(mail.size(), 4);
    // The type is checked because a missing key would also turn into an empty string; only a
    // stored string has this type.
    EXPECT_EQ(mail.value("UserName").typeId(), QMetaType::QString);
    EXPECT_TRUE(mail.value("URL").toString().isEmpty());

    const QVariantList others = bundle.allTypesItemsArray();
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(others[0].toMap().value("Field 1"), "Passport");
    ASSERT_TRUE(bundle.allTypesDictionary(KevrolinDataBaseWrapper::kWebLoginsUID).has_value());
    // An unknown or empty UID gives no dictionary at all, which a caller can tell from an empty
    // one.
    EXPECT_EQ(bundle.allTypesDictionary("00000000000000FF"), std::nullopt);
    EXPECT_EQ(bundle.allTypesDictionary(QString()), std::nullopt);

    // A reload keeps the unlock; a user reload starts locked again.
    bundle.reloadRecords();
    EXPECT_EQ(bundle.webloginItemsArray().size(), 3);
    bundle.reloadDB();
    EXPECT_TRUE(bundle.webloginItemsArray().isEmpty());
    EXPECT_EQ(hashOf(file), hash);
    EXPECT_TRUE(heldOpen(file)); // by the application's service
    // The service and the bundle share this process, and heldOpen() cannot tell whose descriptor
    // it finds. Only with the service gone does an open file point to the bundle.
    mApp.reset();
    EXPECT_FALSE(heldOpen(file)); // the bundle closed it after every read
}

TEST_F(Bundle, RenamedWebLoginsTypeIsStillToldApartByItsUID) {
    makeRecords();
    // The whole map is fetched and just the name replaced, so the UID, by which both lists are
    // split, stays as it was.
    QVariantMap type = mApp->typeProperties(KevrolinDataBaseWrapper::kWebLoginsUID);
    type.insert("Name", QString::fromUtf8("Zug\u00e4nge"));
    ASSERT_EQ(mApp->replaceType(type, KevrolinDataBaseWrapper::kWebLoginsUID), 0);
    // Taken after replaceType(), which itself changes the file.
    const QByteArray hash = hashOf(recordFilePath());

    MVPluginInterface bundle;
    EXPECT_EQ(titles(bundle.webloginItemsArray(), kDescription), QStringList({"Bank", "Mail", "Shop"}));
    EXPECT_EQ(titles(bundle.allTypesItemsArray(), "Field 1"), QStringList({"Passport"}));
    EXPECT_EQ(hashOf(recordFilePath()), hash);
}

TEST_F(Bundle, DeletionNoticeIsFollowedByTheRightLists) {
    makeRecords();
    // The service has to post its notices here, as the bundle learns of the deletion from them.
    application(/*post=*/true);
    MVPluginInterface bundle;
    ASSERT_EQ(bundle.webloginItemsArray().size(), 3);

    // The application deletes "Mail" (list index 1): the notice, its save, "KVRLDBModified".
    ASSERT_EQ(mApp->removeItemAtIndex(1), 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return bundle.mdeletedWebloginIndices().containsIndex(1); }));
    EXPECT_EQ(titles(bundle.webloginItemsArray(), kDescription), QStringList({"Bank", "Shop"}));
    EXPECT_EQ(titles(bundle.allTypesItemsArray(), "Field 1"), QStringList({"Passport"}));
    // An index left pending would hide a wrong record from the new list: position 1, once Mail, is
    // now Shop.
    EXPECT_TRUE(bundle.mdeletedWebloginIndices().empty());

    // A notice whose deletion has not reached the file yet: the record stays hidden
    // after the reload that follows, and the positions after it are not shifted.
    bundle.webloginDeleted(0);
    // Index 0 counts in the list after the first deletion, Bank and Shop, so Bank is hidden and
    // Shop stays.
    EXPECT_EQ(titles(bundle.webloginItemsArray(), kDescription), QStringList({"Shop"}));
    EXPECT_EQ(titles(bundle.allTypesItemsArray(), "Field 1"), QStringList({"Passport"}));
}

TEST_F(Bundle, UnreadableFileKeepsTheOldListsAfterAboutFiveSeconds) {
    makeRecords();
    const QString file = recordFilePath();
    // Keeps the bytes so the file can be put back during the second reload.
    const QByteArray saved = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    MVPluginInterface bundle;
    QDateTime now = QDateTime(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
    QList<int> waits;
    std::function<void()> onWait;
    // The reload gets its time and its waiting from the test. A wait just moves the clock on, so
    // five seconds of retries pass without any real delay.
    bundle.setReloadClock([&] { return now; },
                          [&](int ms) {
                              waits << ms;
                              now = now.addMSecs(ms);
                              // Empty during the first reload, and calling an empty std::function
                              // throws. It is captured by reference, so the function set later is
                              // seen here.
                              if (onWait)
                                  onWait();
                          });
    ASSERT_TRUE(QFile::remove(file));
    bundle.reloadRecords();
    // Five waits lie between six attempts, taking the clock from 9:00:00 to 9:00:05; then the
    // reload gives up and the earlier lists stay.
    EXPECT_EQ(waits, QList<int>({1000, 1000, 1000, 1000, 1000})); // six attempts
    EXPECT_EQ(titles(bundle.webloginItemsArray(), kDescription), QStringList({"Bank", "Mail", "Shop"}));
    EXPECT_FALSE(QFile::exists(file));

    // The file comes back during the retries, with one more record: it is read.
    waits.clear();
    onWait = [&] {
        // The file returns during the second wait, so the third attempt reads it and no third wait
        // follows. The QFile closes at the end of this block, which puts the bytes on disk before
        // that attempt.
        if (waits.size() == 2) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(saved);
        }
    };
    bundle.reloadRecords();
    EXPECT_EQ(waits.size(), 2);
    EXPECT_EQ(bundle.webloginItemsArray().size(), 3);
}

TEST_F(Bundle, SettingsChangeOnlyTheirOwnKey) {
    application();
    const QString user = mApp->getDefaultUser();
    // The user's entry lacks the lock time, as older files do.
    QVariantMap entry = mAppDefaults->valueForKey("User_Preference").toMap();
    // Values taken out of a QVariantMap are copies, so the changed user has to be put back level
    // by level: into the list, the entry and then the defaults.
    QVariantList users = entry.value("Users").toList();
    QVariantMap first = users[0].toMap();
    first.remove("SafariPlugInLockTime");
    users[0] = first;
    entry.insert("Users", users);
    mAppDefaults->setObject(entry, "User_Preference");
    ASSERT_TRUE(mAppDefaults->synchronize());
    const QString reminders = QFileInfo(recordFilePath()).absolutePath() + "/Reminder_EventsID.plist";
    mApp.reset();

    MVPluginInterface bundle;
    const QByteArray before = hashOf(preferencePath());
    // The missing lock time is answered with 30, and that default must not be stored by asking for
    // it.
    EXPECT_EQ(bundle.securityLockTime(), 30);
    EXPECT_FALSE(bundle.autoSubmit());
    EXPECT_EQ(hashOf(preferencePath()), before); // a read writes nothing

    // Another process adds a user after the bundle read the preferences.
    ASSERT_EQ(QProcess::execute(KV_ADD_USER, {home() + "/.config", "Bob"}), 0);
    const QVariantMap onDisk = kv::PropertyList::readFile(preferencePath()).toMap();
    QFile::remove(reminders); // the bundle never makes it

    bundle.setAutoSubmit(true);
    EXPECT_TRUE(bundle.autoSubmit());
    // The expected file is the one on disk with a single value added. Comparing whole maps shows
    // any other key that was changed, lost or added.
    QVariantMap expected = onDisk;
    QVariantMap preference = expected.value("User_Preference").toMap();
    QVariantList expectedUsers = preference.value("Users").toList();
    ASSERT_EQ(expectedUsers.size(), 2);
    QVariantMap current = expectedUsers[0].toMap();
    ASSERT_EQ(current.value("UserName"), user);
    current.insert("SafariPlugInAutoSubmit", true);
    expectedUsers[0] = current;
    preference.insert("Users", expectedUsers);
    expected.insert("User_Preference", preference);
    EXPECT_EQ(kv::PropertyList::readFile(preferencePath()).toMap(), expected);
    EXPECT_FALSE(QFile::exists(reminders));

    bundle.setSecurityLockTime(7);
    EXPECT_EQ(bundle.securityLockTime(), 7);
    // A new application object reads the 7, so the value is stored under the key the application
    // uses.
    EXPECT_EQ(application().userDictionary(user)->value("SafariPlugInLockTime").toInt(), 7);
}

// The host tells the extension the application's clearing: what the user
// chose, and without a choice the application's own minute.
TEST_F(Bundle, ClipboardClearingIsTheApplicationsAlsoWithoutSettings) {
    application();
    MVPluginInterface bundle;
    EXPECT_EQ(bundle.clipboardClearSeconds(), 60) << "no clipboard settings stored";
    // The seconds are the minutes times 60, as 2.5 gives 150; 0 stands for clearing only at the
    // end and -1 for never. An invalid QVariant means the key is absent. With the time alone, 3.0
    // still gives 180, so the other two default to timed clearing.
    const struct {
        const char* what;
        QVariant clear, type, minutes;
        int seconds;
    } cases[] = {
        {"after 2.5 minutes", 1, 1, 2.5, 150},
        {"only at the end", 1, 0, 1.0, 0},
        {"never", 0, 1, 1.0, -1},
        {"only the time chosen", QVariant(), QVariant(), 3.0, 180},
        {"unreadable values", QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"), 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets or removes a key, so nothing from the case before remains.
        const auto store = [&](const char* key, const QVariant& value) {
            if (value.isValid())
                mAppDefaults->setObject(value, key);
            else
                mAppDefaults->removeObjectForKey(key);
        };
        store("ClearClipBoard", c.clear);
        store("ClearClipBoardType", c.type);
        store("ClearClipBoardTime", c.minutes);
        ASSERT_TRUE(mAppDefaults->synchronize());
        // One bundle answers all the cases with no reload between them, so it must not hold on to
        // an earlier answer.
        EXPECT_EQ(bundle.clipboardClearSeconds(), c.seconds);
    }
}

} // namespace

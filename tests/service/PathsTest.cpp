#include "ServiceTestSupport.h"

#include "platform/PropertyList.h"

#include <cerrno>

using kvtest::readFile;
using kvtest::ServiceFixture;
using kvtest::writeFile;
using W = kv::KevrolinDataBaseWrapper;

using Paths = ServiceFixture;

namespace {

QVariantMap userNamed(const QString& name, const QVariantMap& extra = {}) {
    QVariantMap u = extra;
    u.insert("UserName", name);
    return u;
}

} // namespace

TEST(FolderNames, ByKindOfUser) {
    struct Case {
        QVariantMap user;
        QString data;
        QString backup;
    };
    const Case cases[] = {
        {userNamed("Stand alone"), "_Standalone_Stand alone", "Backup--_Standalone_Stand alone"},
        {userNamed("Standalone"), "Standalone", "Backup-Standalone"},
        {userNamed("Ann", {{"iPhoneUserID", "ABC123"}}), "Ann(ABC123)", "Backup-Ann"},
        {userNamed("<Standalone>Bob", {{"iPhoneUserID", "device"}}), "_Standalone_Bob",
         "Backup-<Standalone>Bob"},
        {userNamed("Carl", {{"iPhoneUserID", "device"}}), "Carl", "Backup-Carl"},
        {userNamed("Pam", {{"PalmUserID", 3}}), "Pam", "Backup-Palm_Pam"},
        {userNamed("<Standalone>Dee"), "_Standalone_Dee", "Backup--_Standalone_Dee"},
        // Names and identifiers that cannot name one folder give none.
        {userNamed("../x", {{"iPhoneUserID", "device"}}), "", ""},
        {userNamed("a/b"), "", ""},
        {userNamed("..", {{"iPhoneUserID", "device"}}), "", ""},
        {userNamed("."), "", ""},
        {userNamed(QString("nul") + QChar(0) + "x"), "", ""},
        {userNamed("Ann", {{"iPhoneUserID", "../../etc"}}), "", "Backup-Ann"},
        {userNamed(QString(250, 'n')), "", ""},
    };
    for (const Case& c : cases) {
        const std::string name = c.user.value("UserName").toString().toStdString();
        EXPECT_EQ(W::userDataFolderName(c.user), c.data) << name;
        EXPECT_EQ(W::userBackupFolderName(c.user), c.backup) << name;
    }
}

TEST_F(Paths, UnsafeNamesCreateNothing) {
    start();
    // (A NUL cannot reach the store at all: the file refuses it; the name table above covers it.)
    const QStringList names{"../x", "a/b", ".", "..", "tab\tname", QString(300, 'n'), "<Standalone>../../y"};
    for (const QString& name : names)
        addUser(name, {{"iPhoneUserID", "device"}});
    addUser("Eve", {{"iPhoneUserID", "../../../escape"}});
    const QStringList before = tree();
    W& w = *mWrapper;
    for (const QString& name : names + QStringList{"Eve"}) {
        int code = -1;
        EXPECT_TRUE(w.databaseFilePathForUser(name, &code).isEmpty()) << name.toStdString();
        EXPECT_EQ(code, W::kBadArgument);
        EXPECT_TRUE(w.getBackupFolderNameForUser(name).isEmpty() || name == "Eve");
        if (name != "Eve") {
            EXPECT_TRUE(w.backupbaseFilePathForUser(name, &code).isEmpty());
            EXPECT_EQ(code, W::kBadArgument);
        }
    }
    EXPECT_EQ(tree(), before);
    int code = -1;
    EXPECT_TRUE(w.databaseFilePathForUser("nobody", &code).isEmpty());
    EXPECT_EQ(code, W::kNoSuchUser);

    // A relative location is never used either.
    addUser("Rel", {{"DataBaseLocation", "%@/"}, {"iPhoneUserID", "device"}});
    const QStringList withRel = tree();
    EXPECT_TRUE(mWrapper->databaseFilePathForUser("Rel", &code).isEmpty());
    EXPECT_EQ(code, W::kBadArgument);
    EXPECT_EQ(tree(), withRel);
}

TEST_F(Paths, RecordFileAndRotatingBackups) {
    start();
    addUser("Ann", {{"iPhoneUserID", "ABC123"}});
    mDefaults->setObject(QVariantList{"old"}, "kOldDBUsers");
    W& w = *mWrapper;
    int code = -1;
    // Looking creates nothing; asking for the record file makes its folder.
    EXPECT_EQ(w.recordFilePathForUser("Ann", &code), coffer() + "/Ann(ABC123)/KevrolinDataBase.kvd");
    EXPECT_FALSE(QFileInfo::exists(coffer() + "/Ann(ABC123)"));
    EXPECT_EQ(w.databaseFilePathForUser("Ann", &code), coffer() + "/Ann(ABC123)/KevrolinDataBase.kvd");
    EXPECT_TRUE(QFileInfo(coffer() + "/Ann(ABC123)").isDir());
    EXPECT_FALSE(mDefaults->valueForKey("kOldDBUsers").isValid());

    const QString folder = coffer() + "/Backup/Backup-Ann";
    EXPECT_EQ(w.getBackupFolderNameForUser("Ann"), folder);
    EXPECT_FALSE(QFileInfo::exists(folder));
    QStringList numbers;
    for (int i = 0; i < 6; ++i) {
        const QString path = w.backupbaseFilePathForUser("Ann", &code);
        ASSERT_TRUE(path.startsWith(folder + "/Backup ")) << path.toStdString();
        numbers << path.mid(folder.size() + 8).chopped(4);
    }
    EXPECT_EQ(numbers, (QStringList{"0", "1", "2", "3", "4", "0"}));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The folder name alone does not advance the number; the number is saved.
    w.getBackupFolderNameForUser("Ann");
    EXPECT_TRUE(start().backupbaseFilePathForUser("Ann").endsWith("Backup 1.kvx"));

    QVariantMap entry = mDefaults->valueForKey("User_Preference").toMap();
    QVariantList users = entry["Users"].toList();
    QVariantMap ann = users[1].toMap();
    ann["BackUpID"] = 9;
    users[1] = ann;
    entry["Users"] = users;
    mDefaults->setObject(entry, "User_Preference");
    ASSERT_TRUE(mDefaults->synchronize());
    EXPECT_TRUE(start().backupbaseFilePathForUser("Ann").endsWith("Backup 0.kvx"));
}

TEST_F(Paths, MovingTheDataLocation) {
    W& w = start();
    const QString oldFolder = coffer() + "/_Standalone_Stand alone";
    writeFile(oldFolder + "/KevrolinDataBase.kvd", QByteArray(5000, 'r'));
    writeFile(oldFolder + "/Files/1.kva", "attachment");
    const QString target = path("elsewhere/Data");

    // A copy that fails across file systems: nothing moves, nothing changes, nothing is announced.
    kv::FileOperations failing = kv::FileOperations::system();
    auto realRename = failing.renameEntry;
    failing.renameEntry = [realRename](const QString& from, const QString& to, int* code) {
        if (!from.contains(".partial-")) {
            *code = EXDEV;
            return false;
        }
        return realRename(from, to, code);
    };
    auto realCopy = failing.copyFile;
    failing.copyFile = [](const QString&, const QString&, QString* error) {
        *error = "Input/output error";
        return false;
    };
    w.setFileOperations(failing);
    QString error;
    EXPECT_EQ(w.setDataBaseLocation(target, &error), W::kNotCreated);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(w.dataBaseLocation(), coffer() + "/");
    EXPECT_EQ(readFile(oldFolder + "/KevrolinDataBase.kvd"), QByteArray(5000, 'r'));
    EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(mNotices.isEmpty());

    // The same move with working copies: everything arrives, then the setting changes.
    failing.copyFile = realCopy;
    w.setFileOperations(failing);
    ASSERT_EQ(w.setDataBaseLocation(target, &error), 0) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    EXPECT_EQ(readFile(target + "/_Standalone_Stand alone/KevrolinDataBase.kvd"), QByteArray(5000, 'r'));
    EXPECT_EQ(readFile(target + "/_Standalone_Stand alone/Files/1.kva"), "attachment");
    EXPECT_EQ(mNotices, QStringList{"DefaultUserChanged"});
    EXPECT_EQ(start().getCurrentUserFilesPath(), target + "/_Standalone_Stand alone");

    // A folder of that name already at the target is never replaced.
    writeFile(path("third/_Standalone_Stand alone/keep"), "theirs");
    EXPECT_EQ(mWrapper->setDataBaseLocation(path("third")), W::kNameExists);
    EXPECT_EQ(readFile(path("third/_Standalone_Stand alone/keep")), "theirs");
    EXPECT_TRUE(QFileInfo(target + "/_Standalone_Stand alone/Files/1.kva").isFile());
    // Into itself: refused.
    EXPECT_EQ(mWrapper->setDataBaseLocation(target + "/_Standalone_Stand alone/Files"), W::kBadArgument);
}

TEST_F(Paths, MovingTheBackupLocationKeepsTheNumber) {
    W& w = start();
    const QString first = w.backupbaseFilePathForUser("Stand alone");
    writeFile(first + "/Contents", "backup");
    ASSERT_EQ(w.setBackUpLocation(path("backups")), 0);
    EXPECT_EQ(readFile(path("backups/Backup--_Standalone_Stand alone/Backup 0.kvx/Contents")), "backup");
    EXPECT_TRUE(w.backupbaseFilePathForUser("Stand alone").endsWith("Backup 1.kvx"));
}

TEST_F(Paths, OneTimeCopyFromTheOldDefault) {
    start();
    const QString oldDefault = dataHome() + "/Kevrolin";
    addUser("A", {{"iPhoneUserID", "device"}, {"DataBaseLocation", oldDefault}});
    addUser("B", {{"iPhoneUserID", "device"}, {"DataBaseLocation", path("other")}});
    addUser("C", {{"iPhoneUserID", "device"}, {"DataBaseLocation", oldDefault}});
    // The first user stands at the old default too, so the walk reaches A and stops at B.
    QVariantMap entry = mDefaults->valueForKey("User_Preference").toMap();
    QVariantList users = entry["Users"].toList();
    QVariantMap first = users[0].toMap();
    first["DataBaseLocation"] = oldDefault + "/";
    users[0] = first;
    entry["Users"] = users;
    mDefaults->setObject(entry, "User_Preference");
    ASSERT_TRUE(mDefaults->synchronize());
    W& w = start();
    writeFile(oldDefault + "/A/KevrolinDataBase.kvd", "a");
    writeFile(oldDefault + "/C/KevrolinDataBase.kvd", "c");

    EXPECT_EQ(w.changeDatabaseLocationForAllUsersToPath(), 0);
    EXPECT_EQ(readFile(coffer() + "/A/KevrolinDataBase.kvd"), "a");
    EXPECT_EQ(readFile(oldDefault + "/A/KevrolinDataBase.kvd"), "a"); // the old copy stays
    EXPECT_FALSE(QFileInfo::exists(coffer() + "/C"));
    EXPECT_EQ(w.databaseBaseLocationofUser("A"), coffer() + "/");
    EXPECT_EQ(w.databaseBaseLocationofUser("C"), oldDefault);
    EXPECT_EQ(mNotices.size(), 2);
}

TEST_F(Paths, SettingAllDataAsideAndDeletingIt) {
    start();
    addUser("Out", {{"iPhoneUserID", "device"}, {"DataBaseLocation", path("outside")}});
    W& w = *mWrapper;
    w.databaseFilePathForUser("Stand alone");
    w.databaseFilePathForUser("Out");
    writeFile(path("outside/Out/KevrolinDataBase.kvd"), "out");
    writeFile(path("outside/keep-me"), "unrelated");

    w.moveAllUserData();
    EXPECT_FALSE(QFileInfo::exists(coffer()));
    EXPECT_EQ(readFile(coffer() + ".old/Out/KevrolinDataBase.kvd"), "out");
    EXPECT_TRUE(QFileInfo(coffer() + ".old/_Standalone_Stand alone").isDir());
    EXPECT_EQ(readFile(path("outside/keep-me")), "unrelated");

    w.databaseFilePathForUser("Stand alone");
    w.databaseFilePathForUser("Out");
    w.deleteAllUserData();
    EXPECT_FALSE(QFileInfo::exists(coffer()));
    EXPECT_FALSE(QFileInfo::exists(path("outside/Out")));
    EXPECT_EQ(readFile(path("outside/keep-me")), "unrelated");
    EXPECT_TRUE(QFileInfo::exists(home() + "/.config/kevrolin/com.morrowvale.kevrolin.plist"));
}

#include "OldImage.h"
#include "ServiceTestSupport.h"
#include "support/PermissionOverride.h"

#include "core/CKevrolinDatabase.h"
#include "core/ExchangeErrors.h"
#include "core/KVXArchive.h"
#include "core/RecordFolder.h"
#include "core/StringTable.h"
#include "platform/DictionaryKeys.h"
#include "platform/PropertyList.h"
#include "service/KVSampleRecords.h"

#include <QCryptographicHash>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

namespace keys = kv::keys;
using W = kv::KevrolinDataBaseWrapper;
using kvtest::readFile;
using kvtest::writeFile;

namespace {

constexpr char kWeb[] = "0000000000000012";
constexpr char kUnfiled[] = "0000000000000000";

// Every file below a folder with a hash of its bytes, for "nothing changed" checks.
QStringList snapshot(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << path.mid(folder.size()) + " " +
                       QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
    }
    entries.sort();
    return entries;
}

kv::MVIndexSet positions(std::initializer_list<std::uint32_t> list) {
    return kv::MVIndexSet(list);
}

class Exchange : public kvtest::ServiceFixture {
protected:
    W& open() {
        W& w = start(false);
        w.setNoticePosterWithArguments([](const QString&, const QVariantList&) {});
        w.init();
        return w;
    }

    void addLogin(const QString& title, const QString& user = "u") {
        ASSERT_EQ(mWrapper->addNewItem(
                      kvtest::itemFor(*mWrapper, title, kWeb, kUnfiled, {{QString(keys::kField2), user}})),
                  0);
    }

    // Gives item `index` an attachment: its name and key strings and an
    // (already encrypted, as far as these tests care) file in "Files".
    QString attach(int index, const QString& name, const QByteArray& bytes) {
        W& w = *mWrapper;
        kv::DBRecord* record = w.getDBrecordFromIndex(index);
        EXPECT_NE(record, nullptr);
        const quint32 id = record->UniqueID();
        auto block = w.database()->CopyReadableRecord(record);
        EXPECT_TRUE(kv::STReplaceString(*block, kv::kDBRecordHeaderSize, kv::kDBStringAttachmentName,
                                        std::string_view(name.toStdString())));
        EXPECT_TRUE(kv::STReplaceString(*block, kv::kDBRecordHeaderSize, kv::kDBStringAttachmentKey,
                                        std::string_view("passkey")));
        EXPECT_NE(w.database()->StoreRecord(record, std::move(block), true), nullptr);
        const QString file = dataFolder() + "/Files/" + QString::number(id, 16) + ".kva";
        writeFile(file, bytes);
        EXPECT_EQ(w.saveToDataBase(), 0);
        w.reloadData();
        return file;
    }

    // "Bank" with "statement.pdf", "Mail" without an attachment, "Shop" with "receipt.txt".
    void openWithThreeLogins() {
        open();
        addLogin("Bank");
        addLogin("Mail");
        addLogin("Shop");
        attach(0, "statement.pdf", "PDF-BYTES");
        attach(2, "receipt.txt", "RECEIPT");
    }

    QString dataFolder() const { return QFileInfo(mWrapper->databasePath()).absolutePath(); }

    QStringList titles() const {
        QStringList list;
        for (const QVariant& item : mWrapper->mItems())
            list << item.toMap().value(keys::kField1).toString();
        list.sort();
        return list;
    }

    // A second user, made current with a fresh record file.
    void switchToNewUser(const QString& name) {
        addUser(name);
        ASSERT_EQ(mWrapper->setCurrentUser(name), 0);
        mWrapper->readDatabaseFromUser(name);
        ASSERT_TRUE(mWrapper->mItems().isEmpty());
    }
};

} // namespace

TEST_F(Exchange, Version4PackageCarriesRecordsAndAttachmentsIntoAnEmptyUser) {
    openWithThreeLogins();

    const QString package = path("export/records.kvx");
    writeFile(package, "an older file of that name");
    ASSERT_EQ(mWrapper->exportAsKVXFile({}, true, package, QString(), W::kExportKVX4), 0);
    ASSERT_TRUE(QFileInfo(package).isDir()) << "the file was replaced by a package folder";
    EXPECT_TRUE(QFileInfo(package + "/records.kvx").isFile());
    EXPECT_EQ(QDir(package + "/Files").entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(QDir(path("export")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
                QStringList{"records.kvx"})
        << "no build folder left behind";

    switchToNewUser("Bob");
    QStringList descriptions;
    EXPECT_EQ(mWrapper->importKVXFile(package + "/records.kvx", QString(), &descriptions), 0);
    EXPECT_EQ(titles(), (QStringList{"Bank", "Mail", "Shop"}));
    EXPECT_EQ(descriptions.size(), 3);
    QMap<QString, QByteArray> attachments;
    for (const QVariant& v : mWrapper->mItems()) {
        const QVariantMap item = v.toMap();
        const QString name = item.value(keys::kAttachment).toMap().value(keys::kAttachmentName).toString();
        if (name.isEmpty())
            continue;
        const quint32 id = item.value(keys::kRecordUniqueID).toUInt();
        attachments.insert(name, readFile(dataFolder() + "/Files/" + QString::number(id, 16) + ".kva"));
    }
    EXPECT_EQ(attachments,
              (QMap<QString, QByteArray>{{"statement.pdf", "PDF-BYTES"}, {"receipt.txt", "RECEIPT"}}));

    // A selection exports only its records' attachments; a package missing
    // one attachment file still imports the records and the other file.
    const QString part = path("export/part.kvx");
    ASSERT_EQ(mWrapper->exportAsKVXFile(positions({0, 1, 2}), false, part, "secret", W::kExportKVX4), 0);
    const QStringList files = QDir(part + "/Files").entryList(QDir::Files);
    ASSERT_EQ(files.size(), 2);
    QFile::remove(part + "/Files/" + files.first());
    switchToNewUser("Cleo");
    EXPECT_FALSE(mWrapper->isProperPassword("wrong", part + "/part.kvx"));
    EXPECT_TRUE(mWrapper->isKVXFilePassProtected(part + "/part.kvx"));
    EXPECT_EQ(mWrapper->importKVXFile(part + "/part.kvx", "wrong"), kv::kExchangeErrWrongPassword);
    EXPECT_TRUE(mWrapper->mItems().isEmpty());
    EXPECT_EQ(mWrapper->importKVXFile(part + "/part.kvx", "secret"), 0);
    EXPECT_EQ(titles(), (QStringList{"Bank", "Mail", "Shop"}));
    EXPECT_EQ(QDir(dataFolder() + "/Files").entryList(QDir::Files).size(), 1);

    EXPECT_EQ(
        mWrapper->exportAsKVXFile(positions({7}), false, path("export/bad.kvx"), QString(), W::kExportKVX3),
        W::kBadArgument)
        << "a position that names no item";
    EXPECT_FALSE(QFile::exists(path("export/bad.kvx")));
}

TEST_F(Exchange, ClipboardTextRoundTripsAsVersion3Only) {
    open();
    addLogin("Alpha", "ann");
    addLogin("Beta", "bob");
    QString v3, v4;
    ASSERT_EQ(mWrapper->exportKVXRecords(positions({0, 1}), &v3, W::kExportKVX3), 0);
    ASSERT_EQ(mWrapper->exportKVXRecords(positions({0}), &v4, W::kExportKVX4), 0);
    ASSERT_FALSE(v3.isEmpty());

    EXPECT_EQ(mWrapper->importKVXRecordsFromClipboard(v4), kv::kExchangeErrNotText);
    EXPECT_EQ(mWrapper->mItems().size(), 2);
    ASSERT_EQ(mWrapper->importKVXRecordsFromClipboard(v3), 0);
    ASSERT_EQ(mWrapper->mItems().size(), 4);
    for (int i = 0; i < 2; ++i) {
        QVariantMap original = mWrapper->mItems().at(i).toMap();
        QVariantMap copy = mWrapper->mItems().at(i + 2).toMap();
        for (const QString& key :
             {QString(keys::kField1), QString(keys::kField2), QString(keys::kTypeUID), QString(keys::kType),
              QString(keys::kCategoryUID), QString(keys::kCategory)})
            EXPECT_EQ(copy.value(key), original.value(key)) << key.toStdString();
    }
    // The import was saved.
    open();
    EXPECT_EQ(mWrapper->mItems().size(), 4);
}

TEST_F(Exchange, KeychainItemsBecomeWebLogins) {
    open();
    const QVariantMap dictionary{{"username", QVariantList{"ann", "bob"}},
                                 {"password", QVariantList{"p1", "p2"}},
                                 {"name", QVariantList{"site-a", "site-b"}}};
    ASSERT_EQ(mWrapper->importKeyChainDictionary(dictionary), 0);
    ASSERT_EQ(mWrapper->mItems().size(), 2);
    const QVariantMap item = mWrapper->mItems().first().toMap();
    EXPECT_EQ(item.value(keys::kTypeUID).toString(), kWeb);
    EXPECT_EQ(item.value(keys::kCategory).toString(), "Keychain");
    EXPECT_EQ(item.value(keys::kField1).toString(), "site-a");
    EXPECT_EQ(item.value(keys::kField3).toString(), "p1");
    EXPECT_EQ(item.value(keys::kIconID).toInt(), 21);

    const QVariantMap uneven{
        {"username", QVariantList{"x"}}, {"password", QVariantList{}}, {"name", QVariantList{}}};
    EXPECT_EQ(mWrapper->importKeyChainDictionary(uneven), W::kBadArgument);
    EXPECT_EQ(mWrapper->mItems().size(), 2);
}

TEST_F(Exchange, SixBackupsLeaveEntriesZeroToFour) {
    open();
    addLogin("One");
    attach(0, "a.txt", "AAA");
    const QString folder = mWrapper->getBackupFolderNameForUser(mWrapper->getDefaultUser());
    QByteArray firstBackup;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) // a record file that did not change is not backed up again
            addLogin(QStringLiteral("Login %1").arg(i));
        ASSERT_EQ(mWrapper->doBackup(), 0) << i;
        if (i == 0)
            firstBackup = readFile(folder + "/Backup 0.kvx/Backup 0.kvx");
    }
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(entries,
              (QStringList{"Backup 0.kvx", "Backup 1.kvx", "Backup 2.kvx", "Backup 3.kvx", "Backup 4.kvx"}));
    const QString entry = folder + "/Backup 0.kvx";
    EXPECT_NE(readFile(entry + "/Backup 0.kvx"), firstBackup) << "the sixth replaced the first";
    EXPECT_EQ(QDir(entry + "/Files").entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(mWrapper->isKVXFilePassProtected(entry + "/Backup 0.kvx")) << "no password: unprotected";

    // A backup that cannot be written leaves the entry that was there: a
    // protected record file that was not unlocked cannot be exported.
    ASSERT_EQ(mWrapper->storePassword("pw"), 0);
    open();
    const QStringList before = snapshot(folder);
    EXPECT_NE(mWrapper->doBackup(), 0);
    EXPECT_EQ(snapshot(folder), before);
}

TEST_F(Exchange, RestoreKeepsThePasswordAndReplacesRecordsAndAttachments) {
    open();
    addLogin("Kept");
    attach(0, "kept.txt", "KEPT");
    ASSERT_EQ(mWrapper->storePassword("pw"), 0);
    ASSERT_EQ(mWrapper->doBackup(), 0);
    const QString backup =
        mWrapper->getBackupFolderNameForUser(mWrapper->getDefaultUser()) + "/Backup 0.kvx/Backup 0.kvx";
    EXPECT_TRUE(mWrapper->isKVXFilePassProtected(backup)) << "under the record file's key";
    addLogin("Later");
    const QString laterFile = attach(1, "later.txt", "LATER");

    // A wrong password or a damaged backup changes nothing at all.
    const QStringList before = snapshot(dataFolder());
    EXPECT_NE(mWrapper->restoreKVXFile(backup, "wrong"), 0);
    EXPECT_EQ(snapshot(dataFolder()), before);
    EXPECT_EQ(titles(), (QStringList{"Kept", "Later"}));
    const QString damaged = path("damaged/Backup.kvx");
    QByteArray bytes = readFile(backup);
    writeFile(damaged, bytes.left(bytes.size() / 2) + "\x01\x02 broken");
    EXPECT_NE(mWrapper->restoreKVXFile(damaged, "pw"), 0);
    EXPECT_EQ(snapshot(dataFolder()), before);
    EXPECT_EQ(titles(), (QStringList{"Kept", "Later"}));

    ASSERT_EQ(mWrapper->restoreKVXFile(backup, "pw"), 0);
    EXPECT_EQ(titles(), QStringList{"Kept"});
    EXPECT_FALSE(QFile::exists(laterFile)) << "attachments of records not in the backup are gone";
    const QVariantMap kept = mWrapper->mItems().first().toMap();
    EXPECT_EQ(readFile(dataFolder() + "/Files/" +
                       QString::number(kept.value(keys::kRecordUniqueID).toUInt(), 16) + ".kva"),
              "KEPT");
    EXPECT_EQ(QDir(dataFolder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .filter(".kevrolin-build"),
              QStringList());

    // The file still opens with the same password, and only with it.
    open();
    EXPECT_TRUE(mWrapper->mItems().isEmpty());
    EXPECT_FALSE(mWrapper->decryptWrapperWithPassword("wrong"));
    ASSERT_TRUE(mWrapper->decryptWrapperWithPassword("pw"));
    EXPECT_EQ(titles(), QStringList{"Kept"});
}

// Only a kVX file replaces the records: a CSV export, a text or a binary file is refused, the record file
// (readable or not) stays byte for byte as it was.
TEST_F(Exchange, RestoreRefusesAFileThatIsNotABackup) {
    open();
    addLogin("Kept");
    ASSERT_EQ(mWrapper->exportAsCSVFile({}, true, path("out/records.csv")), 0);
    addLogin("Later");
    writeFile(path("out/notes.kvx"), "a few notes\nnamed like a backup\n");
    writeFile(path("out/random.kvx"), QByteArray("\x00\x9f\x13\xff\x00\x42", 6).repeated(500));
    const struct {
        const char* name;
        QString file;
        int code;
    } cases[] = {
        {"csv export", path("out/records.csv"), kv::kExchangeErrNotABackup},
        {"text", path("out/notes.kvx"), kv::kExchangeErrNotABackup},
        {"binary", path("out/random.kvx"), kv::kExchangeErrNotABackup},
        {"missing", path("out/none.kvx"), -43},
    };
    const QString recordFile = mWrapper->databasePath();
    for (bool unreadable : {false, true}) {
        if (unreadable) {
            writeFile(recordFile, QByteArray(3000, '\x5a'));
            open();
            ASSERT_EQ(mWrapper->unreadableRecordFile(), recordFile);
        }
        const QStringList before = snapshot(QFileInfo(recordFile).absolutePath());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (unreadable ? " onto an unreadable file" : ""));
            EXPECT_EQ(mWrapper->restoreKVXFile(c.file, QString()), c.code);
            EXPECT_EQ(snapshot(QFileInfo(recordFile).absolutePath()), before);
            EXPECT_TRUE(mWrapper->damagedRecordFileKeptAs().isEmpty());
            EXPECT_EQ(titles(), unreadable ? QStringList() : QStringList({"Kept", "Later"}));
        }
    }
}

TEST_F(Exchange, BackupForMailLivesInAPrivateFolderUntilDropped) {
    open();
    addLogin("One");
    attach(0, "a.txt", "AAA");
    QString folder;
    {
        const kv::TemporaryBackup backup = mWrapper->doBackupTotmpDir();
        ASSERT_EQ(backup.result, 0);
        folder = backup.folder->path();
        EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << "private to the owner";
        EXPECT_TRUE(QFileInfo(backup.kvxPath).isFile());
        EXPECT_EQ(QDir(backup.filesPath).entryList(QDir::Files).size(), 1);
        EXPECT_FALSE(folder.startsWith("/tmp/backup")) << "never a fixed name";
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(Exchange, ResetErasesOrArchivesOnlyForItsModes) {
    open();
    addLogin("One");
    ASSERT_EQ(mWrapper->doBackup(), 0);
    const QString user = mWrapper->getDefaultUser();
    const QString data = dataFolder();
    const QString backups = mWrapper->getBackupFolderNameForUser(user);
    for (int mode : {0, 3, -1}) {
        EXPECT_EQ(mWrapper->resetUserData(mode), W::kBadArgument) << mode;
        EXPECT_TRUE(QFileInfo(data).isDir());
        EXPECT_EQ(mWrapper->getDefaultUser(), user);
    }
    ASSERT_EQ(mWrapper->resetUserData(W::kResetArchive), 0);
    EXPECT_FALSE(QFileInfo::exists(data));
    EXPECT_TRUE(QFileInfo(data + ".(old)/" + QFileInfo(data).fileName()).isDir());
    EXPECT_TRUE(QFileInfo(data + ".(old)/" + QFileInfo(backups).fileName()).isDir());
    EXPECT_EQ(mWrapper->database(), nullptr);
    EXPECT_TRUE(mWrapper->mItems().isEmpty());

    open();
    addLogin("Two");
    const QString data2 = dataFolder();
    ASSERT_EQ(mWrapper->resetUserData(W::kResetErase), 0);
    EXPECT_FALSE(QFileInfo::exists(data2));
}

// After reset all the service holds no users, so what the quit saves later cannot bring them back.
TEST_F(Exchange, ResetAllLeavesAFirstRun) {
    for (int mode : {W::kResetErase, W::kResetArchive}) {
        SCOPED_TRACE(mode);
        open();
        addLogin("One");
        addUser("Second");
        mDefaults->setObject(true, W::kDatabaseUpdatedKey);
        mDefaults->setObject(false, W::kFirstRunKey);
        ASSERT_TRUE(mDefaults->synchronize());

        ASSERT_EQ(mWrapper->resetAllUserData(mode), 0);
        EXPECT_TRUE(mWrapper->users().isEmpty());
        EXPECT_TRUE(mWrapper->getDefaultUser().isEmpty());
        EXPECT_EQ(mWrapper->database(), nullptr);
        mWrapper->setRecentSearchArray({"bank"}); // as the quit does
        mWrapper->savePreference();

        W& fresh = start(false);
        EXPECT_TRUE(fresh.users().isEmpty());
        EXPECT_FALSE(mDefaults->valueForKey("User_Preference").isValid());
        EXPECT_EQ(mDefaults->valueForKey(W::kFirstRunKey), QVariant(true));
        EXPECT_FALSE(mDefaults->valueForKey(W::kDatabaseUpdatedKey).isValid());
        EXPECT_FALSE(QFileInfo::exists(coffer()));
    }
}

// Folders another edition keeps outside our locations are neither moved nor deleted, and every archive
// keeps its own name.
TEST_F(Exchange, ResetAllLeavesOtherEditionsFoldersAndEarlierArchives) {
    const QString elsewhere = path("mac-edition");
    writeFile(elsewhere + "/Ned(P9)/KevrolinDataBase.kvd", "theirs");
    QDir().mkpath(home() + "/Library/Preferences");
    ASSERT_TRUE(kv::PropertyList::writeFile(
        W::otherEditionPreferencePath(),
        QVariantMap{{"User_Preference",
                     QVariantMap{{"Users", QVariantList{QVariantMap{{"UserName", "Ned"},
                                                                    {"iPhoneUserID", "P9"},
                                                                    {"DataBaseLocation", elsewhere}}}}}}}));

    for (int mode : {W::kResetArchive, W::kResetArchive, W::kResetErase}) {
        open();
        addLogin("Mine");
        mWrapper->checkAndAddiPhoneUsers();
        ASSERT_EQ(mWrapper->users().size(), 2);
        ASSERT_EQ(mWrapper->resetAllUserData(mode), 0);
        EXPECT_EQ(readFile(elsewhere + "/Ned(P9)/KevrolinDataBase.kvd"), "theirs");
    }
    // Two archives, the first one kept; the erase touched neither.
    const QString mine = "/_Standalone_Stand alone/KevrolinDataBase.kvd";
    EXPECT_TRUE(QFileInfo(coffer() + ".old" + mine).isFile());
    EXPECT_TRUE(QFileInfo(coffer() + ".old 2" + mine).isFile());
    EXPECT_FALSE(QFileInfo::exists(coffer() + ".old 3"));
    EXPECT_FALSE(QFileInfo::exists(coffer() + ".old/Ned(P9)"));
}

// A data folder given as a link is followed: the records go, not only the link.
TEST_F(Exchange, ResetAllFollowsALinkedDataFolder) {
    for (int mode : {W::kResetErase, W::kResetArchive}) {
        SCOPED_TRACE(mode);
        const QString real = path(QString("linked-%1/Coffer").arg(mode));
        QDir().mkpath(real);
        QDir().mkpath(dataHome());
        QFile::remove(coffer());
        ASSERT_TRUE(QFile::link(real, coffer()));
        open();
        addLogin("One");
        ASSERT_EQ(mWrapper->doBackup(), 0);
        const QString canonical = QFileInfo(mWrapper->databasePath()).canonicalFilePath();
        ASSERT_TRUE(canonical.startsWith(QFileInfo(real).canonicalFilePath())) << canonical.toStdString();
        const QString recordFile = canonical.mid(QFileInfo(real).canonicalFilePath().size());

        QStringList left;
        ASSERT_EQ(mWrapper->resetAllUserData(mode, &left), 0) << left.join("\n").toStdString();
        EXPECT_TRUE(kvtest::entriesBelow(real).isEmpty())
            << kvtest::entriesBelow(real).join(" ").toStdString();
        EXPECT_TRUE(QFileInfo(coffer()).isSymLink()) << "the chosen place stays the data folder";
        if (mode == W::kResetArchive) {
            EXPECT_TRUE(QFileInfo(real + ".old" + recordFile).isFile());
            EXPECT_TRUE(QFileInfo(real + ".old/Backup").isDir());
        }
        EXPECT_TRUE(start(false).users().isEmpty());
    }
}

// A reset that stops part-way says what is left, and never leaves a user listed without his record file:
// when nothing could be moved aside he keeps all of his data; once an erase has begun he is no longer listed.
TEST_F(Exchange, ResetThatCannotRemoveTheDataSaysWhatIsLeftAndNeverListsAUserWithoutHisFile) {
    enum Locked { kFiles, kCoffer, kDataHome, kPreferences };
    const struct {
        bool allUsers;
        int mode;
        Locked locked;
        const char* named; // in what is left
        bool listed;       // the users stay listed
    } cases[] = {
        {false, W::kResetErase, kFiles, "Files", false},         // set aside, forgotten, then stuck erasing
        {false, W::kResetErase, kCoffer, "Kevrolin Coffer", true}, // nothing could be set aside
        {false, W::kResetArchive, kCoffer, "Kevrolin Coffer", true},
        {true, W::kResetErase, kFiles, "Files", false},           // forgotten first, then stuck erasing
        {true, W::kResetErase, kPreferences, "", true},           // the users could not be forgotten
        {true, W::kResetArchive, kDataHome, "Kevrolin Coffer", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.allUsers ? "all " : "current ") + std::to_string(c.mode) + " locked " +
                     std::to_string(c.locked));
        mWrapper.reset();
        QDir(coffer()).removeRecursively();
        for (const QString& aside : QDir(coffer()).entryList({"*.(erasing)*"}, QDir::Dirs))
            QDir(coffer() + "/" + aside).removeRecursively();
        QFile::remove(home() + "/.config/kevrolin/com.morrowvale.kevrolin.plist");
        open();
        addLogin("One");
        addUser("Second");
        const QString user = mWrapper->getDefaultUser();
        const QString recordFile = mWrapper->databasePath();
        const QString data = dataFolder();
        writeFile(data + "/Files/kept.kva", "kept");
        const QString preferences = home() + "/.config/kevrolin";
        const QString locked = c.locked == kFiles      ? data + "/Files"
                               : c.locked == kCoffer   ? coffer()
                               : c.locked == kDataHome ? dataHome()
                                                       : preferences;
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        QStringList left;
        int result;
        {
            kvtest::WithoutPermissionOverride asUser;
            result = c.allUsers ? mWrapper->resetAllUserData(c.mode, &left)
                                : mWrapper->resetUserData(c.mode, &left);
        }
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(result, c.listed ? W::kNotCreated : W::kPartlyErased);
        ASSERT_FALSE(left.isEmpty());
        EXPECT_TRUE(left.join(" ").contains(c.named)) << left.join(" ").toStdString();

        // The users as stored: a start without them would make a first run's user.
        start(false);
        QStringList users;
        for (const QVariant& u : mDefaults->valueForKey("User_Preference").toMap().value("Users").toList())
            users << u.toMap().value("UserName").toString();
        EXPECT_EQ(users.contains(user), c.listed) << users.join(",").toStdString();
        EXPECT_EQ(users.contains("Second"), c.listed || !c.allUsers);
        if (users.contains(user)) {
            EXPECT_TRUE(QFileInfo(recordFile).isFile()) << "listed, with his record file";
            EXPECT_EQ(readFile(data + "/Files/kept.kva"), "kept");
        }
        if (!c.listed && !c.allUsers) {
            // What could not be erased was set aside first, under no user's name.
            const QString aside = data + ".(erasing)/" + QFileInfo(data).fileName();
            EXPECT_EQ(readFile(aside + "/Files/kept.kva"), "kept");
            EXPECT_FALSE(QFileInfo::exists(data));
            QFile::setPermissions(aside + "/Files",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QDir(data + ".(erasing)").removeRecursively();
        }
    }
}

// Archiving all users is all or nothing: when a folder cannot be moved, or the data folder itself cannot,
// the folders already gathered go back to where their users keep them, and every user stays.
TEST_F(Exchange, ArchiveAllThatFailsPartWayPutsEveryFolderBack) {
    const struct {
        const char* name;
        bool stuckUser; // a second outside user whose folder cannot move; else the data folder cannot
    } cases[] = {{"a user's folder", true}, {"the data folder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWrapper.reset();
        QDir(path("cases")).removeRecursively();
        QDir(coffer()).removeRecursively();
        QFile::remove(home() + "/.config/kevrolin/com.morrowvale.kevrolin.plist");
        open();
        addLogin("Mine");
        const QString recordFile = mWrapper->databasePath();
        addUser("Out", {{"iPhoneUserID", "device1"}, {"DataBaseLocation", path("cases/outside")}});
        mWrapper->databaseFilePathForUser("Out");
        writeFile(path("cases/outside/Out/KevrolinDataBase.kvd"), "out");
        QString locked = dataHome();
        if (c.stuckUser) {
            addUser("Stuck", {{"iPhoneUserID", "device2"}, {"DataBaseLocation", path("cases/stuck")}});
            mWrapper->databaseFilePathForUser("Stuck");
            writeFile(path("cases/stuck/Stuck/KevrolinDataBase.kvd"), "stuck");
            locked = path("cases/stuck");
        }
        const QStringList users = mWrapper->getUsers();
        const QStringList outside = snapshot(path("cases"));
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QStringList left;
        int result;
        {
            kvtest::WithoutPermissionOverride asUser;
            result = mWrapper->resetAllUserData(W::kResetArchive, &left);
        }
        QFile::setPermissions(locked,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_NE(result, 0);
        EXPECT_TRUE(left.join(" ").contains(c.stuckUser ? "Stuck" : "Kevrolin Coffer"))
            << left.join(" ").toStdString();
        EXPECT_EQ(snapshot(path("cases")), outside) << "the gathered folder went back";
        EXPECT_EQ(QDir(coffer()).entryList({"Out*", "Stuck*"}, QDir::AllEntries), QStringList());
        EXPECT_FALSE(QFileInfo::exists(coffer() + ".old"));
        EXPECT_TRUE(QFileInfo(recordFile).isFile());
        W& again = start(false);
        again.User_Preference_Management_Init();
        EXPECT_EQ(again.getUsers(), users);
    }
}

// Archiving the current user moves his backups and his data, or neither.
TEST_F(Exchange, ArchivingTheCurrentUserThatFailsKeepsHisBackupsWithHisData) {
    open();
    addLogin("Mine");
    ASSERT_EQ(mWrapper->doBackup(), 0);
    const QString data = dataFolder();
    const QString backups = mWrapper->getBackupFolderNameForUser(mWrapper->getDefaultUser());
    ASSERT_TRUE(QFileInfo(backups).isDir());
    ASSERT_FALSE(backups.startsWith(data + "/")) << "the backups move first, on their own";
    const QStringList backupsBefore = snapshot(backups);
    // The data folder cannot go to another folder: moving a folder rewrites its own parent entry.
    QStringList left;
    int result;
    ASSERT_TRUE(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    {
        kvtest::WithoutPermissionOverride asUser;
        result = mWrapper->resetUserData(W::kResetArchive, &left);
    }
    QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_NE(result, 0);
    EXPECT_FALSE(left.isEmpty());
    EXPECT_EQ(snapshot(backups), backupsBefore) << "the backups are back beside the data";
    EXPECT_TRUE(QFileInfo(data).isDir());
    EXPECT_FALSE(QFileInfo::exists(data + ".(old)"));
    W& again = start(false);
    again.User_Preference_Management_Init();
    EXPECT_FALSE(again.getUsers().isEmpty());
}

// An item that cannot be stored takes back the ones before it: memory, file and the category.
TEST_F(Exchange, SecretStoreImportFailingOnItsThirdItemImportsNothing) {
    open();
    addLogin("Existing");
    const auto categories = mWrapper->mCategories().size();
    const QVariantMap dictionary{{"name", QStringList{"Mail", "Bank", QString(70000, 'x'), "Shop"}},
                                 {"username", QStringList{"ann", "bob", "cy", "dee"}},
                                 {"password", QStringList{"s1", "s2", "s3", "s4"}}};
    EXPECT_NE(mWrapper->importKeyChainDictionary(dictionary), 0);
    EXPECT_EQ(titles(), QStringList{"Existing"});
    EXPECT_EQ(mWrapper->mCategories().size(), categories);
    mWrapper->saveToDataBase(); // as a later change would
    open();
    EXPECT_EQ(titles(), QStringList{"Existing"});
    EXPECT_EQ(mWrapper->searchForDuplicateInCategory("Keychain"), W::kNotFound);
}

// Each archive of the current user keeps its own folder.
TEST_F(Exchange, ArchivingTheCurrentUserAgainTakesTheNextFreeName) {
    QString data;
    for (const char* title : {"First", "Second", "Third"}) {
        open();
        addLogin(title);
        data = dataFolder();
        ASSERT_EQ(mWrapper->resetUserData(W::kResetArchive), 0) << title;
    }
    const QString name = "/" + QFileInfo(data).fileName() + "/KevrolinDataBase.kvd";
    for (const QString& archive : {data + ".(old)", data + ".(old) 2", data + ".(old) 3"})
        EXPECT_TRUE(QFileInfo(archive + name).isFile()) << archive.toStdString();
}

TEST_F(Exchange, OldDatabaseReplacesTheRecordsKeepingUIDs) {
    open();
    addLogin("Current");
    const QString oldPath = path("old/Kevrolin Database");
    const QByteArray image =
        kvtest::OldImage()
            .add(2, 0, 0x11, 0xAAAA, 0x21, 0, 0, 0, {"Home"})
            .add(1, 0, 0x12, 0xBBBB, 0x31, 0, 7, 0x02, {"Logins", "User", "", "", "", "", ""})
            .add(2, 2, 0x13, 0, 0x22, 0, 0, 0, {"Deleted category"})
            .add(0, 0, 0x14, 0xCCCC, 0x31, 0x21, 9, 0x02, {"alice", "secret", "", "", "", "", "a note"})
            .add(0, 0, 0x15, 0, 0x31, 0x21, 9, 0,
                 {"bob", "", "", "", "", "", "", "Label A", "", "", "", "", ""})
            .add(0, 2, 0x16, 0, 0x31, 0x21, 9, 0, {"gone", "", "", "", "", "", ""})
            .raw(QByteArray("\0\0\0\x40 truncated", 15))
            .bytes();
    writeFile(oldPath, image);

    // A file that cannot be read leaves the open one as it was.
    const QByteArray before = readFile(mWrapper->databasePath());
    EXPECT_NE(mWrapper->importFromOldDB(path("old/missing")), 0);
    writeFile(path("old/short"), "tiny");
    EXPECT_NE(mWrapper->importFromOldDB(path("old/short")), 0);
    EXPECT_EQ(readFile(mWrapper->databasePath()), before);
    EXPECT_EQ(titles(), QStringList{"Current"});

    ASSERT_EQ(mWrapper->importFromOldDB(oldPath), 0);
    const QString homeUID = "0000000000000021";
    const QString typeUID = "0000000000000031";
    EXPECT_EQ(mWrapper->categoryNameWithUID(homeUID), "Home");
    EXPECT_EQ(mWrapper->typeNameWithUID(typeUID), "Logins");
    QStringList categories;
    for (const QVariant& c : mWrapper->mCategories())
        categories << c.toMap().value(keys::kName).toString();
    EXPECT_EQ(categories, (QStringList{"Home", "Unfiled"})) << "deleted entries are not imported";
    const QVariantMap type = mWrapper->typeProperties(typeUID);
    EXPECT_EQ(type.value("Field 1").toMap().value(keys::kFieldName).toString(), "User");
    EXPECT_EQ(type.value("Field 2").toMap().value(keys::kFieldName).toString(), "Field 2")
        << "empty: the key";
    EXPECT_TRUE(type.value("Field 2").toMap().value(keys::kMask).toBool());
    EXPECT_EQ(type.value("Field 10").toMap().value(keys::kFieldName).toString(), "Date Mod");

    ASSERT_EQ(titles(), (QStringList{"alice", "bob"}));
    for (const QVariant& v : mWrapper->mItems()) {
        const QVariantMap item = v.toMap();
        EXPECT_EQ(item.value(keys::kTypeUID).toString(), typeUID);
        EXPECT_EQ(item.value(keys::kCategoryUID).toString(), homeUID);
        EXPECT_NE(item.value(keys::kRecordUniqueID).toUInt(), 0u) << "a new unique ID";
        if (item.value(keys::kField1) == "alice") {
            EXPECT_EQ(item.value(keys::kField2).toString(), "secret");
            EXPECT_EQ(item.value(keys::kNoteColumn).toString(), "a note");
            EXPECT_EQ(item.value(keys::kIconID).toInt(), 9);
            EXPECT_FALSE(item.contains(keys::kCustomFields)) << "no labels, no custom fields";
            EXPECT_EQ(item.value(keys::kPalmUID).toUInt(), 0x14u);
        } else {
            const QVariantMap custom = item.value(keys::kCustomFields).toMap();
            EXPECT_EQ(custom.value("Field 1").toMap().value(keys::kFieldName).toString(), "Label A");
        }
    }
    for (int i = 0; i < 2; ++i) {
        kv::DBRecord* record = mWrapper->getDBrecordFromIndex(i);
        ASSERT_NE(record, nullptr);
        const bool alice = mWrapper->mItems().at(i).toMap().value(keys::kField1) == "alice";
        EXPECT_EQ(record->OldCRC(), alice ? 0xCCCC : 0);
    }

    // The result is on disk.
    open();
    EXPECT_EQ(titles(), (QStringList{"alice", "bob"}));
    EXPECT_FALSE(mWrapper->oldDatabaseImportAtLaunchEnabled()) << "off unless asked for";
}

TEST_F(Exchange, SampleRecordsComeFromTheProjectResource) {
    open();
    ASSERT_EQ(kv::KVSampleRecords::shared().importSampleRecords(*mWrapper), 0);
    mWrapper->reloadData();
    ASSERT_EQ(mWrapper->mItems().size(), 9);
    QSet<QString> types;
    for (const QVariant& v : mWrapper->mItems()) {
        const QVariantMap item = v.toMap();
        types << item.value(keys::kTypeUID).toString();
        EXPECT_NE(item.value(keys::kCategoryUID).toString(), kUnfiled)
            << item.value(keys::kField1).toString().toStdString();
    }
    EXPECT_EQ(types.size(), 8) << "one or more records of every default type, filed under the default types";
    open();
    EXPECT_EQ(mWrapper->mItems().size(), 9) << "saved";

    // A new user who asked for them starts with them.
    switchToNewUser("Dan"); // not asked for: empty
    mWrapper->setMInstallSampleRecords(true);
    addUser("Eve");
    ASSERT_EQ(mWrapper->setCurrentUser("Eve"), 0);
    mWrapper->readDatabaseFromUser("Eve");
    EXPECT_EQ(mWrapper->mItems().size(), 9);
    // Each record shows its own type's icon.
    QHash<QString, int> typeIcons;
    for (const QVariant& v : mWrapper->mTypes())
        typeIcons.insert(v.toMap().value(keys::kUID).toString(), v.toMap().value(keys::kIconID).toInt());
    for (const QVariant& v : mWrapper->mItems()) {
        const QVariantMap item = v.toMap();
        const QString type = item.value(keys::kTypeUID).toString();
        ASSERT_TRUE(typeIcons.contains(type));
        EXPECT_EQ(item.value(keys::kIconID).toInt(), typeIcons.value(type))
            << item.value(keys::kField1).toString().toStdString();
    }
}

// An import files records under the user's own type or category of the name
// the file gives, whatever UID that type has and whichever encoding the file
// writes the name in (the lists show Mac OS Roman and UTF-8 alike): names stay
// unique as the list editor keeps them.
TEST_F(Exchange, ImportedTypeAndCategoryNamesJoinTheUsersOwn) {
    open();
    W& w = *mWrapper;
    ASSERT_EQ(w.setPassword("master-pw", QString(), true), 0);
    const auto typeNamed = [](const QString& name) {
        QVariantMap type{{QString(keys::kName), name}, {QString(keys::kIconID), 21}};
        for (int n = 1; n <= 10; ++n)
            type.insert(keys::fieldKey(n), QVariantMap{{QString(keys::kFieldName), keys::fieldKey(n)},
                                                       {QString(keys::kMask), false}});
        return type;
    };
    // The user's "Web Logins" under a UID of its own (the default one removed and added again).
    ASSERT_EQ(w.removeTypeFromID(kWeb), 0);
    QString ownWeb, ownCard, ownTravel, ownCafe;
    ASSERT_EQ(w.addType(typeNamed("Web Logins"), &ownWeb), 0);
    ASSERT_NE(ownWeb, kWeb);
    ASSERT_EQ(w.addType(typeNamed(QString::fromUtf8("Cr\xc3\xa9" "dit")), &ownCard), 0); // stored in Mac OS Roman
    ASSERT_EQ(w.addCategory(QStringLiteral("Travel"), &ownTravel), 0);
    ASSERT_EQ(w.addCategory(QString::fromUtf8("Caf\xc3\xa9"), &ownCafe), 0);
    const qsizetype types = w.mTypes().size(), categories = w.mCategories().size();

    // Another installation's file, its names in UTF-8.
    const QString file = path("other.kvx");
    writeFile(file, "Kevrolin kVX File -v3.0\rF\r"
                    "T,21,Web Logins,Description,User Name,Password,URL,,,,,,Date Mod,4,\r"
                    "F,21,Imported,ann,pw,https://example.org,,,,,,,4,,,,,,,,,,,Travel,\r"
                    "T,2,Cr\xc3\xa9" "dit,Card,Number,,,,,,,,Date Mod,0,\r"
                    "F,2,Visa,4111,,,,,,,,,0,,,,,,,,,,,Caf\xc3\xa9,\r");
    ASSERT_EQ(w.importKVXFile(file, QString()), 0);
    const auto named = [](const QVariantList& list, const QString& name) {
        QStringList uids;
        for (const QVariant& v : list)
            if (v.toMap().value(keys::kName).toString() == name)
                uids << v.toMap().value(keys::kUID).toString();
        return uids;
    };
    EXPECT_EQ(named(w.mTypes(), "Web Logins"), QStringList{ownWeb});
    EXPECT_EQ(named(w.mTypes(), QString::fromUtf8("Cr\xc3\xa9" "dit")), QStringList{ownCard});
    EXPECT_EQ(named(w.mCategories(), "Travel"), QStringList{ownTravel});
    EXPECT_EQ(named(w.mCategories(), QString::fromUtf8("Caf\xc3\xa9")), QStringList{ownCafe});
    EXPECT_EQ(w.mTypes().size(), types);
    EXPECT_EQ(w.mCategories().size(), categories);
    ASSERT_EQ(w.mItems().size(), 2);
    QMap<QString, QStringList> filed;
    for (const QVariant& v : w.mItems()) {
        const QVariantMap item = v.toMap();
        filed.insert(item.value(keys::kField1).toString(),
                     {item.value(keys::kTypeUID).toString(), item.value(keys::kCategoryUID).toString(),
                      item.value(keys::kField2).toString()});
    }
    EXPECT_EQ(filed.value("Imported"), (QStringList{ownWeb, ownTravel, "ann"}));
    EXPECT_EQ(filed.value("Visa"), (QStringList{ownCard, ownCafe, "4111"}));
}

// The one-file form for mail: the selected records and their attachment files;
// an attachment file missing from it, or over the new-attachment limit, leaves
// its record without an attachment and is reported.
TEST_F(Exchange, ArchiveCarriesTheSelectedRecordsAttachmentFiles) {
    openWithThreeLogins();
    const QString archive = path("mail/Attached.kvxa");
    ASSERT_TRUE(QDir().mkpath(path("mail")));
    ASSERT_EQ(mWrapper->exportAsKVXFile(positions({0, 1}), false, archive, "pw", W::kExportKVXArchive), 0);
    const QByteArray bytes = readFile(archive);
    kv::KVXArchive read;
    ASSERT_EQ(kv::ReadKVXArchive(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), read), 0);
    EXPECT_EQ(read.kvxName, "Attached.kvx");
    EXPECT_EQ(read.attachments.size(), 1u) << "only the selected records' files";
    EXPECT_TRUE(QDir(path("mail")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
                QStringList{"Attached.kvxa"});

    switchToNewUser("Bob");
    EXPECT_TRUE(mWrapper->isKVXFilePassProtected(archive));
    EXPECT_FALSE(mWrapper->isProperPassword("wrong", archive));
    ASSERT_EQ(mWrapper->importKVXFile(archive, "pw"), 0);
    EXPECT_EQ(titles(), (QStringList{"Bank", "Mail"}));
    const QStringList files = QDir(dataFolder() + "/Files").entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(readFile(dataFolder() + "/Files/" + files.first()), "PDF-BYTES");

    // The same kVX file with its attachment file left out, then with one over the limit.
    const std::string kvx(read.kvx);
    const std::string id = read.attachments.begin()->first;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1048577}}) {
        std::string out;
        std::vector<std::pair<std::string, std::string>> entries;
        if (size)
            entries.emplace_back(id + ".kva", std::string(size, 'x'));
        ASSERT_EQ(kv::WriteKVXArchive("Attached.kvx", kvx, entries, out), 0);
        writeFile(archive, QByteArray::fromStdString(out));
        switchToNewUser(size ? "Dan" : "Cleo");
        ASSERT_EQ(mWrapper->importKVXFile(archive, "pw"), 0);
        EXPECT_EQ(titles(), (QStringList{"Bank", "Mail"}));
        EXPECT_EQ((size ? mWrapper->skippedAttachments() : mWrapper->missingAttachments()),
                  QStringList{"statement.pdf"});
        EXPECT_FALSE(mWrapper->itemHasAttachment(0) || mWrapper->itemHasAttachment(1));
        EXPECT_TRUE(QDir(dataFolder() + "/Files").entryList(QDir::Files).isEmpty());
    }
}

// A record file that is gone is made afresh only for a user who never had one; for any other user nothing is
// written until he chooses, and a file made on his choice and then given up leaves him as he was.
TEST_F(Exchange, AMissingRecordFileIsMadeAfreshOnlyForAUserWhoNeverHadOne) {
    const struct {
        const char* name;
        bool folderGone; // the whole data folder went, not only the record file
        bool backedUp;   // a rotating backup was written of the file
        bool backupLeft; // and stays
        bool hintLeft;   // the user's password hint stays in the preferences
        bool madeAfresh;
    } cases[] = {
        {"record file removed", false, false, false, false, false},
        {"data folder removed, a backup left", true, true, true, false, false},
        {"data folder removed, the password hint left", true, false, false, true, false},
        // The preference file still lists him with the number of his next backup.
        {"data folder and backups removed", true, true, false, false, false},
        {"data folder removed, no backup ever written", true, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWrapper.reset();
        QDir(coffer()).removeRecursively();
        QFile::remove(home() + "/.config/kevrolin/com.morrowvale.kevrolin.plist");
        open();
        ASSERT_EQ(mWrapper->missingRecordFile(), QString()) << "a first run makes the file";
        const QString recordFile = mWrapper->databasePath();
        ASSERT_TRUE(QFileInfo(recordFile).isFile());
        addLogin("Bank");
        if (c.backedUp)
            ASSERT_EQ(mWrapper->doBackup(), 0);
        ASSERT_EQ(mWrapper->setPassword("pw-1", QString(), true), 0);
        if (c.hintLeft)
            ASSERT_EQ(mWrapper->setHint("my hint", mWrapper->getDefaultUser()), 0);
        const QString backups = mWrapper->getBackupFolderNameForUser(mWrapper->getDefaultUser());
        mWrapper.reset();
        ASSERT_TRUE(c.folderGone ? QDir(QFileInfo(recordFile).absolutePath()).removeRecursively()
                                 : QFile::remove(recordFile));
        if (!c.backupLeft)
            QDir(backups).removeRecursively();
        const QStringList before = tree();

        open();
        if (c.madeAfresh) {
            EXPECT_TRUE(mWrapper->missingRecordFile().isEmpty());
            EXPECT_TRUE(QFileInfo(recordFile).isFile());
            continue;
        }
        EXPECT_EQ(mWrapper->missingRecordFile(), recordFile);
        EXPECT_TRUE(mWrapper->recordFileMissingForUser(mWrapper->getDefaultUser()));
        EXPECT_EQ(mWrapper->database(), nullptr);
        EXPECT_TRUE(mWrapper->mItems().isEmpty());
        EXPECT_EQ(tree(), before) << "nothing written";

        // Chosen, made under the chosen password, then given up: gone again, and still missing at the next
        // start.
        ASSERT_EQ(mWrapper->createMissingRecordFile("new-pw"), 0);
        EXPECT_TRUE(QFileInfo(recordFile).isFile());
        EXPECT_TRUE(mWrapper->missingRecordFile().isEmpty());
        EXPECT_TRUE(mWrapper->hasPasswordDB());
        EXPECT_TRUE(kv::CKevrolinDatabase::HasPasswordDB(QFile::encodeName(recordFile).toStdString()));
        EXPECT_TRUE(mWrapper->doesPasswordMatch(QString(), "new-pw"));
        EXPECT_FALSE(mWrapper->mTypes().isEmpty()) << "the default types, read under the new password";
        EXPECT_TRUE(
            kvtest::entriesBelow(QFileInfo(recordFile).absolutePath()).filter(".kevrolin-build").isEmpty());
        EXPECT_TRUE(mWrapper->discardNewRecordFile(false));
        EXPECT_FALSE(QFileInfo::exists(recordFile));
        EXPECT_EQ(mWrapper->missingRecordFile(), recordFile);
        open();
        EXPECT_EQ(mWrapper->missingRecordFile(), recordFile);
        EXPECT_FALSE(QFileInfo::exists(recordFile));
    }

    // A first run's empty file given up with its trace (the old database's import cancelled): the next start
    // is a first run again.
    mWrapper.reset();
    QDir(coffer()).removeRecursively();
    QFile::remove(home() + "/.config/kevrolin/com.morrowvale.kevrolin.plist");
    open();
    const QString recordFile = mWrapper->databasePath();
    ASSERT_TRUE(mWrapper->discardNewRecordFile(true));
    EXPECT_FALSE(QFileInfo::exists(recordFile));
    open();
    EXPECT_TRUE(mWrapper->missingRecordFile().isEmpty());
    EXPECT_TRUE(QFileInfo(recordFile).isFile());
    // A file that holds records is never given up.
    addLogin("Bank");
    EXPECT_FALSE(mWrapper->discardNewRecordFile(true));
    EXPECT_TRUE(QFileInfo(recordFile).isFile());
}

// A record file that lost its records or its password never pushes the backups of its records out of the
// rotation: quits without a change write nothing new, and the newest backup that held records under a
// password stays while the file has none of them.
TEST_F(Exchange, BackupsOfAnEmptyOrUnprotectedFileKeepTheBackupsOfItsRecords) {
    const struct {
        const char* name;
        const char* newPassword; // of the file made in place of the lost one
        bool changes;            // a record added before each backup
        int replaced;            // entries of the lost file's backups replaced by the five backups
    } cases[] = {
        {"empty, no password, unchanged", "", false, 1},
        {"no password, a record more each time", "", true, 4},
        {"empty under a password, unchanged", "other-pw", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWrapper.reset();
        QDir(coffer()).removeRecursively();
        QDir(dataHome()).removeRecursively();
        QFile::remove(home() + "/.config/kevrolin/com.morrowvale.kevrolin.plist");
        open();
        addLogin("Bank");
        ASSERT_EQ(mWrapper->storePassword("pw"), 0);
        for (int i = 0; i < 5; ++i) {
            addLogin(QStringLiteral("Login %1").arg(i));
            ASSERT_EQ(mWrapper->doBackup(), 0);
        }
        const QString folder = mWrapper->getBackupFolderNameForUser(mWrapper->getDefaultUser());
        const auto contents = [&folder] {
            QMap<QString, QByteArray> entries;
            for (int n = 0; n <= 4; ++n)
                entries.insert(QString::number(n),
                               readFile(folder + QStringLiteral("/Backup %1.kvx/Backup %1.kvx").arg(n)));
            return entries;
        };
        const QMap<QString, QByteArray> before = contents();
        const QString newest = "4";

        // The record file is lost; the user makes another in its place.
        const QString recordFile = mWrapper->databasePath();
        mWrapper.reset();
        ASSERT_TRUE(QFile::remove(recordFile));
        open();
        ASSERT_EQ(mWrapper->missingRecordFile(), recordFile);
        ASSERT_EQ(mWrapper->createMissingRecordFile(), 0);
        if (*c.newPassword)
            ASSERT_EQ(mWrapper->storePassword(c.newPassword), 0);
        for (int i = 0; i < 5; ++i) {
            if (c.changes)
                addLogin(QStringLiteral("New %1").arg(i));
            ASSERT_EQ(mWrapper->doBackup(), 0);
        }
        const QMap<QString, QByteArray> after = contents();
        int replaced = 0;
        for (auto it = before.begin(); it != before.end(); ++it)
            replaced += after.value(it.key()) != it.value();
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(after.value(newest), before.value(newest)) << "the newest backup of the records stays";
        EXPECT_TRUE(mWrapper->isKVXFilePassProtected(folder + "/Backup 4.kvx/Backup 4.kvx"));
    }
}

// Whatever the record file it replaces, a restore keeps a protected backup protected: a file without a
// password and a missing file both take the backup's password, and its records never reach the disk readable.
TEST_F(Exchange, ARestoreNeverStoresAProtectedBackupUnprotected) {
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing record file" : "record file without a password");
        mWrapper.reset();
        QDir(coffer()).removeRecursively();
        QDir(path("backups")).removeRecursively();
        QFile::remove(home() + "/.config/kevrolin/com.morrowvale.kevrolin.plist");
        open();
        addLogin("Bank", "secret-user-77");
        ASSERT_EQ(mWrapper->setPassword("bk-pw", QString(), true), 0);
        ASSERT_EQ(mWrapper->doBackup(), 0);
        const QString package =
            mWrapper->getBackupFolderNameForUser(mWrapper->getDefaultUser()) + "/Backup 0.kvx";
        ASSERT_TRUE(QFileInfo(package).isDir()) << package.toStdString();
        const QString recordFile = mWrapper->databasePath();
        if (missing) {
            mWrapper.reset();
            ASSERT_TRUE(QFile::remove(recordFile));
            open();
            ASSERT_EQ(mWrapper->missingRecordFile(), recordFile);
        } else {
            ASSERT_EQ(mWrapper->storePassword(QString()), 0);
            addLogin("Later");
            ASSERT_FALSE(mWrapper->hasPasswordDB());
        }

        EXPECT_NE(mWrapper->restoreKVXFile(package, "wrong"), 0);
        ASSERT_EQ(mWrapper->restoreKVXFile(package, "bk-pw"), 0);
        EXPECT_EQ(titles(), QStringList{"Bank"});
        EXPECT_TRUE(mWrapper->hasPasswordDB());
        EXPECT_TRUE(mWrapper->missingRecordFile().isEmpty());
        EXPECT_FALSE(readFile(recordFile).contains("secret-user-77"));
        for (const QString& entry : kvtest::entriesBelow(QFileInfo(recordFile).absolutePath()))
            EXPECT_FALSE(QFileInfo(entry).isFile() && readFile(entry).contains("secret-user-77"))
                << entry.toStdString();

        W& reader = open();
        EXPECT_TRUE(reader.hasPasswordDB());
        EXPECT_TRUE(reader.mItems().isEmpty());
        EXPECT_FALSE(reader.decryptWrapperWithPassword(QString()));
        ASSERT_TRUE(reader.decryptWrapperWithPassword("bk-pw"));
        EXPECT_EQ(titles(), QStringList{"Bank"});
    }
}

// A restore onto a missing record file that a crash cut short after its journal, before the file was in
// place: the next start completes it instead of taking the file for missing.
TEST_F(Exchange, ARestoreCutShortByACrashIsCompletedNotTakenForAMissingFile) {
    open();
    addLogin("Bank");
    ASSERT_EQ(mWrapper->setPassword("pw-9", QString(), true), 0);
    const QString recordFile = mWrapper->databasePath();
    const QString build = dataFolder() + "/.kevrolin-build-t1";
    mWrapper.reset();
    ASSERT_TRUE(QDir().mkpath(build + "/Files"));
    ASSERT_TRUE(QFile::rename(recordFile, build + "/" + QFileInfo(recordFile).fileName()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kv::ExchangeRecordSet(QFile::encodeName(recordFile).toStdString(), QFile::encodeName(build).toStdString(),
                              [](int step) {
                                  if (step == 1)
                                      ::_exit(0); // killed right after the journal
                              });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(QFileInfo::exists(recordFile));

    open();
    EXPECT_TRUE(mWrapper->missingRecordFile().isEmpty());
    ASSERT_NE(mWrapper->database(), nullptr);
    ASSERT_TRUE(mWrapper->decryptWrapperWithPassword("pw-9"));
    EXPECT_EQ(titles(), QStringList{"Bank"});
}

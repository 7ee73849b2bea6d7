// The searches, smart lists, attachments, event log and record-file hooks as
// the windows reach them: through the service, on a real record file.
#include "ServiceTestSupport.h"

#include "core/CKevrolinDatabase.h"
#include "platform/DictionaryKeys.h"
#include "service/StoreResults.h"
#include "service/KevrolinString.h"
#include "service/MVEventLog.h"

#include <QFileInfo>

#include <random>

namespace keys = kv::keys;
using W = kv::KevrolinDataBaseWrapper;

namespace {

constexpr char kWeb[] = "0000000000000012";
constexpr char kBank[] = "0000000000000013";
constexpr char kUnfiled[] = "0000000000000000";
constexpr char kBusiness[] = "0000000000000001";
constexpr char kPersonal[] = "0000000000000002";

class ServiceFeatures : public kvtest::ServiceFixture {
protected:

    QVariantMap item(const QString& title, const QString& typeUID = kWeb,
                     const QString& categoryUID = kUnfiled, const QVariantMap& extra = {}) const {
        return kvtest::itemFor(*mWrapper, title, typeUID, categoryUID, extra);
    }

    QStringList titles(const kv::MVIndexSet& set) const {
        QStringList result;
        for (const std::uint32_t i : set.indeces())
            result
                << mWrapper->mItems().at(static_cast<qsizetype>(i)).toMap().value(keys::kField1).toString();
        return result;
    }

    QString uniqueID(int index) const {
        return QString::number(mWrapper->mItems().at(index).toMap().value(keys::kRecordUniqueID).toUInt());
    }

    QByteArray randomBytes(qsizetype size, unsigned seed) const {
        std::mt19937 random(seed);
        QByteArray bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() & 0xFF);
        return bytes;
    }

    QString writeSource(const QString& name, const QByteArray& bytes) {
        const QString file = path("sources/" + name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return file;
    }

    static QByteArray readAll(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // What a download of the item's attachment gives back.
    QByteArray downloaded(int index) {
        const QString target = path("download.bin");
        QFile::remove(target);
        EXPECT_TRUE(mWrapper->downloadAttachmentof(index, target))
            << mWrapper->attachmentError().toStdString();
        return readAll(target);
    }

    static QVariantMap attachFrom(const QString& file, const QString& name = "file.bin") {
        return {{QString(keys::kAttachment), QVariantMap{{QString(keys::kAttachmentName), name},
                                                         {QString(keys::kAttachmentPath), file}}}};
    }

    quint8 flagsOf(int index) const { return mWrapper->getDBrecordFromIndex(index)->Flags(); }
};

} // namespace

// ---- Searches and sorts ----

TEST_F(ServiceFeatures, SearchFindsEveryWordInOneValue) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(item("Blue Car Insurance", kBank, kPersonal)), 0);
    ASSERT_EQ(w.addNewItem(item("Blue", kWeb, kUnfiled, {{QString(keys::kNoteColumn), "the car is red"}})),
              0);
    ASSERT_EQ(w.addNewItem(item("green car", kWeb, kBusiness)), 0);

    struct Case {
        QString category, type, text;
        QStringList expected;
    };
    const Case cases[] = {
        {{}, {}, "blue car", {"Blue Car Insurance"}}, // words found in different values do not count
        {{}, {}, "CAR", {"Blue Car Insurance", "Blue", "green car"}},
        {{}, {}, "  ", {"Blue Car Insurance", "Blue", "green car"}},
        {{}, {}, kWeb, {"Blue", "green car"}}, // the UID texts are searched
        {{}, {}, "unfiled", {"Blue"}},
        {kBusiness, {}, "car", {"green car"}},
        {{}, kWeb, "", {"Blue", "green car"}},
        {kUnfiled, kWeb, "blue", {"Blue"}},
        {kPersonal, kWeb, "", {}},
    };
    for (const Case& c : cases) {
        kv::MVIndexSet found;
        EXPECT_EQ(w.itemsOfCategory(c.category, c.type, c.text, found), 0);
        EXPECT_EQ(titles(found), c.expected) << c.text.toStdString();
    }

    kv::MVIndexSet inUIDs;
    w.itemsOfCategoryInUIDs(QString(), "car", {uniqueID(2), uniqueID(1)}, inUIDs);
    EXPECT_EQ(titles(inUIDs), QStringList({"Blue", "green car"}));

    QVariantList items;
    EXPECT_EQ(w.objectsAtIndexes(&inUIDs, &items), 0);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].toMap().value(keys::kField1).toString(), "green car");
    EXPECT_EQ(w.objectsAtIndexes(nullptr, &items), W::kBadArgument);

    QStringList typeNames;
    for (const QVariant& type : w.allTypesForCategory(QString(), "car"))
        typeNames << type.toMap().value(keys::kName).toString();
    EXPECT_EQ(typeNames, QStringList({"Bank Accounts", "Web Logins"}));
    EXPECT_EQ(w.allTypesForCategory(kBusiness, QString()).size(), 1);
    EXPECT_TRUE(w.allTypesForCategory(kBusiness, "blue").isEmpty());
}

TEST_F(ServiceFeatures, EverySortColumnBothWays) {
    W& w = open();
    // Field 2..9: even fields sort Bravo, alpha, charlie; odd ones alpha, charlie, Bravo.
    auto fields = [](int position) {
        QVariantMap m;
        for (int n = 2; n <= 9; ++n) {
            static const char* even[] = {"B", "a", "C"};
            static const char* odd[] = {"a", "C", "b"};
            m.insert(keys::fieldKey(n), QString(n % 2 == 0 ? even[position] : odd[position]));
        }
        return m;
    };
    QVariantMap alpha = item("alpha", kWeb, kPersonal, fields(0));
    alpha.insert("IconID", 24);
    alpha.insert("NoteColumn", "z");
    alpha.insert(attachFrom(writeSource("b.txt", "bbb"), "b.txt"));
    QVariantMap bravo = item("Bravo", kBank, kBusiness, fields(1));
    bravo.insert("IconID", 100);
    bravo.insert("NoteColumn", "Y");
    QVariantMap charlie = item("charlie", kUnfiled, kUnfiled, fields(2));
    charlie.insert("NoteColumn", "x");
    charlie.insert(attachFrom(writeSource("A.txt", "aaa"), "A.txt"));
    for (const QVariantMap& m : {alpha, bravo, charlie})
        ASSERT_EQ(w.addNewItem(m), 0) << w.attachmentError().toStdString();
    // The modification dates, set after the attachments stamped theirs.
    const QStringList dates{"2023-06-01 10:00:00 +0000", "2023-12-31 23:00:00 -0500", "not a date"};
    for (int i = 0; i < 3; ++i) {
        QVariantMap edited = w.mItems()[i].toMap();
        edited.insert("Field 10", dates[i]);
        ASSERT_EQ(w.replaceItem(edited, i), 0);
    }

    const QStringList a{"alpha"}, b{"Bravo"}, c{"charlie"};
    const QStringList evenOrder = b + a + c, oddOrder = a + c + b;
    const QList<QStringList> ascending{b + a + c, // 0 icon numbers as text: "100", "24", "3"
                                       b + c + a, // 1 type names
                                       b + a + c, // 2 category names
                                       a + b + c, // 3 Field 1, case ignored
                                       evenOrder, // 4 Field 2
                                       oddOrder,  evenOrder, oddOrder, evenOrder,
                                       oddOrder,  evenOrder, oddOrder,
                                       a + b + c,  // 12 dates; a text that is no date sorts as now
                                       c + b + a,  // 13 notes
                                       b + c + a}; // 14 attachment names, none first
    for (int column = 0; column <= 14; ++column) {
        kv::MVIndexSet up, down;
        ASSERT_EQ(w.itemsOfCategory(QString(), QString(), QString(), column, true, up), 0);
        ASSERT_EQ(w.itemsOfCategory(QString(), QString(), QString(), column, false, down), 0);
        EXPECT_EQ(titles(up), ascending[column]) << "column " << column;
        QStringList reversed = ascending[column];
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(titles(down), reversed) << "column " << column;
    }
}

// ---- Smart lists ----

TEST_F(ServiceFeatures, RecentListsExpireByTheClockAndSurviveRestarts) {
    W& w = open();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(w.addNewItem(item(QString("item %1").arg(i))), 0);
    const QString first = uniqueID(0), second = uniqueID(1);
    w.addRecentlyViewedRecord(first);
    QVariantMap edited = w.mItems()[1].toMap();
    edited.insert("Field 2", "changed");
    ASSERT_EQ(w.replaceItem(edited, 1), 0);
    EXPECT_EQ(w.recentlyViewedTypes(), QStringList{first});
    EXPECT_EQ(w.recentlyModifiedTypes(), QStringList{second});

    const QDateTime stored = mNow;
    mNow = stored.addDays(7).addSecs(30);
    EXPECT_EQ(open().recentlyViewedTypes(), QStringList{first});
    EXPECT_EQ(mWrapper->recentlyModifiedTypes(), QStringList{second});
    mNow = stored.addDays(7).addSecs(120);
    EXPECT_TRUE(open().recentlyViewedTypes().isEmpty());
    EXPECT_TRUE(mWrapper->recentlyModifiedTypes().isEmpty());

    // Another user's lists are his own.
    mNow = stored;
    open().addRecentlyViewedRecord(first);
    addUser("Other");
    ASSERT_EQ(mWrapper->setCurrentUser("Other"), 0);
    EXPECT_TRUE(mWrapper->recentlyViewedTypes().isEmpty());
}

TEST_F(ServiceFeatures, ViewCountsLiveInTheRecordFileAndDeletionShiftsTheMostViewed) {
    W& w = open();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(w.addNewItem(item(QString("item %1").arg(i))), 0);
    w.recentlyViewedTypes();
    for (const int index : {4, 1, 4, 3})
        w.addMostViewedRecord(index, true);
    w.addRecentlyViewedRecord(uniqueID(3));
    EXPECT_EQ(w.mostViewedRecords(), QList<int>({4, 1, 3}));
    EXPECT_EQ(w.getViewCountofRecord(4), 2);
    // Only counted so far: the next save writes the counters all the same.
    ASSERT_EQ(w.saveToDataBase(), 0);

    W& again = open();
    EXPECT_EQ(again.mostViewedRecords(), QList<int>({1, 3, 4})) << "rebuilt from the counters in list order";
    EXPECT_EQ(again.mItems()[4].toMap().value("RecordViewedCounter").toUInt(), 2u);
    const QString third = uniqueID(3);
    EXPECT_EQ(again.recentlyViewedTypes(), QStringList{third});

    mNotices.clear();
    ASSERT_EQ(again.removeItemAtIndex(3), 0);
    EXPECT_EQ(mNotices, QStringList({"KVRLDBRecordDeleted", "KVRLDBModified"}));
    EXPECT_EQ(again.mostViewedRecords(), QList<int>({1, 3})) << "item 4 is now at 3";
    EXPECT_EQ(again.mostViewedRecordsUIDs(), QStringList({uniqueID(1), uniqueID(3)}));
    EXPECT_TRUE(again.recentlyViewedTypes().isEmpty());
    EXPECT_TRUE(open().recentlyViewedTypes().isEmpty()) << "the removal was stored";
}

// ---- Attachments ----

TEST_F(ServiceFeatures, AttachmentRoundTripsThroughAddAndReplace) {
    W& w = open();
    const qsizetype sizes[] = {13, 65'528 * 2 + 8, 1024 * 1024 - 1}; // up to the largest file a user may attach
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(sizes[i]);
        const QByteArray bytes = randomBytes(sizes[i], static_cast<unsigned>(i));
        ASSERT_EQ(w.addNewItem(item(QString("with %1").arg(sizes[i]), kWeb, kUnfiled,
                                    attachFrom(writeSource(QString("name %1.bin").arg(i), bytes)))),
                  0)
            << w.attachmentError().toStdString();
        const QString file = w.completePathToAttachment(i);
        const qsizetype padded = (sizes[i] + 7) / 8 * 8;
        EXPECT_EQ(QFileInfo(file).size(), padded);
        EXPECT_EQ(downloaded(i), bytes);
        const QVariantMap attachment = w.mItems()[i].toMap().value("Attachment").toMap();
        // Named by the file it came from.
        EXPECT_EQ(attachment.value("AttacmentName").toString(), QString("name %1.bin").arg(i));
        EXPECT_EQ(attachment.value("Passkey").toString().size(), 20);
        EXPECT_EQ(attachment.value("AttachmentFileSize").toString(), kv::stringFromFileSize(qint32(padded)));
        EXPECT_TRUE(flagsOf(i) & kv::kDBFlagAttachmentChanged);
    }

    // Read back from the file by a fresh service.
    W& again = open();
    ASSERT_EQ(again.mItems().size(), 3);
    EXPECT_TRUE(again.itemHasAttachment(2));
    EXPECT_EQ(again.attachmentName(2), "name 2.bin");
    const QString oldKey = again.attachmentPassKey(2);
    EXPECT_EQ(oldKey, again.mItems()[2].toMap().value("Attachment").toMap().value("Passkey").toString());
    EXPECT_EQ(again.mItems()[2].toMap().value("Attachment").toMap().value("AttachmentFileSize").toString(),
              "1.0 MB");
    EXPECT_TRUE(flagsOf(2) & kv::kDBFlagAttachmentChanged) << "the mark reached the file";

    // Replacing: a new pass key, the same file name, the new content.
    const QString file = again.completePathToAttachment(2);
    QVariantMap edited = again.mItems()[2].toMap();
    edited.insert(attachFrom(writeSource("new.txt", "thirteen byte")));
    ASSERT_EQ(again.replaceItem(edited, 2), 0);
    EXPECT_NE(again.attachmentPassKey(2), oldKey);
    EXPECT_EQ(edited.value("Attachment").toMap().value("Passkey").toString(), again.attachmentPassKey(2));
    EXPECT_EQ(again.completePathToAttachment(2), file);
    EXPECT_EQ(QFileInfo(file).size(), 16);
    EXPECT_EQ(downloaded(2), QByteArray("thirteen byte"));
    EXPECT_EQ(open().attachmentName(2), "new.txt");
    EXPECT_EQ(downloaded(2), QByteArray("thirteen byte"));
}

TEST_F(ServiceFeatures, DecryptedCopiesAreTheAttachedBytesExactly) {
    // Contents that end in zero bytes too: a copy must neither keep the cipher's
    // padding nor lose bytes of the user's own.
    enum Content { Random, EndsInZero, Zeros };
    const struct {
        qsizetype size;
        Content content;
    } cases[] = {{0, Random}, {1, Random},  {1, Zeros},      {7, Random},       {7, EndsInZero},
                 {8, Zeros},  {8, Random},  {9, EndsInZero}, {1048575, Random}, {1048575, Zeros}};
    const auto contentOf = [&](int i) {
        const auto& c = cases[i];
        QByteArray bytes = c.content == Zeros ? QByteArray(c.size, '\0') : randomBytes(c.size, unsigned(i));
        if (c.content == EndsInZero)
            bytes.back() = '\0';
        return bytes;
    };
    W& w = open();
    for (int i = 0; i < int(std::size(cases)); ++i)
        ASSERT_EQ(w.addNewItem(item(QString("case %1").arg(i), kWeb, kUnfiled,
                                    attachFrom(writeSource(QString("c%1.bin").arg(i), contentOf(i))))),
                  0)
            << w.attachmentError().toStdString();
    // Read back by a fresh service, as after a restart.
    open();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(i);
        const QByteArray copy = downloaded(i);
        EXPECT_EQ(copy.size(), cases[i].size);
        EXPECT_EQ(copy, contentOf(i));
    }
}

TEST_F(ServiceFeatures, UnreadableSourceIsReportedAndKeepsTheOldAttachment) {
    W& w = open();
    const QByteArray bytes = randomBytes(100, 7);
    ASSERT_EQ(w.addNewItem(item("kept", kWeb, kUnfiled, attachFrom(writeSource("a", bytes)))), 0);
    const QVariantMap before = w.mItems()[0].toMap();
    const QString file = w.completePathToAttachment(0);
    const QByteArray stored = readAll(file);

    const QString missing = path("sources/missing");
    const QString folder = path("sources/folder");
    QDir().mkpath(folder);
    for (const QString& source : {missing, folder}) {
        QVariantMap edited = w.mItems()[0].toMap();
        edited.insert("Field 2", "edited");
        edited.insert(attachFrom(source));
        EXPECT_EQ(w.replaceItem(edited, 0), kv::kStoredWithoutAttachment);
        EXPECT_FALSE(w.attachmentError().isEmpty());
        EXPECT_EQ(edited.value("Attachment"), before.value("Attachment"));
        EXPECT_EQ(w.mItems()[0].toMap().value("Attachment"), before.value("Attachment"));
        EXPECT_EQ(readAll(file), stored);
    }
    // The edit itself was stored; the attachment is the old one, in memory and in the file.
    W& again = open();
    EXPECT_EQ(again.mItems()[0].toMap().value("Field 2").toString(), "edited");
    EXPECT_EQ(again.mItems()[0].toMap().value("Attachment"), before.value("Attachment"));
    EXPECT_EQ(downloaded(0).left(100), bytes);

    // A new item whose file cannot be read is not added at all.
    const QStringList filesBefore = QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files);
    EXPECT_EQ(again.addNewItem(item("never", kWeb, kUnfiled, attachFrom(missing))), W::kNotCreated);
    EXPECT_EQ(again.mItems().size(), 1);
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), filesBefore);
    EXPECT_EQ(open().mItems().size(), 1);
}

TEST_F(ServiceFeatures, DuplicateRemoveAndDeleteAttachments) {
    W& w = open();
    const QByteArray bytes = randomBytes(5000, 3);
    ASSERT_EQ(w.addNewItem(item("source", kWeb, kUnfiled, attachFrom(writeSource("s", bytes), "s.pdf"))), 0);
    const QVariantMap source = w.mItems()[0].toMap();

    // Duplicating: a new ID, a byte copy of the file, the same pass key.
    QVariantMap copy = source;
    QVariantMap entry = source.value("Attachment").toMap();
    entry.insert("DUPRecID", source.value("RecordUniqueID"));
    copy.insert("Attachment", entry);
    ASSERT_EQ(w.addNewItem(copy), 0);
    EXPECT_NE(uniqueID(1), uniqueID(0));
    EXPECT_EQ(readAll(w.completePathToAttachment(1)), readAll(w.completePathToAttachment(0)));
    EXPECT_EQ(w.attachmentPassKey(1), w.attachmentPassKey(0));
    EXPECT_EQ(downloaded(1).left(5000), bytes);

    // An empty name removes it: the file goes once the record no longer names it.
    QVariantMap edited = w.mItems()[1].toMap();
    edited.insert("Attachment", QVariantMap{{"AttacmentName", ""}});
    mNotices.clear();
    ASSERT_EQ(w.replaceItem(edited, 1), 0);
    EXPECT_EQ(mNotices, QStringList({"KVRLDBModified", "KVRLDBModified"}));
    EXPECT_FALSE(edited.contains("Attachment"));
    EXPECT_FALSE(QFileInfo::exists(w.completePathToAttachment(1)));
    EXPECT_TRUE(flagsOf(1) & kv::kDBFlagAttachmentRemoved);
    EXPECT_FALSE(open().itemHasAttachment(1));
    EXPECT_FALSE(mWrapper->mItems()[1].toMap().contains("Attachment"));
    EXPECT_TRUE(flagsOf(1) & kv::kDBFlagAttachmentRemoved) << "the mark reached the file";

    // Deleting the item deletes its file after the save.
    const QString file = mWrapper->completePathToAttachment(0);
    ASSERT_TRUE(QFileInfo::exists(file));
    ASSERT_EQ(mWrapper->removeItemAtIndex(0), 0);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(open().mItems().size(), 1);
}

// ---- Event log ----

TEST_F(ServiceFeatures, EventLogHidesMaskedTitles) {
    W& w = open();
    kv::MVEventLog log(
        path("log.plist"), [this] { return mNow; }, [] { return QString("Stand alone"); });
    w.setEventLog(&log);
    QVariantMap custom;
    for (int n = 1; n <= 10; ++n)
        custom.insert(keys::fieldKey(n),
                      QVariantMap{{"Field_Name", QString("Label %1").arg(n)}, {"Mask", n == 1}});
    ASSERT_EQ(w.addNewItem(item("top secret", kWeb, kUnfiled, {{"CustomFields", custom}})), 0);
    ASSERT_EQ(w.addNewItem(item("plain")), 0);
    QVariantMap edited = w.mItems()[0].toMap();
    edited.insert("Field 2", "x");
    ASSERT_EQ(w.replaceItem(edited, 0), 0);
    ASSERT_EQ(w.removeItemAtIndex(1), 0);
    ASSERT_EQ(log.count(), 2);
    EXPECT_EQ(log.value(0, "Event"), "Modify Record");
    EXPECT_EQ(log.value(0, "Description"), "******");
    EXPECT_EQ(log.value(1, "Event"), "Delete Record");
    EXPECT_EQ(log.value(1, "Description"), "plain");
    EXPECT_EQ(log.value(1, "User"), "Stand alone");
}

// ---- Hooks of the password and user groups ----

TEST_F(ServiceFeatures, SettingThePasswordReKeysTheOpenFile) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(item("guarded")), 0);
    QStringList handedOver;
    w.setApplicationCallbacks([&handedOver](const QString& p) { handedOver << p; }, {});
    const QString password = QString::fromUtf8("s\u00e9cret");
    ASSERT_EQ(w.setPassword(password, QString(), true), 0);
    EXPECT_EQ(handedOver, QStringList{password});
    EXPECT_TRUE(w.isPasswordEnableForUser("Stand alone"));
    EXPECT_TRUE(w.validatePasswordForUser("Stand alone", password));
    EXPECT_FALSE(w.validatePasswordForUser("Stand alone", "secret"));
    EXPECT_TRUE(kv::CKevrolinDatabase::HasPasswordDB(QFile::encodeName(w.databasePath()).toStdString()));

    W& again = open();
    EXPECT_TRUE(again.mItems().isEmpty());
    EXPECT_TRUE(again.isPasswordEnableForUser("Stand alone"));
    ASSERT_TRUE(again.decryptWrapperWithPassword(password));
    ASSERT_EQ(again.mItems().size(), 1);
    EXPECT_EQ(again.mItems()[0].toMap().value("Field 1").toString(), "guarded");

    // An empty password takes it off again.
    ASSERT_EQ(again.setPassword(QString(), QString(), true), 0);
    EXPECT_FALSE(again.isPasswordEnableForUser("Stand alone"));
    EXPECT_EQ(open().mItems().size(), 1);
}

TEST_F(ServiceFeatures, RenamedFolderTakesTheOpenFileAlong) {
    open();
    addUser("erin", {{"iPhoneUserID", "device"}});
    W& w = *mWrapper;
    ASSERT_EQ(w.setCurrentUser("erin"), 0);
    ASSERT_EQ(w.addNewItem(item("before")), 0);
    ASSERT_EQ(w.addiPhoneUser("ERIN", "manual"), 2);
    EXPECT_EQ(w.databasePath(), coffer() + "/ERIN/KevrolinDataBase.kvd");
    ASSERT_EQ(w.addNewItem(item("after")), 0) << "saved where the file now lies";
    EXPECT_EQ(open().getDefaultUser(), "ERIN");
    EXPECT_EQ(mWrapper->mItems().size(), 2);

    // Moving the data location takes it along too.
    W& moved = *mWrapper;
    ASSERT_EQ(moved.setDataBaseLocation(path("elsewhere")), 0);
    ASSERT_EQ(moved.addNewItem(item("moved")), 0);
    EXPECT_TRUE(QFileInfo(path("elsewhere/ERIN/KevrolinDataBase.kvd")).isFile());
    EXPECT_EQ(open().mItems().size(), 3);
}

TEST_F(ServiceFeatures, PasswordOfAnotherUsersFileIsCheckedAsItWasSet) {
    W& w = open();
    addUser("Other");
    const QString password = QString::fromUtf8("p\u00e4ssword");
    ASSERT_EQ(w.setPassword(password, QString(), true), 0);
    ASSERT_EQ(w.setCurrentUser("Other"), 0);
    // Set through the service, in the core's text form; checked from another user's view.
    EXPECT_TRUE(w.isPasswordEnableForUser("Stand alone"));
    EXPECT_TRUE(w.validatePasswordForUser("Stand alone", password));
    EXPECT_FALSE(w.validatePasswordForUser("Stand alone", "password"));
}

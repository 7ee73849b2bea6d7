#include "handheld/KVLDataBase.h"

#include "platform/DictionaryKeys.h"

#include "HandheldFixture.h"

using namespace kv;
using namespace kv::test;

namespace {

class SnapshotTest : public HandheldTest {
protected:
    std::unique_ptr<KVLDataBase> openStandard(const QString& password = QString()) {
        auto db = std::make_unique<KVLDataBase>(settings());
        EXPECT_EQ(db->initDataBase(), kKVLSuccess);
        if (!password.isEmpty())
            EXPECT_EQ(db->decryptUsingPassword(password), kKVLSuccess);
        return db;
    }
    static QVariantMap byDUID(const QVariantMap& snapshot, qlonglong duid) {
        for (const QVariant& item : snapshot.value(keys::kRecords).toList())
            if (item.toMap().value(keys::kRecordUniqueID).toLongLong() == duid)
                return item.toMap();
        return {};
    }
};

TEST_F(SnapshotTest, RewriteFromSnapshotKeepsContentAndEmptiesJournals) {
    standardFile("pw");
    QVariantMap before;
    {
        auto db = openStandard("pw");
        db->replaceRecord(db->recordWithUID("R1")); // a journal row to be emptied
        db->removeType(db->typeWithUID("00000000000000T2"));
        before = db->databaseContentCopy();
        EXPECT_EQ(db->writeNewDatabase(before), kKVLSuccess);
        EXPECT_EQ(db->categoryWithUID("0000000000000000"), KVLCategory::UnfiledCategory());
    }
    auto db = openStandard("pw");
    const QVariantMap after = db->databaseContentCopy();
    EXPECT_EQ(after.value(keys::kCategories), before.value(keys::kCategories));
    EXPECT_EQ(after.value(keys::kTypes), before.value(keys::kTypes));
    ASSERT_EQ(after.value(keys::kRecords).toList().size(), 3);
    // Custom fields keep their labels and masks; a custom type's time stamp is not stored, and one equal to
    // its type (R3's copy) is dropped when the record is stored.
    const auto withoutCustomStamp = [](QVariantMap item) {
        QVariantMap fields = item.value(keys::kCustomFields).toMap();
        fields.remove(keys::kTimestamp);
        if (!fields.isEmpty())
            item.insert(keys::kCustomFields, fields);
        return item;
    };
    EXPECT_EQ(byDUID(after, 11), byDUID(before, 11));
    EXPECT_EQ(withoutCustomStamp(byDUID(after, 3'000'000'000LL)),
              withoutCustomStamp(byDUID(before, 3'000'000'000LL)));
    QVariantMap r3 = byDUID(before, 13);
    r3.remove(keys::kCustomFields);
    EXPECT_EQ(byDUID(after, 13), r3);
    const QVariantMap custom = byDUID(after, 3'000'000'000LL);
    EXPECT_EQ(custom.value(keys::kAttachment).toMap().value(keys::kAttachmentName), "scan.pdf");
    EXPECT_EQ(custom.value(keys::kViewCounter).toInt(), 5);
    EXPECT_EQ(custom.value(keys::kCustomFields).toMap().value("Field 4").toMap().value(keys::kFieldName),
              "custom 4");
    EXPECT_FALSE(byDUID(after, 11).contains(keys::kAttachment));
    EXPECT_FALSE(byDUID(after, 11).contains(keys::kCustomFields));
    EXPECT_EQ(db->recordWithUID("R1"), nullptr); // every record got a new UID
    for (const auto& [uid, record] : db->records())
        EXPECT_EQ(record->mFlags, 0);
    EXPECT_TRUE(db->readAllEditedRecordsFromDB().empty());
    EXPECT_TRUE(db->readAllDeletedTypesFromDB().empty());
    for (const QVariant& c : after.value(keys::kCategories).toList())
        EXPECT_NE(c.toMap().value(keys::kUID), "0000000000000000");
}

TEST_F(SnapshotTest, FailedRewriteLeavesTheOldContent) {
    standardFile();
    auto db = openStandard();
    const QVariantMap before = db->databaseContentCopy();

    // A category without a UID cannot be stored; a note beyond what a record holds raises inside the refill.
    QVariantMap noUID = before;
    QVariantList categories = noUID.value(keys::kCategories).toList();
    categories.append(QVariantMap{{keys::kName, "No UID"}});
    noUID.insert(keys::kCategories, categories);
    QVariantMap tooLong = before;
    QVariantList records = tooLong.value(keys::kRecords).toList();
    QVariantMap huge = records.first().toMap();
    huge.insert(keys::kNoteColumn, QString(70000, QLatin1Char('x')));
    huge.insert(keys::kRecordUniqueID, 99);
    records.append(huge);
    tooLong.insert(keys::kRecords, records);

    for (const QVariantMap* snapshot : {&noUID, &tooLong}) {
        auto engine = openStandard();
        EXPECT_EQ(engine->writeNewDatabase(*snapshot), kKVLFailure);
        EXPECT_EQ(engine->databaseContentCopy(), before);
        engine.reset();
        EXPECT_EQ(openStandard()->databaseContentCopy(), before);
    }
    FixtureFile f(file());
    EXPECT_EQ(f.column("select count(*) from RECORDSTABLE"), QStringList{"3"});
}

TEST_F(SnapshotTest, DictionaryConversions) {
    standardFile();
    auto db = openStandard();
    struct Case {
        const char* in;
        const char* item; // "Field 10" of the engine's item dictionary
    } toItem[] = {
        {"2010-03-05 10:20:30 +0100", "2010-03-05 10:20:30 +0100"},
        {"2010-3-5 1:02:03 -0500", "2010-03-05 01:02:03 -0500"},
        {"not a date", "not a date"},
        {"2010-02-30 10:20:30 +0100", "2010-02-30 10:20:30 +0100"},
    };
    auto record = db->recordWithUID("R1");
    for (const Case& c : toItem) {
        record->setValue(10, c.in);
        EXPECT_EQ(db->dictionaryFromRecord(*record).value(keys::kField10).toString(), c.item) << c.in;
    }
    struct Back {
        const char* item;
        const char* value;
    } toRecord[] = {
        {"March 05, 2010", "2010-03-05 00:00:00 +0000"},
        {"December 31, 1999", "1999-12-31 00:00:00 +0000"},
        {"Smarch 05, 2010", "Smarch 05, 2010"},
    };
    for (const Back& c : toRecord) {
        auto made = db->createRecordFromDefaultDictionary({{keys::kField10, c.item}});
        EXPECT_EQ(made->value(10), c.value) << c.item;
    }

    const std::uint32_t before = KVLRecord::newDUID();
    auto loose = db->createRecordFromDefaultDictionary({{keys::kCategoryUID, "nope"}, {keys::kField1, "x"}});
    EXPECT_EQ(loose->mCategory, KVLCategory::UnfiledCategory());
    // The clock's second may turn between the calls.
    EXPECT_GE(loose->mDUID, before);
    EXPECT_LE(loose->mDUID, KVLRecord::newDUID());
    EXPECT_EQ(db->createCategoryFromDefaultDictionary({{keys::kUID, "A"}, {keys::kName, "B"}})->mTimeStamp,
              0);

    const QVariantMap type = db->dictionaryFromType(*db->typeWithUID("00000000000000T1"));
    EXPECT_TRUE(type.value("Field 1").toMap().value(keys::kMask).toBool());
    EXPECT_FALSE(type.value("Field 2").toMap().value(keys::kMask).toBool());
    EXPECT_TRUE(type.value("Field 3").toMap().value(keys::kMask).toBool());
    const auto back = db->createTypeFromDefaultDictionary(type);
    EXPECT_TRUE(back->isEqualToType(*db->typeWithUID("00000000000000T1")));
}

TEST_F(SnapshotTest, ViewCountersAndAttachmentDeletions) {
    standardFile();
    auto db = openStandard();
    QVariantMap counters = db->viewCountes();
    EXPECT_EQ(counters.value("3000000000").toInt(), 5);
    counters.insert("11", 42);
    EXPECT_EQ(db->insertViewCountes(&counters), kKVLSuccess);
    EXPECT_EQ(db->insertViewCountes(nullptr), kKVLSuccess);
    EXPECT_EQ(db->viewCountes().value("11").toInt(), 42);

    EXPECT_EQ(db->addToAttachmentToBeDeletedTable({7, "text", 9}), kKVLSuccess);
    EXPECT_EQ(db->addToAttachmentToBeDeletedTable({7}), kKVLSuccess);
    FixtureFile f(file());
    EXPECT_EQ(f.column("select UID || ':' || DUID from DELETEDRECORDSTABLE order by DUID"),
              (QStringList{"0000000000000000:7", "0000000000000002:9"}));
}

TEST_F(SnapshotTest, MaintenanceOperations) {
    standardFile();
    auto db = openStandard();
    EXPECT_EQ(db->migrateTo8(), kKVLSuccess); // stamps present: nothing to do
    const QVariantMap stamps = db->v8extraColoumnsOfAllTables();
    const QVariantMap extras = db->v7extraColoumns();
    EXPECT_EQ(extras.value("3000000000").toMap().value("ATTACHMENTNAME"), "scan.pdf");
    EXPECT_EQ(db->revertToV7OrBack(), kKVLSuccess);
    EXPECT_EQ(db->migrateTo8(), kKVLSuccess);
    EXPECT_EQ(db->migrateTo8(), kKVLFailure); // the columns exist, no stamps yet
    EXPECT_EQ(db->insertv8extraColoumnsOfAllTables(&stamps), kKVLSuccess);
    EXPECT_EQ(db->v8extraColoumnsOfAllTables(), stamps);
    EXPECT_EQ(db->revertRecordTable(), kKVLSuccess);
    EXPECT_EQ(db->migrateTo7(), kKVLSuccess);
    EXPECT_EQ(db->migrateTo7(), kKVLFailure);
    EXPECT_EQ(db->insertv7extraColoumns(&extras), kKVLSuccess);
    EXPECT_EQ(db->v7extraColoumns(), extras);
    EXPECT_EQ(db->setVersionNo(9), kKVLSuccess);
    EXPECT_EQ(db->setPasswordFieldAsNil(), kKVLSuccess);
}

TEST_F(SnapshotTest, PasswordChangeReEnciphersEverything) {
    standardFile("old");
    {
        auto db = openStandard("old");
        const QString fresh = "new";
        EXPECT_EQ(db->encryptUsingPassword(&fresh), kKVLSuccess);
        EXPECT_TRUE(db->readAllEditedRecordsFromDB().empty());
    }
    QVariantMap content;
    {
        auto db = openStandard("new");
        EXPECT_EQ(db->recordWithUID("R1")->value(1), "beta");
        EXPECT_EQ(db->recordWithUID("R1")->mTimeStamp, 300);
        content = db->databaseContentCopy();
        const QString none = "";
        EXPECT_EQ(db->encryptUsingPassword(&none), kKVLSuccess);
        EXPECT_FALSE(db->isPassworEnabled());
        EXPECT_EQ(db->encryptUsingPassword(nullptr), kKVLRefused);
    }
    auto db = openStandard();
    EXPECT_EQ(db->databaseContentCopy(), content);
    FixtureFile f(file());
    EXPECT_EQ(f.column("select cast(VALUE1 as text) from RECORDSTABLE where UID = 'R1'"),
              QStringList{"beta"});
}

// Rows that share a name, and custom types the maps hold only as copies, change key with the rest; an engine
// that was never unlocked cannot read its values and changes nothing.
TEST_F(SnapshotTest, PasswordChangeReEnciphersEveryRowFromItsStoredValue) {
    standardFile("old");
    {
        FixtureFile f(file(), "old");
        f.category("00000000000000C3", "Business");
        f.type("00000000000000T3", "Cards");
    }
    {
        KVLDataBase locked(settings());
        ASSERT_EQ(locked.initDataBase(), kKVLSuccess);
        const QString fresh = "new";
        EXPECT_EQ(locked.encryptUsingPassword(&fresh), kKVLWrongPassword);
        EXPECT_TRUE(locked.validatePassword("old"));
    }
    {
        auto db = openStandard("old");
        const QString fresh = "new";
        EXPECT_EQ(db->encryptUsingPassword(&fresh), kKVLSuccess);
        EXPECT_EQ(db->categoryWithUID("00000000000000C3")->mCategoryName, "Business");
    }
    auto db = openStandard("new");
    for (const char* uid : {"00000000000000C1", "00000000000000C3"})
        EXPECT_EQ(db->categoryWithUID(uid)->mCategoryName, "Business") << uid;
    for (const char* uid : {"00000000000000T2", "00000000000000T3"}) {
        EXPECT_EQ(db->typeWithUID(uid)->mTypeName, "Cards") << uid;
        EXPECT_EQ(db->typeWithUID(uid)->label(4), "Cards label 4") << uid;
    }
    const auto& custom = db->recordWithUID("R2")->mRecordCustomType;
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->mTypeName, "Own");
    EXPECT_EQ(custom->label(3), "custom 3");
    EXPECT_EQ(db->recordWithUID("R2")->mAttachmentName, "scan.pdf");
}

TEST_F(SnapshotTest, ExportToThePreviousFormat) {
    standardFile();
    KVLDataBaseSettings s = settings();
    s.documentsFolder = path("it's \"docs\"");
    QDir().mkpath(s.documentsFolder);
    KVLDataBase db(s);
    ASSERT_EQ(db.initDataBase(), kKVLSuccess);
    const QString exported = db.databaseToSend();
    ASSERT_EQ(exported, QDir(s.documentsFolder).filePath("PreviousVersionDataBase.db"));
    FixtureFile f(exported);
    EXPECT_EQ(f.column("select count(*) from RECORDSTABLE"), QStringList{"3"});
    EXPECT_EQ(f.column("select UID from CUSTOMTYPESTABLE"), QStringList{"CUSTOM1"});
    EXPECT_EQ(f.column("select VERSION from DATABASEINFOTABLE"), QStringList{"9"});
    EXPECT_EQ(db.databaseToSend(), exported); // replaces the earlier export
}

TEST_F(SnapshotTest, BackupAndDelete) {
    standardFile();
    KVLDataBaseSettings s = settings();
    QDir().mkpath(s.cofferFolder);
    EXPECT_EQ(KVLDataBase::backupDatabase(s), 0);
    EXPECT_TRUE(QFileInfo::exists(s.cofferFolder + "/Backup/KevrolinDataBase.db"));
    EXPECT_EQ(KVLDataBase::migrateTo(s, 9), 0);
    EXPECT_EQ(KVLDataBase::deleteDatabase(s), 0);
    EXPECT_EQ(KVLDataBase::deleteDatabase(s), 1);
}

} // namespace

#include "handheld/KVLDataBase.h"

#include "handheld/KVLAttachmentLocator.h"

#include "HandheldFixture.h"

#include <QRegularExpression>

using namespace kv;
using namespace kv::test;

namespace {

// Statements the engine runs, shortened to "BEGIN", "COMMIT", "ROLLBACK" or verb and table.
class StatementLog {
public:
    explicit StatementLog(sqlite3* db) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementLog::trace, this);
    }
    QStringList take() { return std::exchange(mLines, {}); }

private:
    static int trace(unsigned, void* self, void*, void* x) {
        const QString sql = QString::fromUtf8(static_cast<const char*>(x));
        static const QRegularExpression table(QStringLiteral("([A-Z]+TABLE)"));
        QString line = sql.section(QLatin1Char(' '), 0, 0).toUpper();
        if (line == "BEGIN" || line == "COMMIT" || line == "ROLLBACK" || line == "SELECT") {
            if (line == "SELECT")
                return 0;
        } else {
            line += QLatin1Char(' ') + table.match(sql).captured(1);
        }
        static_cast<StatementLog*>(self)->mLines.append(line);
        return 0;
    }
    QStringList mLines;
};

class ChangeTest : public HandheldTest {
protected:
    void open(const QString& password = QString()) {
        standardFile(password);
        db = std::make_unique<KVLDataBase>(settings());
        ASSERT_EQ(db->initDataBase(), kKVLSuccess);
        if (!password.isEmpty())
            ASSERT_EQ(db->decryptUsingPassword(password), kKVLSuccess);
    }
    QStringList rows(const char* sql) {
        FixtureFile f(file());
        return f.column(sql);
    }
    std::unique_ptr<KVLDataBase> db;
};

TEST_F(ChangeTest, EachChangeWritesItsJournalInsideItsTransaction) {
    struct Case {
        const char* what;
        std::function<int(KVLDataBase&)> change;
        QStringList statements;
    } cases[] = {
        {"add category",
         [](KVLDataBase& d) { return d.addCategory(KVLCategory::createCategory()); },
         {"INSERT CATAGORIESTABLE"}},
        {"replace category",
         [](KVLDataBase& d) {
             d.categoryWithUID("00000000000000C1")->mCategoryName = "Work";
             return d.replaceCategory(d.categoryWithUID("00000000000000C1"));
         },
         {"BEGIN", "UPDATE CATAGORIESTABLE", "COMMIT", "BEGIN", "INSERT EDITEDCATAGORIESTABLE", "COMMIT"}},
        {"replace type",
         [](KVLDataBase& d) { return d.replaceType(d.typeWithUID("00000000000000T2")); },
         {"BEGIN", "UPDATE TYPESTABLE", "COMMIT", "BEGIN", "INSERT EDITEDTYPESTABLE", "COMMIT"}},
        {"replace record",
         [](KVLDataBase& d) { return d.replaceRecord(d.recordWithUID("R1")); },
         {"BEGIN", "UPDATE RECORDSTABLE", "COMMIT", "BEGIN", "INSERT EDITEDRECORDSTABLE", "COMMIT"}},
        {"replace customised record by DUID",
         [](KVLDataBase& d) { return d.replaceRecordForMobileDevice(d.recordWithUID("R2")); },
         {"DELETE CUSTOMTYPESTABLE", "BEGIN", "UPDATE RECORDSTABLE", "INSERT CUSTOMTYPESTABLE", "COMMIT",
          "BEGIN", "INSERT EDITEDRECORDSTABLE", "COMMIT"}},
        {"reset record", [](KVLDataBase& d) { return d.resetRecord(d.recordWithUID("R1")); }, {}},
        {"view counter",
         [](KVLDataBase& d) { return d.incrementViewCounter(d.recordWithUID("R1")); },
         {"UPDATE RECORDSTABLE"}},
        {"remove category",
         [](KVLDataBase& d) { return d.removeCategory(d.categoryWithUID("00000000000000C1")); },
         {"BEGIN", "UPDATE RECORDSTABLE", "DELETE CATAGORIESTABLE", "COMMIT", "BEGIN",
          "INSERT DELETEDCATAGORIESTABLE", "COMMIT"}},
        {"remove type",
         [](KVLDataBase& d) { return d.removeType(d.typeWithUID("00000000000000T2")); },
         {"BEGIN", "UPDATE RECORDSTABLE", "DELETE TYPESTABLE", "COMMIT", "BEGIN", "INSERT DELETEDTYPESTABLE",
          "COMMIT"}},
        {"remove customised record",
         [](KVLDataBase& d) { return d.removeRecord(d.recordWithUID("R2")); },
         {"BEGIN", "DELETE RECORDSTABLE", "DELETE CUSTOMTYPESTABLE", "COMMIT", "BEGIN",
          "INSERT DELETEDRECORDSTABLE", "COMMIT"}},
        {"remove record while syncing",
         [](KVLDataBase& d) { return d.removeRecordWhileSync(d.recordWithUID("R1")); },
         {"BEGIN", "DELETE RECORDSTABLE", "COMMIT", "BEGIN", "INSERT DELETEDRECORDSTABLE", "COMMIT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file());
        open();
        StatementLog log(db->connection()->sqliteHandle());
        EXPECT_EQ(c.change(*db), kKVLSuccess);
        EXPECT_EQ(log.take(), c.statements);
        db.reset();
    }
}

TEST_F(ChangeTest, JournalRowsAndMapsAfterChanges) {
    open();
    ASSERT_EQ(db->removeCategory(db->categoryWithUID("00000000000000C1")), kKVLSuccess);
    EXPECT_EQ(db->recordWithUID("R1")->mCategory, KVLCategory::UnfiledCategory());
    EXPECT_EQ(rows("select CATEGORYUID from RECORDSTABLE where UID = 'R1'"), QStringList{"0000000000000000"});
    EXPECT_EQ(db->categoryWithUID("00000000000000C1"), nullptr);
    EXPECT_EQ(db->readAllDeletedCategoriesFromDB(), QStringList{"00000000000000C1"});
    // Removing the same UID again keeps one journal row.
    auto again = KVLCategory::createCategory();
    again->mCategoryUID = "00000000000000C1";
    EXPECT_EQ(db->removeCategory(again), kKVLSuccess);
    EXPECT_EQ(db->readAllDeletedCategoriesFromDB().size(), 1);

    ASSERT_EQ(db->replaceRecord(db->recordWithUID("R1")), kKVLSuccess);
    EXPECT_EQ(db->attachmentModifiedRecordDUIDs(), (std::vector<std::uint32_t>{3'000'000'000u, 11}));
    ASSERT_EQ(db->replaceRecord(db->recordWithUID("R2")), kKVLSuccess);
    EXPECT_EQ(db->attachmentModifiedRecordDUIDs(), (std::vector<std::uint32_t>{3'000'000'000u, 11}));
    EXPECT_EQ(db->readAllEditedRecordsFromDB(), (std::vector<std::uint32_t>{11, 3'000'000'000u}));

    // removeRecordWhileSync journals even a DUID without a row, and leaves a record without attachment alone.
    auto ghost = KVLRecord::createRecord();
    ghost->mDUID = 777;
    EXPECT_EQ(db->removeRecordWhileSync(ghost), kKVLSuccess);
    EXPECT_EQ(ghost->mFlags, 0);
    EXPECT_EQ(db->readAllDeletedRecordsFromDB(), (std::vector<std::uint32_t>{777}));
}

TEST_F(ChangeTest, RefusalsAndDuplicates) {
    open();
    EXPECT_EQ(db->removeCategory(nullptr), kKVLRefused);
    EXPECT_EQ(db->removeCategory(KVLCategory::UnfiledCategory()), kKVLRefused);
    EXPECT_EQ(db->removeType(KVLType::UnfiledType()), kKVLRefused);
    EXPECT_EQ(db->replaceRecord(nullptr), kKVLRefused);
    EXPECT_EQ(db->incrementViewCounter(nullptr), kKVLSuccess);
    EXPECT_EQ(db->deleteCategoriesWithUIDS({"unknown", "0000000000000000", "00000000000000C2"}), kKVLRefused);
    EXPECT_NE(db->categoryWithUID("00000000000000C2"), nullptr);

    // A name another category has: refused, the object reloaded, nothing written.
    auto personal = db->categoryWithUID("00000000000000C2");
    personal->mCategoryName = "Business";
    EXPECT_EQ(db->replaceCategory(personal), kKVLDuplicateName);
    EXPECT_EQ(personal->mCategoryName, "Personal");
    personal->mCategoryName = "business"; // case matters
    EXPECT_EQ(db->replaceCategory(personal), kKVLSuccess);
    EXPECT_EQ(db->replaceCategory(personal), kKVLSuccess); // never its own duplicate
    EXPECT_EQ(db->readAllEditedCategoriesFromDB(), QStringList{"00000000000000C2"});

    // Adding over an existing UID keeps the row, answers 0 and takes the object into the map.
    auto clash = KVLCategory::createCategory();
    clash->mCategoryUID = "00000000000000C2";
    clash->mCategoryName = "Other";
    EXPECT_EQ(db->addCategory(clash), kKVLSuccess);
    EXPECT_EQ(db->categoryWithUID("00000000000000C2"), clash);
    EXPECT_EQ(rows("select count(*) from CATAGORIESTABLE where UID = '00000000000000C2'"), QStringList{"1"});
}

TEST_F(ChangeTest, ReplacementsBeforeUnlockWriteNoJournal) {
    standardFile("pw");
    KVLDataBase locked(settings());
    ASSERT_EQ(locked.initDataBase(), kKVLSuccess);
    auto category = KVLCategory::createCategory();
    category->mCategoryUID = "00000000000000C1";
    category->mCategoryName = "Renamed";
    EXPECT_EQ(locked.replaceCategory(category), kKVLSuccess);
    EXPECT_TRUE(locked.readAllEditedCategoriesFromDB().isEmpty());
}

class Locator : public KVLAttachmentLocator {
public:
    explicit Locator(QString folder) : mFolder(std::move(folder)) {}
    QString completePathToAttachmentsWithRecordUID(const QString& uid) const override {
        return mFolder + "/" + uid + ".kva";
    }
    QString mFolder;
};

TEST_F(ChangeTest, RemovingARecordDeletesItsAttachmentFile) {
    Locator locator(path("files"));
    QDir().mkpath(locator.mFolder);
    KVLDataBaseSettings s = settings();
    s.attachments = &locator;
    standardFile();
    KVLDataBase engine(s);
    ASSERT_EQ(engine.initDataBase(), kKVLSuccess);
    auto record = KVLRecord::createRecord();
    record->mAttachmentName = "a.pdf";
    record->mFlags = 4;
    ASSERT_EQ(engine.addRecord(record), kKVLSuccess);
    const QString attachment = locator.completePathToAttachmentsWithRecordUID(record->mRecordUID);
    QFile(attachment).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFileInfo::exists(attachment));
    EXPECT_EQ(engine.removeRecord(record), kKVLSuccess);
    EXPECT_FALSE(QFileInfo::exists(attachment));
    EXPECT_EQ(record->mFlags, 12);
    EXPECT_EQ(record->mAttachmentName, "");
    EXPECT_EQ(engine.recordWithUID(record->mRecordUID), nullptr);
}

TEST_F(ChangeTest, PhoneListsAndSearch) {
    open();
    auto all = db->recordsForCategory(nullptr, nullptr, "");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->value(1), "Alpha");
    EXPECT_EQ(all[1]->value(1), "beta");
    EXPECT_EQ(db->recordsForCategory(nullptr, nullptr, "NOTE").size(), 3u);
    EXPECT_EQ(db->recordsForCategory(nullptr, db->typeWithUID("00000000000000T1"), "GAM").size(), 1u);
    EXPECT_EQ(db->recordCountForCategory(db->categoryWithUID("00000000000000C1"), nullptr), 1u);
    EXPECT_TRUE(db->categoriesWithFilter(3, "").empty());
    EXPECT_EQ(db->categoriesWithFilter(1, "").size(), 2u);
    EXPECT_EQ(db->categoriesWithFilter(2, "").size(), 1u);
    const auto viewed = db->mostViewedRecords();
    ASSERT_EQ(viewed.size(), 2u);
    EXPECT_EQ(viewed[0]->mRecordUID, "R2");
}

} // namespace

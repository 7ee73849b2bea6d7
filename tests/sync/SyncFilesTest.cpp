/*
 * Checks two steps of a sync: putting finished files in place together, and converting the UIDs of
 * built-in categories and types between phone and BlackBerry form. The replacement test works on
 * small files in a temporary folder, first with an entry that cannot succeed and then with entries
 * that can. The UID tests convert a snapshot built by hand in one direction, and in the other a
 * record file opened through the service, whose bytes are taken before and compared afterwards.
 */
#include "sync/KevrolinDataBaseWrapper_DatabaseSync.h"
#include "sync/SyncFileReplacement.h"

#include "platform/DictionaryKeys.h"

#include "SyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Returns a marker instead of empty bytes when the file cannot be opened, so a failed comparison
// tells an absent file from an empty one.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns void because ASSERT_TRUE needs that; a failed open ends this helper but not the test
// that called it. The file is closed on return, so a following read sees the bytes.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Entries go in place together: when one cannot, those before it are put back.
TEST(SyncReplacement, AllOrNothing) {
    QTemporaryDir dir;
    write(dir.filePath("a"), "old a");
    write(dir.filePath("a.new"), "new a");
    QDir().mkpath(dir.filePath("Files.new"));
    write(dir.filePath("Files.new/1.kva"), "attachment");
    write(dir.filePath("b"), "old b");
    {
        // The scope ends this replacement before the second one works on the same paths.
        SyncReplacement failing;
        // The good entry comes first on purpose: when the second one fails, "a" may already be
        // exchanged and has to be put back.
        failing.add(dir.filePath("a.new"), dir.filePath("a"));
        failing.add(dir.filePath("b.new"), dir.filePath("b")); // never built
        QString error;
        EXPECT_NE(failing.commit(&error), 0);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(read(dir.filePath("a")), "old a");
        EXPECT_EQ(read(dir.filePath("a.new")), "new a");
        EXPECT_EQ(read(dir.filePath("b")), "old b");
    }
    SyncReplacement replacement;
    replacement.add(dir.filePath("a.new"), dir.filePath("a"));
    replacement.add(dir.filePath("Files.new"), dir.filePath("Files")); // a folder not there before
    EXPECT_EQ(replacement.commit(), 0);
    EXPECT_EQ(read(dir.filePath("a")), "new a");
    // A commit exchanges the two names instead of deleting the old file, so the former content of
    // "a" is now under "a.new".
    EXPECT_EQ(read(dir.filePath("a.new")), "old a");
    EXPECT_EQ(read(dir.filePath("Files/1.kva")), "attachment");
}

// BlackBerry forms of the built-in UIDs become phone forms once, though some phone forms equal other rows'
// BlackBerry forms.
TEST(BuiltInUIDs, BlackBerryToPhoneConvertsEachEntryOnce) {
    // Makes one row of a snapshot list; rows are shared maps.
    const auto holder = [](const char* uid, const char* name) {
        return std::make_shared<QVariantMap>(QVariantMap{{"UID", uid}, {"Name", name}});
    };
    SyncSnapshot snapshot;
    snapshot.categories = SyncItemList{holder("0000000000000051", "Work"), holder("00000000000000C7", "Mine")};
    snapshot.types = SyncItemList{holder("0000000000000010", "Ids"), holder("0000000000000016", "Cars")};
    snapshot.records = SyncItemList{std::make_shared<QVariantMap>(
        QVariantMap{{"CategoryUID", "0000000000000052"}, {"TypeUID", "0000000000000018"}, {"Type", "x"}})};
    // Ids goes from 10 to 0A while Cars goes from 16 to 10. That 10 is also the BlackBerry form of
    // Ids, so a second look at the Cars row would wrongly take it on to 0A.
    DatabaseSync::convertCategoriesAndTypeUIDFromBBtoIphone(snapshot);
    EXPECT_EQ((*snapshot.categories)[0]->value("UID").toString(), "0000000000000033");
    EXPECT_EQ((*snapshot.categories)[0]->value("Name").toString(), "Work");
    // C7 has no phone counterpart and stays as it is.
    EXPECT_EQ((*snapshot.categories)[1]->value("UID").toString(), "00000000000000C7");
    EXPECT_EQ((*snapshot.types)[0]->value("UID").toString(), "000000000000000A");
    // A converted type also gets the built-in name, whereas the converted category above kept its
    // own name "Work".
    EXPECT_EQ((*snapshot.types)[0]->value("Name").toString(), "Identification");
    EXPECT_EQ((*snapshot.types)[1]->value("UID").toString(), "0000000000000010");
    EXPECT_EQ((*snapshot.types)[1]->value("Name").toString(), "Vehicle Info");
    EXPECT_EQ((*snapshot.records)[0]->value("CategoryUID").toString(), "0000000000000034");
    EXPECT_EQ((*snapshot.records)[0]->value("TypeUID").toString(), "0000000000000012");
    // The record's type text follows its new TypeUID, 18 to 12, and replaces the "x" it came with.
    EXPECT_EQ((*snapshot.records)[0]->value("Type").toString(), "Web Logins");
}

// The service's lists in BlackBerry form: categories by name or UID, types by UID, each entry once; the
// record file keeps the phone form.
TEST(BuiltInUIDs, PhoneToBlackBerryOverTheServiceLists) {
    kvsynctest::usePrivateHome();
    QTemporaryDir dir;
    const QString path = dir.filePath("Records.kvd");
    kvsynctest::createRecordFile(path);
    {
        auto service = kvsynctest::openService(path);
        ASSERT_NE(service->createNewCategory("Business", "00000000000000C1"), nullptr); // found by name
        ASSERT_NE(service->createNewCategory("Personal", "0000000000000034"), nullptr);
        // The same chain the other way: 0A must become 10 and stop there, although 10 is the phone
        // form of Vehicle Info and would itself become 16.
        for (const auto& [uid, name] : {std::pair{"000000000000000A", "Identification"},
                                        std::pair{"0000000000000010", "Vehicle Info"}})
            ASSERT_NE(service->createNewTypeFromDict({{"UID", uid}, {"Name", name}}, true), nullptr);
        ASSERT_EQ(service->saveToDataBase(), 0);
        service->reloadData();
        QVariantMap car = kvsynctest::item("car", "2020-01-01 10:00:00 +0000");
        car.insert("TypeUID", "0000000000000010");
        car.insert("CategoryUID", "0000000000000034");
        car.insert("Type", "Vehicle Info");
        car.insert("Category", "Personal");
        // This item sets no category, so it keeps the unfiled one from item(), which the
        // conversion leaves alone.
        QVariantMap id = kvsynctest::item("id", "2020-01-01 10:00:00 +0000");
        id.insert("TypeUID", "000000000000000A");
        id.insert("Type", "Identification");
        ASSERT_EQ(service->addNewItem(car), 0);
        ASSERT_EQ(service->addNewItem(id), 0);
    }
    // Read after the first service has gone, so nothing it does while closing can disturb the
    // comparison at the end.
    const QByteArray before = read(path);
    auto service = kvsynctest::openService(path);
    const SyncSnapshot bb = DatabaseSync::convertCategoriesAndTypeUID(*service);
    QStringList categories, types;
    for (const SyncItem& c : *bb.categories)
        categories << c->value("UID").toString();
    for (const SyncItem& t : *bb.types)
        types << t->value("UID").toString();
    // The whole lists are compared, so a row too many fails as well as a wrong UID. C1 became 51
    // because of its name "Business".
    EXPECT_EQ(categories, (QStringList{"0000000000000051", "0000000000000052"}));
    EXPECT_EQ(types, (QStringList{"0000000000000010", "0000000000000016"}));
    // Keyed by title, so the checks do not depend on the order of the records.
    QMap<QString, QString> typeOf, categoryOf;
    for (const SyncItem& r : *bb.records) {
        typeOf[r->value("Field 1").toString()] = r->value("TypeUID").toString();
        categoryOf[r->value("Field 1").toString()] = r->value("CategoryUID").toString();
    }
    EXPECT_EQ(typeOf["car"], "0000000000000016");
    EXPECT_EQ(typeOf["id"], "0000000000000010");
    EXPECT_EQ(categoryOf["car"], "0000000000000052");
    EXPECT_EQ(categoryOf["id"], "0000000000000000");
    // The service's own list still has Vehicle Info as 10 and not 16, so the conversion did not
    // write through to it.
    EXPECT_EQ(service->mTypes().at(1).toMap().value("UID").toString(), "0000000000000010");
    // Closed before the last read, so a write on closing would be noticed too.
    service.reset();
    EXPECT_EQ(read(path), before);
}

} // namespace

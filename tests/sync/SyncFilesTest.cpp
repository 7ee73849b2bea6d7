#include "sync/KevrolinDataBaseWrapper_DatabaseSync.h"
#include "sync/SyncFileReplacement.h"

#include "platform/DictionaryKeys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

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
        SyncReplacement failing;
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
    EXPECT_EQ(read(dir.filePath("a.new")), "old a");
    EXPECT_EQ(read(dir.filePath("Files/1.kva")), "attachment");
}

// BlackBerry forms of the built-in UIDs become phone forms once, though some phone forms equal other rows'
// BlackBerry forms.
TEST(BuiltInUIDs, BlackBerryToPhoneConvertsEachEntryOnce) {
    const auto holder = [](const char* uid, const char* name) {
        return std::make_shared<QVariantMap>(QVariantMap{{"UID", uid}, {"Name", name}});
    };
    SyncSnapshot snapshot;
    snapshot.categories = SyncItemList{holder("0000000000000051", "Work"), holder("00000000000000C7", "Mine")};
    snapshot.types = SyncItemList{holder("0000000000000010", "Ids"), holder("0000000000000016", "Cars")};
    snapshot.records = SyncItemList{std::make_shared<QVariantMap>(
        QVariantMap{{"CategoryUID", "0000000000000052"}, {"TypeUID", "0000000000000018"}, {"Type", "x"}})};
    DatabaseSync::convertCategoriesAndTypeUIDFromBBtoIphone(snapshot);
    EXPECT_EQ((*snapshot.categories)[0]->value("UID").toString(), "0000000000000033");
    EXPECT_EQ((*snapshot.categories)[0]->value("Name").toString(), "Work");
    EXPECT_EQ((*snapshot.categories)[1]->value("UID").toString(), "00000000000000C7");
    EXPECT_EQ((*snapshot.types)[0]->value("UID").toString(), "000000000000000A");
    EXPECT_EQ((*snapshot.types)[0]->value("Name").toString(), "Identification");
    EXPECT_EQ((*snapshot.types)[1]->value("UID").toString(), "0000000000000010");
    EXPECT_EQ((*snapshot.types)[1]->value("Name").toString(), "Vehicle Info");
    EXPECT_EQ((*snapshot.records)[0]->value("CategoryUID").toString(), "0000000000000034");
    EXPECT_EQ((*snapshot.records)[0]->value("TypeUID").toString(), "0000000000000012");
    EXPECT_EQ((*snapshot.records)[0]->value("Type").toString(), "Web Logins");
}

} // namespace

#include "service/SmartLists.h"

#include "platform/DictionaryKeys.h"

#include <gtest/gtest.h>

namespace keys = kv::keys;
using kv::SmartLists;

namespace {

class FakeStore : public kv::SmartListStore {
public:
    int recentlyViewedRecordes(QVariantMap& stored) override { return get(viewed, stored); }
    int recentlyModifiedRecordes(QVariantMap& stored) override { return get(modified, stored); }
    int setrecentlyViewedRecordes(const QVariantMap& r) override { return set(viewed, r); }
    int setrecentlyModifiedRecordes(const QVariantMap& r) override { return set(modified, r); }

    QVariantMap viewed, modified;
    bool knownUser = true;
    int writes = 0;

private:
    int get(const QVariantMap& from, QVariantMap& out) {
        if (!knownUser)
            return 2;
        out = from;
        return 0;
    }
    int set(QVariantMap& to, const QVariantMap& r) {
        if (!knownUser)
            return 2;
        to = r;
        ++writes;
        return 0;
    }
};

class SmartListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 20; ++i)
            items.append(QVariantMap{{QString(keys::kRecordUniqueID), 1000 + i},
                                     {QString(keys::kRecordViewedCounter), 0}});
    }
    void setCount(int index, int count) {
        QVariantMap m = items[index].toMap();
        m[QString(keys::kRecordViewedCounter)] = count;
        items[index] = m;
    }

    QVariantList items;
    FakeStore store;
    QDateTime now{QDate(2024, 3, 10), QTime(12, 0), Qt::UTC};
    SmartLists lists{items, store, [this] { return now; }};
};

TEST_F(SmartListsTest, RecentEntriesExpireAfterSevenDaysAndAMinute) {
    store.viewed = {{"1", now.addDays(-7).addSecs(-30)},
                    {"2", now.addDays(-7).addSecs(-120)},
                    {"3", "2024-03-09 10:00:00 +0100"}, // text form is read too
                    {"4", "garbage"}};
    QStringList ids = lists.recentlyViewedTypes();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"1", "3"}));
    // Dropped entries leave the store at the next store.
    lists.addRecentlyViewedRecord("5");
    EXPECT_EQ(store.viewed.keys(), (QStringList{"1", "3", "5"}));
    EXPECT_EQ(store.viewed.value("5").toDateTime(), now);
}

TEST_F(SmartListsTest, AtMostTenRecentOldestLeavesFirst) {
    EXPECT_TRUE(lists.recentlyModifiedTypes().isEmpty());
    for (int i = 0; i < 10; ++i) {
        now = now.addSecs(1);
        lists.addRecentlyModifiedRecord(QString::number(i));
    }
    now = now.addSecs(1);
    lists.addRecentlyModifiedRecord("3"); // renews its date only
    EXPECT_EQ(lists.recentlyModifiedTypes().size(), 10);
    now = now.addSecs(1);
    lists.addRecentlyModifiedRecord("new");
    QStringList ids = lists.recentlyModifiedTypes();
    EXPECT_EQ(ids.size(), 10);
    EXPECT_FALSE(ids.contains("0"));
    EXPECT_TRUE(ids.contains("3"));
    EXPECT_EQ(store.modified.size(), 10);
    EXPECT_TRUE(store.viewed.isEmpty()); // the viewed list was never loaded, so never written
}

TEST_F(SmartListsTest, MostViewedKeepsTheTenHighestCounts) {
    for (int i = 0; i < 10; ++i)
        setCount(i, i < 3 ? 3 : 5);
    setCount(10, 2);
    lists.rebuildMostViewed();
    EXPECT_EQ(lists.mostViewedRecords().size(), 10);
    lists.addMostViewedRecord(10, false); // 2 < 3: stays out
    EXPECT_FALSE(lists.mostViewedRecords().contains(10));
    lists.addMostViewedRecord(10, true); // reaches 3: replaces the first item with 3
    EXPECT_EQ(lists.getViewCountofRecord(10), 3);
    EXPECT_FALSE(lists.mostViewedRecords().contains(0));
    EXPECT_EQ(lists.mostViewedRecords().last(), 10);
    EXPECT_EQ(lists.mostViewedRecordsUIDs().last(), "1010");
    lists.addMostViewedRecord(-1, true); // ignored
    lists.addMostViewedRecord(99, true); // no such item
    EXPECT_EQ(lists.mostViewedRecords().size(), 10);
}

TEST_F(SmartListsTest, RemovingAnItemShiftsLaterIndexes) {
    for (int i : {1, 2, 5})
        setCount(i, 1);
    lists.rebuildMostViewed();
    lists.recentlyViewedTypes();
    lists.addRecentlyViewedRecord("1002");
    lists.addRecentlyViewedRecord("1005");
    lists.removeRecordFromSmartTypes(2);
    EXPECT_EQ(lists.mostViewedRecords(), (QList<int>{1, 4}));
    EXPECT_EQ(store.viewed.keys(), QStringList{"1005"});
    lists.clear();
    EXPECT_TRUE(lists.mostViewedRecords().isEmpty());
}

TEST_F(SmartListsTest, ViewCounterFromTheRecord) {
    int calls = 0;
    SmartLists withRecord(
        items, store, [this] { return now; },
        [&](int index) -> std::optional<quint16> {
            ++calls;
            if (index == 7)
                return std::nullopt; // no record behind it
            return quint16(40000);
        });
    withRecord.incrementViewCountofRecord(3);
    EXPECT_EQ(withRecord.getViewCountofRecord(3), 40000);
    EXPECT_EQ(items[3].toMap().value(keys::kRecordViewedCounter).toUInt(), 40000u);
    withRecord.incrementViewCountofRecord(7);
    EXPECT_EQ(withRecord.getViewCountofRecord(7), 0);
    EXPECT_EQ(calls, 2);

    setCount(4, 65535); // the item-only counter wraps like the stored one
    lists.incrementViewCountofRecord(4);
    EXPECT_EQ(lists.getViewCountofRecord(4), 0);
}

TEST_F(SmartListsTest, UnknownUserStoresNothing) {
    store.knownUser = false;
    EXPECT_TRUE(lists.recentlyViewedTypes().isEmpty());
    lists.addRecentlyViewedRecord("1");
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(lists.saveSmartTypes(), 0); // nothing loaded, nothing to store
    store.knownUser = true;
    lists.recentlyViewedTypes();
    store.knownUser = false;
    EXPECT_EQ(lists.saveSmartTypes(), 2);
}

} // namespace

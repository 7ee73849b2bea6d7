// The duplicate finder's decisions, without a window: which records are equal,
// and which of a group go. The grouping is checked against comparing every
// record with every later one, which is the result it must give.
#include "app/exchange/DuplicateFinder.h"
#include "platform/DictionaryKeys.h"

#include <gtest/gtest.h>

#include <random>

using namespace kv;

namespace {

// Checks which records the duplicate finder treats as equal and which members of a group it
// reports for removal. record() builds near-identical maps whose differences each case supplies,
// and itemsAreEqual() is tested on those pairs directly. find() runs deDupeIndexes() over a whole
// list in list order, while pairwise() works out the same answer by brute force on top of
// itemsAreEqual(). The last test feeds both the same 600 generated records and requires identical
// results, so the grouping is held to the equality rule proved by the first test.
QVariantMap record(const QString& title, const QVariantMap& extra = {}) {
    QVariantMap item{{QString(keys::kIconID), 3},
                     {QString(keys::kTypeUID), "0000000000000012"},
                     {QString(keys::kCategoryUID), "0000000000000001"},
                     {QString(keys::kField1), title},
                     {keys::fieldKey(2), "ann"},
                     {keys::fieldKey(10), "2024-03-01 12:00:00 +0000"},
                     {QString(keys::kRecordUniqueID), 17u}};
    // QVariantMap::insert replaces the value of a key already present, so an entry in extra
    // overrides the default above. A case can therefore change one field, such as the date in
    // field 10, and leave the rest equal.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        item.insert(it.key(), it.value());
    return item;
}

const QVariantMap kAttachment{{"AttacmentName", "scan.pdf"}, {"Passkey", "k1"}, {"AttachmentFileSize", "16 bytes"}};
const QVariantMap kLabels{{"Field 1", QVariantMap{{"Field_Name", "Site"}, {"Mask", 0}}}};

// What comparing every record with every later one gives (the first of each group stays).
DuplicateFinder::Result pairwise(const QList<QVariantMap>& items) {
    DuplicateFinder::Result result;
    // One flag per record, set once an earlier record has claimed it. A flagged record neither
    // starts a group of its own nor is reported twice.
    QList<bool> gone(items.size(), false);
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (gone[i])
            continue;
        for (qsizetype j = i + 1; j < items.size(); ++j)
            if (!gone[j] && DuplicateFinder::itemsAreEqual(items[i], items[j])) {
                gone[j] = true;
                result.indexes.append(int(j));
                result.names.append(items[j].value(keys::kField1).toString());
            }
    }
    // Indexes are found group by group, so they come out of order: with groups 0,2,4 and 1,5 the
    // loop appends 2, 4, 5, but with 0,3 and 1,2 it appends 3, 2. Both lists are sorted on their
    // own, so names[i] need not belong to indexes[i].
    std::sort(result.indexes.begin(), result.indexes.end());
    std::sort(result.names.begin(), result.names.end());
    return result;
}

DuplicateFinder::Result find(const QList<QVariantMap>& items) {
    QList<int> order;
    // The order list is the identity, 0 to size - 1, so the record with the lowest list index
    // stays, as in pairwise().
    for (int i = 0; i < items.size(); ++i)
        order.append(i);
    return DuplicateFinder::deDupeIndexes(order, [&](int i) { return items.at(i); });
}

} // namespace

TEST(DuplicateFinder, WhichRecordsAreEqual) {
    const struct {
        const char* what;
        QVariantMap a, b;
        bool equal;
    } cases[] = {
        {"only the modification date differs", record("x"), record("x", {{keys::fieldKey(10), "2025-01-01 00:00:00 +0000"}}), true},
        {"IDs, names, counter and flags are not compared", record("x"),
         record("x", {{QString(keys::kRecordUniqueID), 99u}, {QString(keys::kType), "Other"},
                      {QString(keys::kRecordViewedCounter), 4}, {QString(keys::kPalmUID), 5}}), true},
        {"case of a field", record("x"), record("X"), false},
        {"a field absent or empty", record("x"), record("x", {{keys::fieldKey(3), ""}}), false},
        {"notes", record("x", {{QString(keys::kNoteColumn), "a"}}), record("x", {{QString(keys::kNoteColumn), "b"}}), false},
        {"field 9", record("x", {{keys::fieldKey(9), "a"}}), record("x", {{keys::fieldKey(9), "b"}}), false},
        {"icon", record("x"), record("x", {{QString(keys::kIconID), 4}}), false},
        {"category", record("x"), record("x", {{QString(keys::kCategoryUID), "0000000000000002"}}), false},
        {"attachment on one side", record("x", {{QString(keys::kAttachment), kAttachment}}), record("x"), false},
        {"attachment on the other side", record("x"), record("x", {{QString(keys::kAttachment), kAttachment}}), false},
        {"the same attachment", record("x", {{QString(keys::kAttachment), kAttachment}}),
         record("x", {{QString(keys::kAttachment), kAttachment}}), true},
        {"own labels on one side", record("x", {{QString(keys::kCustomFields), kLabels}}), record("x"), false},
        {"the same own labels", record("x", {{QString(keys::kCustomFields), kLabels}}),
         record("x", {{QString(keys::kCustomFields), kLabels}}), true},
    };
    for (const auto& c : cases) {
        // Equality has to be symmetric. The swapped call catches a comparison that walks the keys
        // of one side and misses a key found just on the other, such as an attachment.
        EXPECT_EQ(DuplicateFinder::itemsAreEqual(c.a, c.b), c.equal) << c.what;
        EXPECT_EQ(DuplicateFinder::itemsAreEqual(c.b, c.a), c.equal) << c.what << " (swapped)";
    }
}

TEST(DuplicateFinder, FirstOfEachGroupStaysAndTitlesAreSorted) {
    // Three equal "zulu" (dates differ), two equal "alpha", one "alpha" with an attachment.
    const QList<QVariantMap> items{
        record("zulu"),
        record("alpha"),
        record("zulu", {{keys::fieldKey(10), "2025-01-01 00:00:00 +0000"}}),
        record("alpha", {{QString(keys::kAttachment), kAttachment}}),
        record("zulu"),
        record("alpha"),
    };
    const DuplicateFinder::Result result = find(items);
    // Records 0, 2 and 4 form the zulu group and 1 and 5 the alpha group, so 2, 4 and 5 go. Record
    // 3 differs from the other alphas by its attachment and stays.
    EXPECT_EQ(result.indexes, (QList<int>{2, 4, 5}));
    EXPECT_EQ(result.names, (QStringList{"alpha", "zulu", "zulu"}));

    // The service's order decides which one stays, not the list index.
    const DuplicateFinder::Result reversed =
        DuplicateFinder::deDupeIndexes({4, 3, 2, 1, 0}, [&](int i) { return items.at(i); });
    // Walking 4, 3, 2, 1, 0 meets zulu first at 4, so 2 and 0 go and are reported in ascending
    // order. Record 5 is not in the order given, which leaves alpha 1 without a partner.
    EXPECT_EQ(reversed.indexes, (QList<int>{0, 2}));

    EXPECT_TRUE(find({record("a"), record("b")}).indexes.isEmpty());
    EXPECT_TRUE(find({}).indexes.isEmpty());
}

TEST(DuplicateFinder, AgreesWithComparingEveryPair) {
    // Few distinct values, so that many records collide, in a fixed pseudo-random mix.
    std::mt19937 random(7);
    // The raw generator output is reduced by modulo because the standard fixes the mt19937
    // sequence for a seed, whereas the library distributions may differ between implementations.
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    QList<QVariantMap> items;
    for (int i = 0; i < 600; ++i) {
        QVariantMap item = record(QStringLiteral("t%1").arg(pick(4)));
        if (pick(2))
            item.insert(keys::fieldKey(3), QStringLiteral("v%1").arg(pick(3)));
        if (pick(3) == 0)
            item.insert(QString(keys::kAttachment), kAttachment);
        if (pick(4) == 0)
            item.insert(QString(keys::kCustomFields), kLabels);
        item.insert(QString(keys::kIconID), pick(2));
        // The date is different in every record, so any match shows that field 10 was ignored.
        item.insert(keys::fieldKey(10), QStringLiteral("date %1").arg(i));
        items.append(item);
    }
    const DuplicateFinder::Result expected = pairwise(items);
    const DuplicateFinder::Result actual = find(items);
    // Guards against a mix with too few collisions. There are at most 4 titles * 4 states of field
    // 3 * 2 attachment states * 2 label states * 2 icons = 128 distinct records, so at least 600 -
    // 128 = 472 must be duplicates.
    EXPECT_GT(expected.indexes.size(), 400);
    EXPECT_EQ(actual.indexes, expected.indexes);
    EXPECT_EQ(actual.names, expected.names);
}

#include "service/RecordSearch.h"
#include "service/FilterAdditions.h"

#include "platform/DictionaryKeys.h"

#include <gtest/gtest.h>

namespace keys = kv::keys;
using kv::MVIndexSet;
using kv::RecordSearch;

namespace {

const QString kUnfiled = QStringLiteral("0000000000000000");
const QString kWeb = QStringLiteral("0000000000000012");
const QString kCars = QStringLiteral("00010002AABBCCDD");
const QString kHome = QStringLiteral("00010003AABBCCDD");

QVariantMap entry(const QString& uid, const QString& name) {
    return {{QString(keys::kUID), uid}, {QString(keys::kName), name}};
}

struct Row {
    QString field1;
    QString type;
    QString category;
    int icon;
    QString field10;
    QString notes;
    QString attachment; // empty: none
    quint32 uniqueID;
};

QVariantMap item(const Row& r) {
    QVariantMap m;
    m.insert(QString(keys::kField1), r.field1);
    for (int n = 2; n <= 9; ++n)
        m.insert(keys::fieldKey(n), QStringLiteral("f%1 of %2").arg(n).arg(r.field1));
    m.insert(QString(keys::kField10), r.field10);
    m.insert(QString(keys::kNoteColumn), r.notes);
    m.insert(QString(keys::kTypeUID), r.type);
    m.insert(QString(keys::kCategoryUID), r.category);
    m.insert(QString(keys::kIconID), r.icon);
    m.insert(QString(keys::kRecordUniqueID), r.uniqueID);
    m.insert(QString(keys::kTimestamp), 1.5e9);
    if (!r.attachment.isEmpty())
        m.insert(QString(keys::kAttachment), QVariantMap{{QString(keys::kAttachmentName), r.attachment}});
    return m;
}

class RecordSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        types = {entry(kWeb, "Web Logins"), entry(kCars, "cars"), entry(kUnfiled, "Unfiled")};
        categories = {entry(kHome, "Home"), entry(kUnfiled, "Unfiled")};
        const Row rows[] = {
            {"Blue Car Insurance", kCars, kHome, 24, "2012-05-09 15:07:45 +0200", "policy", "", 10},
            {"Blue", kCars, kUnfiled, 100, "2012-05-09 15:07:45 +0200", "mentions a car", "scan.pdf", 11},
            {"alpha", kWeb, kHome, 3, "not a date", "", "B.txt", 12},
            {"Zulu", kWeb, kUnfiled, 24, "2011-01-01 00:00:00 +0000", "Line one\nline two", "a.png", 13},
            {"mike", QStringLiteral("FFFF000000000001"), kHome, 7, "2013-02-03 04:05:06 -0500", "", "", 14},
        };
        for (const Row& r : rows)
            items.append(item(r));
    }

    std::vector<std::uint32_t> search(const QString& cat, const QString& type, const QString& text) {
        MVIndexSet out;
        EXPECT_EQ(searcher.itemsOfCategory(cat, type, text, out), 0);
        return out.indeces();
    }

    std::vector<std::uint32_t> sorted(int column, bool ascending) {
        MVIndexSet out;
        EXPECT_EQ(searcher.itemsOfCategory(QString(), QString(), QString(), column, ascending, out), 0);
        return out.indeces();
    }

    QVariantList items, types, categories;
    QDateTime now = QDateTime(QDate(2012, 6, 1), QTime(0, 0), Qt::UTC);
    RecordSearch searcher{items, types, categories, [this] { return now; }};
};

using V = std::vector<std::uint32_t>;

TEST_F(RecordSearchTest, WordRuleAndFilters) {
    struct Case {
        const char* text;
        V expected;
    } cases[] = {
        {"", {0, 1, 2, 3, 4}},
        {"  ", {0, 1, 2, 3, 4}},
        {"blue car", {0}},      // both words in one value only
        {"  CAR   blue ", {0}}, // any order, case ignored
        {"car", {0, 1}},        // "mentions a car" in the notes
        {"0000", {1, 2, 3, 4}}, // UID texts are searched: Unfiled, Web Logins, FFFF0000..
        {"aabbccdd", {0, 1, 2, 4}},
        {"web", {}}, // the type's name is not in these items
        {"line two", {3}},
        {"scan.pdf", {}}, // the attachment dictionary is passed over
    };
    for (const Case& c : cases)
        EXPECT_EQ(search(QString(), QString(), QString::fromUtf8(c.text)), c.expected) << c.text;

    EXPECT_EQ(search(kHome, QString(), ""), (V{0, 2, 4}));
    EXPECT_EQ(search(kHome, kWeb, ""), (V{2}));
    EXPECT_EQ(search(QString(), kCars, "blue"), (V{0, 1}));
    EXPECT_EQ(search(QStringLiteral(""), QString(), ""), V{}); // "" is a UID no item has, not "any"

    MVIndexSet out;
    EXPECT_EQ(searcher.itemsOfCategoryInUIDs(QString(), "", {"13", "10", "99"}, out), 0);
    EXPECT_EQ(out.indeces(), (V{0, 3}));
    EXPECT_EQ(searcher.itemsOfType(QString(), out), 3);
    EXPECT_EQ(out.count(), 0);
    EXPECT_EQ(searcher.itemsOfType(kWeb, out), 0);
    EXPECT_EQ(out.indeces(), (V{2, 3}));
}

TEST_F(RecordSearchTest, ContainsStringOnAnyDictionary) {
    const QVariantMap login{{"Description ", "My Bank"}, {"URL", "https://bank.example"}, {"n", 5}};
    EXPECT_TRUE(kv::containsString(login, "bank my"));
    EXPECT_FALSE(kv::containsString(login, "bank 5"));
    EXPECT_TRUE(kv::containsString(login, QString()));
    EXPECT_EQ(kv::componentsSeparatedByCharactersInSetNoNull(" a\t bb  c "), (QStringList{"a", "bb", "c"}));
}

TEST_F(RecordSearchTest, EveryColumnBothWays) {
    // Ascending order per column; descending must be its exact reverse.
    struct Case {
        int column;
        V ascending;
    } cases[] = {
        {0, {1, 0, 3, 2, 4}},  // "100" < "24" == "24" (tie: blue car.., zulu) < "3" < "7"
        {1, {1, 0, 4, 2, 3}},  // cars x2, Unfiled (unknown UID), web logins x2
        {2, {2, 0, 4, 1, 3}},  // home: alpha, blue car.., mike; unfiled: blue, zulu
        {3, {2, 1, 0, 4, 3}},  // field 1
        {4, {2, 1, 0, 4, 3}},  // "f2 of alpha" ...
        {11, {2, 1, 0, 4, 3}}, // field 9
        {12,
         {3, 1, 0, 2, 4}}, // 2011; two equal dates (blue < blue car..); "not a date" = now (2012-06); 2013
        {13, {2, 4, 3, 1, 0}}, // "", "" (alpha < mike), "line one..", "mentions..", "policy"
        {14, {0, 4, 3, 2, 1}}, // none, none (blue car.. < mike), a.png, b.txt, scan.pdf
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(c.column, true), c.ascending) << "column " << c.column;
        V descending(c.ascending.rbegin(), c.ascending.rend());
        EXPECT_EQ(sorted(c.column, false), descending) << "column " << c.column;
    }
}

TEST_F(RecordSearchTest, SortKeepsTheSearch) {
    MVIndexSet out;
    searcher.itemsOfCategory(kHome, QString(), "a", kv::kField10ColumnIdentifier, true, out);
    // blue car insurance (2012-05), alpha (now), mike (2013): all contain "a"
    EXPECT_EQ(out.indeces(), (V{0, 2, 4}));
    // The tie-break is case-blind and reversed with the order.
    items[1] = item({"BLUE CAR", kCars, kUnfiled, 100, "2012-05-09 13:07:45 +0000", "", "", 11});
    items[0] = item({"blue car", kCars, kHome, 24, "2012-05-09 15:07:45 +0200", "", "", 10});
    searcher.itemsOfCategory(QString(), kCars, "", kv::kField10ColumnIdentifier, true, out);
    const V ascending = out.indeces();
    searcher.itemsOfCategory(QString(), kCars, "", kv::kField10ColumnIdentifier, false, out);
    EXPECT_EQ(out.indeces(), V(ascending.rbegin(), ascending.rend()));
}

} // namespace

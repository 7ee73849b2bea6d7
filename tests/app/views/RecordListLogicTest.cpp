/*
 * Checks how RecordListLogic turns the fixture's lists into rows, popup titles, cell texts and
 * templates for new records. A test sets a filter, search, sort or mode and then reads the result
 * back; rowCount() is called before the cached row order is used. Rows and indexes are different
 * numbers: a row is a place in the sorted view, an index a place in lists.items. The tests share
 * six records, so a change to that data moves many expected orders and counts.
 */
#include "app/views/RecordListLogic.h"
#include "app/Fixture.h"
#include "app/views/ServiceListSource.h"

#include <gtest/gtest.h>

using namespace kv;
using kvtest::kBank;
using kvtest::kBanking;
using kvtest::kCard;
using kvtest::kWeb;

namespace {

// Members are built in the order they are declared: source takes lists and logic takes source, so
// this order must stay. SetUp() enables the lists and then fills both popups.
struct LogicTest : ::testing::Test {
    kvtest::Lists lists;
    ServiceListSource source{lists.items, lists.types, lists.categories};
    RecordListLogic logic{source};
    void SetUp() override {
        logic.setListsEnabled(true);
        logic.initCategoryUIControl();
        logic.initTypesUIControl();
    }
    QStringList field1s() {
        // The count is dropped; the call is there so that the cached indexes reflect the filters
        // and sort set just before.
        logic.rowCount();
        QStringList out;
        for (int i : logic.cachedIndexes())
            out << lists.items.at(i).toMap().value("Field 1").toString();
        return out;
    }
    int categoryEntry(const QString& uid) {
        for (int i = 0; i < logic.categoryEntries().size(); ++i)
            if (logic.categoryEntries().at(i).uid == uid)
                return i;
        return -1;
    }
    int typeEntry(const QString& uid) {
        for (int i = 0; i < logic.typeEntries().size(); ++i)
            if (logic.typeEntries().at(i).uid == uid)
                return i;
        return -1;
    }
};

} // namespace

TEST_F(LogicTest, ListViewFiltersSearchAndSort) {
    struct Case {
        const char* name;
        QString category, type, search;
        std::optional<ListSort> sort;
        QStringList expected;
    };
    // Column 3 sorts by Field 1 and column 2 by category name. Letter case does not count: "alpha"
    // precedes "Alpine" because h comes before i, while plain code order would put the capital A
    // first. In the last case the groups are Bank (alpha, Alpine, delta), Banking (bravo, charlie)
    // and Unfiled (echo).
    const QList<Case> cases = {
        {"all, Field 1 ascending",
         {},
         {},
         {},
         ListSort{3, true},
         {"alpha", "Alpine", "bravo", "charlie", "delta", "echo"}},
        {"descending is the exact reverse",
         {},
         {},
         {},
         ListSort{3, false},
         {"echo", "delta", "charlie", "bravo", "Alpine", "alpha"}},
        {"no sort shows nothing", {}, {}, {}, std::nullopt, {}},
        {"category Bank only, not Banking", kBank, {}, {}, ListSort{3, true}, {"alpha", "Alpine", "delta"}},
        {"category and type", kBank, kCard, {}, ListSort{3, true}, {"Alpine"}},
        {"type across categories", {}, kWeb, {}, ListSort{3, true}, {"alpha", "bravo", "delta"}},
        {"search narrows", {}, {}, "alp", ListSort{3, true}, {"alpha", "Alpine"}},
        {"by category name, ties by Field 1",
         {},
         {},
         {},
         ListSort{2, true},
         {"alpha", "Alpine", "delta", "bravo", "charlie", "echo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One logic object serves the whole table, so each case sets all four values again; one
        // left out would carry over from the case before. The type popup is rebuilt between the
        // two selections because its counts depend on the category.
        logic.selectCategoryUID(c.category);
        logic.initTypesUIControl();
        logic.selectTypeUID(c.type);
        logic.setSearchText(c.search);
        logic.setSort(c.sort);
        EXPECT_EQ(field1s(), c.expected);
    }
}

TEST_F(LogicTest, ListsAreEmptyWhileDisabledOrLocked) {
    logic.setLocked(true);
    EXPECT_EQ(logic.rowCount(), 0);
    logic.setLocked(false);
    EXPECT_EQ(logic.rowCount(), 6);
    logic.setListsEnabled(false);
    EXPECT_EQ(logic.rowCount(), 0);
    EXPECT_TRUE(logic.itemAtRow(0).isEmpty()); // beyond the cached list: nothing
}

TEST_F(LogicTest, PopupsCountFollowSearchAndCategory) {
    // Sorted by name, Unfiled last; titles carry counts, zero counts show the bare name.
    QStringList titles;
    for (const PopupEntry& e : logic.categoryEntries())
        titles << e.title;
    EXPECT_EQ(titles,
              QStringList({"All Categories", "Bank (3)", "Banking (2)", "Unfiled (1)", "Edit Categories"}));

    // The two matches, alpha and Alpine, are both in Bank, so Banking and Unfiled drop to zero and
    // lose their number.
    logic.setSearchText("alp");
    logic.updateCategoryUIControl();
    logic.updateTypeUIControl();
    titles.clear();
    for (const PopupEntry& e : logic.categoryEntries())
        titles << e.title;
    EXPECT_EQ(titles,
              QStringList({"All Categories (2)", "Bank (2)", "Banking", "Unfiled", "Edit Categories"}));

    // Type counts are within the selected category.
    logic.setSearchText("");
    // Banking holds bravo, a web login, and charlie, a credit card: one of each, two in all.
    logic.selectCategoryUID(kBanking);
    logic.updateTypeUIControl();
    titles.clear();
    for (const PopupEntry& e : logic.typeEntries())
        titles << e.title;
    EXPECT_EQ(titles,
              QStringList({"All Types (2)", "Credit Card (1)", "Web Logins (1)", "Unfiled", "Edit Types"}));
}

TEST_F(LogicTest, SelectionByUIDSurvivesCountChangesAndPrefixNames) {
    ASSERT_TRUE(logic.selectCategoryUID(kBanking));
    logic.setSearchText("charlie"); // Bank's count and title change
    logic.updateCategoryUIControl();
    EXPECT_EQ(logic.selectedCategoryUID(), kBanking);
    EXPECT_EQ(logic.selectedCategoryName(), "Banking");

    // Names match whole, so "Bank" never picks "Banking".
    EXPECT_TRUE(logic.selectCategoryName("Bank"));
    EXPECT_EQ(logic.selectedCategoryUID(), kBank);
    // A name or UID that matches nothing clears the selection instead of keeping the former one:
    // Bank was selected, and afterwards the UID is null and the index is 0, the "All Categories"
    // entry.
    EXPECT_FALSE(logic.selectCategoryName("Ban"));
    EXPECT_TRUE(logic.selectedCategoryUID().isNull());
    EXPECT_FALSE(logic.selectCategoryUID("FFFFFFFFFFFFFFFF"));
    EXPECT_EQ(logic.categoryIndex(), 0);

    // Edit entries are never a selection.
    EXPECT_FALSE(logic.selectCategoryIndex(static_cast<int>(logic.categoryEntries().size()) - 1));
}

TEST_F(LogicTest, SelectionQueriesInListView) {
    logic.rowCount(); // alpha, Alpine, bravo, charlie, delta, echo -> indexes 1 5 3 2 0 4
    // Export follows the view order, not the order given here: rows 0, 2 and 3 hold indexes 1, 3
    // and 2. Passing true exports all six rows whatever is selected.
    logic.setSelectedRows({3, 0, 2});
    EXPECT_FALSE(logic.itemPropertiesForTableViewSelectedRow().has_value());
    EXPECT_EQ(logic.indexSetForExporting(false), QList<int>({1, 3, 2}));
    EXPECT_EQ(logic.indexSetForExporting(true), QList<int>({1, 5, 3, 2, 0, 4}));

    logic.setSelectedRows({1});
    // Starts at a value no record has, so the 5 checked below must have been written by the query.
    int index = -1;
    const auto item = logic.itemPropertiesForTableViewSelectedRow(&index);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(index, 5);
    EXPECT_EQ(item->value("Field 1").toString(), "Alpine");
    EXPECT_EQ(logic.typeUIDForTableViewSelectedRow(&index), kCard);

    logic.setSelectedRows({});
    EXPECT_EQ(logic.typeUIDForTableViewSelectedRow(), QString(""));
}

TEST_F(LogicTest, OtherModesDefaultToWebLoginsAndSortByField1) {
    // Both settings differ from what Tree mode must give, so the checks show that the mode
    // replaced them. The result 1, 3, 0 is alpha, bravo, delta.
    logic.selectTypeUID(kCard);
    logic.setSort(ListSort{2, false});
    logic.setMode(DisplayMode::Tree);
    EXPECT_EQ(logic.selectedTypeUID(), kWeb);
    const auto sorted = logic.sortedItemsForListView();
    ASSERT_TRUE(sorted.has_value());
    EXPECT_EQ(*sorted, QList<int>({1, 3, 0})); // Web Logins by Field 1 ascending
    EXPECT_FALSE(logic.itemPropertiesForTableViewSelectedRow().has_value());
}

TEST_F(LogicTest, CellsMaskDatesAndPrinting) {
    logic.rowCount();
    logic.setMasked(true);
    // These are rows of the sorted view, not indexes: bravo is row 2 but index 3.
    const int alpha = 0, bravo = 2, charlie = 3;
    EXPECT_EQ(logic.cellText(bravo, 4), "******"); // masked, not empty
    EXPECT_EQ(logic.cellText(alpha, 4), "");       // masked, empty
    EXPECT_EQ(logic.cellText(charlie, 4), "4111"); // the card type does not mask Field 2
    EXPECT_EQ(logic.printText(bravo, 4), "******"); // printing masks as the list does
    EXPECT_EQ(logic.printText(alpha, 13), "a note");
    logic.setMasked(false);
    EXPECT_EQ(logic.printText(bravo, 4), "pw2"); // ...and shows what the unmasked list shows
    logic.setMasked(true);
    EXPECT_EQ(logic.cellText(alpha, 12), "March 05,2011");
    EXPECT_EQ(logic.cellText(alpha, 1), "Web Logins");
    EXPECT_EQ(logic.cellText(alpha, 2), "Bank");
    EXPECT_EQ(RecordListLogic::formatModificationDate("not a date"), "");
    // Well formed, but February has no 30th day, so the text is empty as well.
    EXPECT_EQ(RecordListLogic::formatModificationDate("2011-02-30 10:00:00 +0000"), "");
}

TEST_F(LogicTest, ColumnTitlesAndHeaderClicks) {
    // With no type selected the column has its generic name. Column n shows Field n - 2, so 4 is
    // Field 2 and 5 is Field 3.
    EXPECT_EQ(logic.fieldColumnTitle(4), "Field 2");
    logic.selectTypeUID(kWeb);
    EXPECT_EQ(logic.fieldColumnTitle(4), "Password");
    EXPECT_EQ(logic.fieldColumnTitle(5), "Field 3"); // unnamed field: its key

    logic.clickColumnHeader(2);
    EXPECT_EQ(logic.sort(), (ListSort{2, true}));
    logic.clickColumnHeader(2);
    EXPECT_EQ(logic.sort(), (ListSort{2, false}));
}

TEST_F(LogicTest, NewRecordsTakeNamesNotPopupTitles) {
    logic.selectCategoryUID(kBank);
    const QVariantMap item = logic.newRecordTemplate();
    // The popup entry reads "Bank (3)"; the template needs the bare name, or the count would end
    // up in the record.
    EXPECT_EQ(item.value("Category").toString(), "Bank");
    EXPECT_EQ(item.value("CategoryUID").toString(), kBank);
    logic.selectCategoryUID(QString());
    EXPECT_EQ(logic.newRecordTemplate().value("CategoryUID").toString(), QString(""));
}

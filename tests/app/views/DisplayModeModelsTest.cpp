// The column view's three tables and the tree as models: rows, badges
// following category and search, smart lists, the drop-target rules and the
// retyping of a dropped record.
#include "app/Fixture.h"
#include "app/views/ColumnViewModels.h"
#include "app/views/ImageAndTextCell.h"
#include "app/records/RecordDrag.h"
#include "app/views/ServiceListSource.h"
#include "app/views/TreeViewModel.h"
#include "platform/DictionaryKeys.h"

#include <QAbstractItemModelTester>
#include <QPixmap>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"

using namespace kv;
using kvtest::kBank;
using kvtest::kBanking;
using kvtest::kCard;
using kvtest::kUnfiled;
using kvtest::kWeb;

namespace {

// The smart lists and types in use over the fixture's lists.
struct FakeSource : DisplayModeSource {
    // Held by reference, so what replaceItem writes shows up in the fixture's own list, where the
    // drop tests read it back.
    QVariantList& items;
    const ServiceListSource& lists;
    // Record UIDs for each smart list row, empty until a test fills them, which gives a badge of
    // 0. The row passed to smartListUIDs must be 0 to 2.
    QStringList smart[3];
    int replaced = 0;
    FakeSource(QVariantList& i, const ServiceListSource& l) : items(i), lists(l) {}

    // Keeps a type when at least one record of it passes both the category and the search, in the
    // order of lists.types(). A null category stands for all of them.
    QVariantList allTypesForCategory(const QString& category, const QString& search) const override {
        QVariantList out;
        for (const QVariant& t : lists.types()) {
            const QString uid = t.toMap().value(keys::kUID).toString();
            if (!lists.itemsOf(category, uid, search).isEmpty())
                out.append(t);
        }
        return out;
    }
    QStringList smartListUIDs(int row) override { return smart[row]; }
    // Walks the matching records rather than uids, so the result comes in list order and a UID
    // with no record adds nothing: {"1003", "1001"} gives 1, 3. The null type passed to itemsOf
    // lets records of any type through.
    QList<int> itemsInUIDs(const QString& category, const QString& search, const QStringList& uids) const override {
        QList<int> out;
        for (int i : lists.itemsOf(category, QString(), search))
            if (uids.contains(lists.item(i).value(keys::kRecordUniqueID).toString()))
                out.append(i);
        return out;
    }
    // Writes straight into the shared list and counts the call, so a test can tell a refused drop
    // from one that got as far as storing. The drops under test report true on this 0.
    int replaceItem(QVariantMap& item, int index) override {
        ++replaced;
        items[index] = item;
        return 0;
    }
    // A record whose icon ID is 0 gets a null icon here, so a picture seen on its row must have
    // come from its type.
    QIcon smallIcon(int iconID) override {
        if (iconID <= 0)
            return {};
        QPixmap p(16, 16);
        p.fill(Qt::red);
        return QIcon(p);
    }
};

// Members are destroyed in reverse order, so column goes first and the lists that fake refers to
// go last. Keep each member below the ones it is built from.
struct Models : ::testing::Test {
    kvtest::Lists lists;
    std::unique_ptr<ServiceListSource> source;
    std::unique_ptr<FakeSource> fake;
    std::unique_ptr<RecordListLogic> filters;
    std::unique_ptr<ColumnViewLogic> column;
    void SetUp() override {
        kvtest::app();
        for (int i = 0; i < lists.items.size(); ++i) {
            // toMap() returns a copy, so the edited map has to be stored back into the list at the
            // end of the loop body.
            QVariantMap item = lists.items.at(i).toMap();
            // The UID is the list index plus 1000, so "1003" in a smart list means the record at
            // index 3.
            item.insert(QString(keys::kRecordUniqueID), QString::number(1000 + i));
            item.insert(QString(keys::kIconID), 0);
            lists.items[i] = item;
        }
        for (int i = 0; i < lists.types.size(); ++i) {
            QVariantMap type = lists.types.at(i).toMap();
            // Each type gets its own icon ID by list position: 10, 11, 12. The drop tests
            // recognise the new type of a record by this number.
            type.insert(QString(keys::kIconID), 10 + i);
            lists.types[i] = type;
        }
        source = std::make_unique<ServiceListSource>(lists.items, lists.types, lists.categories);
        fake = std::make_unique<FakeSource>(lists.items, *source);
        filters = std::make_unique<RecordListLogic>(*source);
        filters->setListsEnabled(true);
        filters->initCategoryUIControl();
        filters->initTypesUIControl();
        filters->setMode(DisplayMode::Column);
        column = std::make_unique<ColumnViewLogic>(*filters, *source, *fake);
        // A raw pointer is handed over while the fixture keeps ownership. Through it the filters'
        // questions about the selected type and record are answered from the column view.
        filters->setViewSelection(DisplayMode::Column, column.get());
    }
    void selectCategory(const QString& uid) { ASSERT_TRUE(filters->selectCategoryUID(uid)); }
    // Reads the display text of the direct children of parent; the default invalid index gives the
    // top-level rows.
    QStringList titles(const QAbstractItemModel& model, const QModelIndex& parent = {}) {
        QStringList out;
        for (int r = 0; r < model.rowCount(parent); ++r)
            out << model.index(r, 0, parent).data().toString();
        return out;
    }
    // A row with no count also reads as 0, because toInt() on an invalid variant gives 0.
    QList<int> counts(const QAbstractItemModel& model) {
        QList<int> out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << model.index(r, 0).data(kCountRole).toInt();
        return out;
    }
    // Finds the table row, not the position in the type list. The search starts at 1 because row 0
    // is "All Types"; -1 means the type has no row.
    int typesRowOf(const QString& uid) {
        for (int r = 1; r < column->typesRowCount(); ++r)
            if (column->typeAtRow(r).value(keys::kUID).toString() == uid)
                return r;
        return -1;
    }
};

} // namespace

TEST_F(Models, ColumnTablesPassTheModelTesterAndFollowTheirSelection) {
    ColumnTypesModel types(*column);
    ColumnSmartListsModel smart(*column);
    ColumnRecordsModel records(*column);
    // The testers are attached before the first reload, so they also watch the models' change
    // signals. In Fatal mode a broken model contract aborts the run instead of only logging a
    // warning.
    QAbstractItemModelTester t1(&types, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t2(&smart, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t3(&records, QAbstractItemModelTester::FailureReportingMode::Fatal);
    types.reload();
    smart.reload();
    records.reload();
    EXPECT_EQ(titles(types), (QStringList{"All Types", "Credit Card", "Web Logins", "Unfiled"}));
    EXPECT_EQ(titles(smart), (QStringList{"Most Viewed", "Recently Modified", "Recently Viewed"}));
    EXPECT_EQ(records.rowCount(), 0); // nothing chosen yet
    EXPECT_EQ(filters->selectedTypeUID(), kWeb);

    column->selectTypesRow(typesRowOf(kWeb));
    records.reload();
    EXPECT_EQ(titles(records), (QStringList{"alpha", "bravo", "delta"})); // Field 1 order
    // bravo is in the second row after sorting but at index 3 of the list. This role links a
    // sorted row back to its record.
    EXPECT_EQ(records.index(1, 0).data(kListIndexRole).toInt(), 3);
    EXPECT_FALSE(records.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull()); // the type's icon
    EXPECT_EQ(records.index(0, 0).data(kCountRole).toInt(), 0);

    column->selectTypesRow(0);
    records.reload();
    EXPECT_EQ(records.rowCount(), 6);
    EXPECT_TRUE(column->selectedTypeUID().isNull());

    // A smart list replaces the type choice; its records stay in list order.
    fake->smart[2] = {"1003", "1001"};
    column->selectSmartRow(2);
    EXPECT_EQ(column->typesRow(), -1);
    records.reload();
    EXPECT_EQ(titles(records), (QStringList{"alpha", "bravo"}));
    // Row 1 of the smart list is bravo, list index 3. With no type row selected, the type reported
    // below has to come from the record.
    column->selectRecordRow(1);
    EXPECT_EQ(column->selectedSmartRecordIndex(), 3);
    EXPECT_EQ(filters->selectedTypeUID(), kWeb); // the record's type
    int index = -1;
    ASSERT_TRUE(filters->itemPropertiesForTableViewSelectedRow(&index));
    EXPECT_EQ(index, 3);
    // false exports the selected record alone, true everything the table is showing, here both
    // records of the smart list.
    EXPECT_EQ(filters->indexSetForExporting(false), QList<int>{3});
    EXPECT_EQ(filters->indexSetForExporting(true), (QList<int>{1, 3}));

    // Locked: every table is empty.
    filters->setLocked(true);
    types.reload();
    smart.reload();
    records.reload();
    // Row counts cannot be negative, so a sum of 0 proves each table empty. That includes the
    // smart list names, which stay visible when a search finds nothing.
    EXPECT_EQ(types.rowCount() + smart.rowCount() + records.rowCount(), 0);
}

TEST_F(Models, BadgesFollowCategoryAndSearch) {
    struct Case {
        QString category; // null: all
        QString search;
        QStringList types;   // the types table's titles
        QList<int> counts;   // its badges
        QList<int> smart;    // the smart lists' badges
        QStringList tree;    // the tree's types
        QList<int> treeCounts;
    };
    // The table picks its rows by search alone and the category changes only the badges, while the
    // tree applies both. So "alp" in Banking leaves two type rows with 0 in the table and none in
    // the tree. Without a category "alp" finds alpha and Alpine: 2 in all, 1 for each type.
    const QList<Case> cases{
        {QString(), "", {"All Types", "Credit Card", "Web Logins", "Unfiled"}, {6, 2, 3, 1}, {1, 0, 2},
         {"Credit Card", "Web Logins", "Unfiled"}, {2, 3, 1}},
        // Types used only elsewhere stay in the table with no badge, but leave the tree.
        {kBank, "", {"All Types", "Credit Card", "Web Logins", "Unfiled"}, {3, 1, 2, 0}, {0, 0, 1},
         {"Credit Card", "Web Logins"}, {1, 2}},
        {kBanking, "alp", {"All Types", "Credit Card", "Web Logins"}, {0, 0, 0}, {0, 0, 0}, {}, {}},
        {QString(), "alp", {"All Types", "Credit Card", "Web Logins"}, {2, 1, 1}, {0, 0, 1},
         {"Credit Card", "Web Logins"}, {1, 1}},
        // Nothing matches: no types at all, not even "All Types"; the smart lists still show.
        {QString(), "zzz", {}, {}, {0, 0, 0}, {}, {}},
    };
    fake->smart[0] = {"1003"};              // bravo, Banking
    // Three UIDs but a badge of 2, since "9" matches no record. Within Bank only alpha is left,
    // giving 1.
    fake->smart[2] = {"1001", "1003", "9"}; // alpha (Bank), bravo, an unknown record
    ColumnTypesModel types(*column);
    ColumnSmartListsModel smart(*column);
    TreeViewModel tree(*filters, *source, *fake);
    // The same models and filters serve every case, so each pass sets both category and search,
    // and each reload must drop the rows of the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE((c.category + "/" + c.search).toStdString());
        filters->selectCategoryUID(c.category);
        filters->setSearchText(c.search);
        types.reload();
        smart.reload();
        tree.reload();
        EXPECT_EQ(titles(types), c.types);
        EXPECT_EQ(counts(types), c.counts);
        EXPECT_EQ(counts(smart), c.smart);
        EXPECT_EQ(titles(tree), c.tree);
        EXPECT_EQ(counts(tree), c.treeCounts);
    }
}

TEST_F(Models, TreeIdsEncodeTypeAndRecordAndRowsDrawEmptyDuringSync) {
    TreeViewModel tree(*filters, *source, *fake);
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
    filters->setMode(DisplayMode::Tree);
    // The filters ask the selection registered for the current mode, so both the mode and this
    // pointer must be set before the selection queries below.
    filters->setViewSelection(DisplayMode::Tree, &tree);
    tree.reload();
    ASSERT_EQ(titles(tree), (QStringList{"Credit Card", "Web Logins", "Unfiled"}));
    const QModelIndex web = tree.index(1, 0);
    EXPECT_EQ(titles(tree, web), (QStringList{"alpha", "bravo", "delta"}));
    EXPECT_EQ(titles(tree, tree.index(0, 0)), (QStringList{"Alpine", "charlie"}));
    // web and bravo are plain model indexes, good only until the model is next reset. That is why
    // the tree is not reloaded again in this test.
    const QModelIndex bravo = tree.index(1, 0, web);
    EXPECT_EQ(bravo.internalId(), 2u); // type row 1 + 1
    EXPECT_EQ(bravo.parent(), web);
    EXPECT_EQ(bravo.data(kListIndexRole).toInt(), 3);
    EXPECT_EQ(bravo.data(kCountRole).toInt(), 0);
    EXPECT_EQ(tree.rowCount(bravo), 0);

    // Selection queries.
    EXPECT_EQ(filters->selectedTypeUID(), kWeb); // nothing selected
    // A type row gives a type but no record, so the item query fails. Exporting the group still
    // works and yields 2, 5 in list order, although the tree shows Alpine above charlie.
    tree.setSelectedIndex(tree.index(0, 0));
    EXPECT_EQ(filters->selectedTypeUID(), kCard);
    EXPECT_FALSE(filters->itemPropertiesForTableViewSelectedRow());
    EXPECT_EQ(filters->indexSetForExporting(true), (QList<int>{2, 5}));
    tree.setSelectedIndex(bravo);
    int index = -1;
    EXPECT_EQ(filters->typeUIDForTableViewSelectedRow(&index), kWeb);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(filters->indexSetForExporting(false), QList<int>{3});

    tree.setSyncPanelShown(true);
    EXPECT_FALSE(web.data().isValid());
    EXPECT_FALSE(bravo.data(Qt::DecorationRole).isValid());
    tree.setSyncPanelShown(false);
    EXPECT_EQ(web.data().toString(), "Web Logins");
    // The tree is a local and dies at the end of this test, before the filters do, so its pointer
    // must be taken out first.
    filters->setViewSelection(DisplayMode::Tree, nullptr);
}

TEST_F(Models, DropTargetRules) {
    ColumnTypesModel types(*column);
    types.reload(); // All Types, Credit Card, Web Logins, Unfiled
    RecordMimeData record(0);
    struct Case {
        const char* what;
        // Qt's drop convention: row -1 with a valid parent means on that item, a row of 0 or more
        // without a parent means the gap above that row, and -1 with no parent means empty space.
        int row;
        int parentRow; // -1: no parent item
        int target;    // -1: refused
    };
    // A drop in a gap goes to the row below it: gap 1 lies under "All Types" and gives row 1,
    // Credit Card. Gap 4 equals the row count, so no row lies below and it is refused.
    for (const Case& c : std::initializer_list<Case>{
             {"on All Types", -1, 0, -1},
             {"on a type row", -1, 2, 2},
             {"between All Types and the first type", 1, -1, 1},
             {"between two types", 3, -1, 3},
             {"past the end", 4, -1, -1},
             {"on empty space", -1, -1, -1},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(column->dropTargetRow(c.row, c.parentRow), c.target);
        const QModelIndex parent = c.parentRow >= 0 ? types.index(c.parentRow, 0) : QModelIndex();
        // The model has to agree with the logic's answer, so the same case is put to both.
        EXPECT_EQ(types.canDropMimeData(&record, Qt::MoveAction, c.row, 0, parent), c.target >= 0);
    }
    // The same bytes from another process come as plain MIME data: refused.
    QMimeData foreign;
    foreign.setData(kRecordMimeType, "0");
    EXPECT_FALSE(types.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, types.index(2, 0)));
    EXPECT_FALSE(types.dropMimeData(&foreign, Qt::MoveAction, -1, 0, types.index(2, 0)));
    EXPECT_EQ(fake->replaced, 0);

    // The tree takes a record only on a type row itself.
    TreeViewModel tree(*filters, *source, *fake);
    tree.reload();
    // The tree has no "All Types" row, so its type rows are one less than in the table: Credit
    // Card is 0 here and 1 there.
    const QModelIndex card = tree.index(0, 0);
    EXPECT_TRUE(tree.canDropMimeData(&record, Qt::MoveAction, -1, 0, card));
    EXPECT_FALSE(tree.canDropMimeData(&record, Qt::MoveAction, 0, 0, card));            // between its records
    EXPECT_FALSE(tree.canDropMimeData(&record, Qt::MoveAction, 1, 0, QModelIndex()));   // between types
    EXPECT_FALSE(tree.canDropMimeData(&record, Qt::MoveAction, -1, 0, tree.index(0, 0, card))); // a record
    EXPECT_FALSE(tree.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, card));
    // Only record rows start a drag.
    EXPECT_EQ(tree.mimeData({card}), nullptr);
    // mimeData() hands ownership to the caller, hence the unique_ptr. The payload is the list
    // index, not the row: charlie is in row 1 but travels as 2.
    std::unique_ptr<QMimeData> dragged(tree.mimeData({tree.index(1, 0, card)}));
    ASSERT_TRUE(dragged);
    EXPECT_EQ(RecordMimeData::listIndexOf(dragged.get()), 2); // charlie
    EXPECT_EQ(dragged->data(kRecordMimeType), "2");
}

TEST_F(Models, DroppingARecordRetypesItAndKeepsTheRest) {
    QVariantMap delta = lists.items.at(0).toMap();
    // A custom label and an icon of its own are planted so that the drop has something to remove
    // and something to overwrite.
    delta.insert(QString(keys::kCustomFields), QVariantMap{{"Field 2", QVariantMap{{"Field_Name", "PIN"}}}});
    delta.insert(QString(keys::kIconID), 7);
    lists.items[0] = delta;
    ColumnTypesModel types(*column);
    ColumnRecordsModel records(*column);
    types.reload();
    column->selectTypesRow(typesRowOf(kWeb));
    records.reload();
    std::unique_ptr<QMimeData> dragged(records.mimeData({records.index(2, 0)})); // delta
    ASSERT_TRUE(dragged);
    // Starts at -1 because 0 is a real list index, the very one expected from the signal.
    int retyped = -1;
    QObject::connect(&types, &ColumnTypesModel::recordRetyped, [&](int i) { retyped = i; });

    EXPECT_FALSE(types.dropMimeData(dragged.get(), Qt::MoveAction, -1, 0, types.index(0, 0))); // All Types
    // Comparing the whole map catches a change to any field by the refused drop.
    EXPECT_EQ(lists.items.at(0).toMap(), delta);
    ASSERT_TRUE(types.dropMimeData(dragged.get(), Qt::MoveAction, -1, 0, types.index(typesRowOf(kCard), 0)));
    EXPECT_EQ(retyped, 0);
    const QVariantMap moved = lists.items.at(0).toMap();
    EXPECT_EQ(moved.value(keys::kTypeUID).toString(), kCard);
    EXPECT_EQ(moved.value(keys::kIconID).toInt(), 11); // the type's icon
    EXPECT_EQ(moved.value(keys::kType).toString(), "Credit Card");
    EXPECT_FALSE(moved.contains(keys::kCustomFields));
    // The category and the fields stay.
    EXPECT_EQ(moved.value(keys::kCategoryUID).toString(), kBank);
    EXPECT_EQ(moved.value(keys::kField2).toString(), "pw1");

    // Onto its own type: rewritten with the type's icon, labels gone.
    QVariantMap echo = lists.items.at(4).toMap();
    // Even an empty map counts as present for contains(), so the later check shows that the key
    // itself is removed.
    echo.insert(QString(keys::kCustomFields), QVariantMap{});
    lists.items[4] = echo;
    TreeViewModel tree(*filters, *source, *fake);
    tree.reload();
    RecordMimeData record(4);
    const int unfiled = 2;
    ASSERT_EQ(tree.typeAt(unfiled).value(keys::kUID).toString(), kUnfiled);
    ASSERT_TRUE(tree.dropMimeData(&record, Qt::MoveAction, -1, 0, tree.index(unfiled, 0)));
    EXPECT_EQ(lists.items.at(4).toMap().value(keys::kIconID).toInt(), 12);
    EXPECT_FALSE(lists.items.at(4).toMap().contains(keys::kCustomFields));
    // One store for the table drop and one for the tree drop; the refused drop on "All Types"
    // added none.
    EXPECT_EQ(fake->replaced, 2);
}

TEST(Cells, BadgeGeometryAndColours) {
    const QRectF text(30, 0, 200, 20);
    // The text ends at x = 230 and the badge one short of that, at 229. With a width of 7 + 18 =
    // 25 it starts at 204, and it is inset by 1 at top and bottom: 20 - 2 = 18.
    const QRectF badge = ImageAndTextCell::badgeRect(text, 7);
    EXPECT_EQ(badge.width(), 25);            // 18 wider than its number
    EXPECT_EQ(badge.right(), text.right() - 1);
    EXPECT_EQ(badge.top(), 1);
    EXPECT_EQ(badge.height(), 18);
    // The image sits 6 in from the left, 10 + 6 = 16, and is centred vertically: (24 - 16) / 2 =
    // 4. Without an image size the frame is null.
    EXPECT_EQ(ImageAndTextCell::imageFrameForCellFrame(QRectF(10, 0, 100, 24), QSizeF(16, 16)),
              QRectF(16, 4, 16, 16));
    EXPECT_TRUE(ImageAndTextCell::imageFrameForCellFrame(QRectF(10, 0, 100, 24), QSizeF()).isNull());
    EXPECT_EQ(ImageAndTextCell::badgeFill(false), QColor::fromRgbF(0.643f, 0.694f, 0.796f));
    EXPECT_EQ(ImageAndTextCell::badgeFill(true), QColor::fromRgbF(0.51f, 0.51f, 0.51f));
    EXPECT_EQ(ImageAndTextCell::badgeOutline(true), QColor::fromRgbF(0.41f, 0.51f, 0.51f));
    const MVImageCell left(Qt::AlignLeft);
    EXPECT_EQ(left.imageRect(QRect(0, 0, 60, 20), QSize(16, 16)).left(), 6);
    const MVImageCell centred(Qt::AlignCenter);
    // Centred: (60 - 16) / 2 = 22, with none of the 6 pixel inset that left alignment uses.
    EXPECT_EQ(centred.imageRect(QRect(0, 0, 60, 20), QSize(16, 16)).left(), 22);
}

// The column and tree views in the real main window over a real record file:
// mode switches carry the selected record, the right-click rules, a record
// dragged onto a type is retyped and saved, and the arrow-key focus moves.
#include "app/views/DisplayModeViews.h"
#include "app/MVController.h"
#include "app/records/RecordsController.h"
#include "app/views/ViewsController.h"
#include "app/views/MVTableView.h"
#include "app/views/RecordListModel.h"
#include "app/views/ServiceListSource.h"
#include "panels/MVDetailsView.h"
#include "platform/DictionaryKeys.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceInterfaces.h"

#include <QDir>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/FourRecordsWindow.h"
#include "support/MenuCommand.h"
#include "support/Pictures.h"
#include "support/WaitFor.h"

using namespace kv;

namespace {

const QString kWeb = kvtest::kWebLoginsUID;

struct ModesWindow : kvtest::FourRecordsWindow {
    QTableView* smartTable() { return find<QTableView>("mSmartTypesTable"); }
    static void select(QAbstractItemView* view, const QModelIndex& index) {
        view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    int listIndexOf(const char* name) {
        for (int i = 0; i < service->mItems().size(); ++i)
            if (service->mItems().at(i).toMap().value(keys::kField1).toString() == QLatin1String(name))
                return i;
        return -1;
    }
    QString card() { return controller->records().detailCard()->headerTitle(); }
    // The View menu's item of the mode, as the user chooses it.
    void viewAs(int mode) {
        static const char* const items[] = {"kColumnViewMenuItem", "kListViewMenuItem", "kTreeViewMenuItem"};
        kv::test::triggerMenuItem(controller->mainWindow(), items[mode]);
    }
};

} // namespace

TEST_F(ModesWindow, SwitchingModesCarriesTheSelectedRecord) {
    // No stored mode: the column view, its tables filled, "All Types" chosen
    // with every record listed and none of them selected.
    ASSERT_EQ(controller->listLogic().mode(), DisplayMode::Column);
    EXPECT_EQ(typesTable()->model()->rowCount(), 3); // All Types and the two types in use
    EXPECT_EQ(smartTable()->model()->rowCount(), 3);
    ASSERT_EQ(typesTable()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(typesTable()->selectionModel()->selectedRows().first().row(), 0);
    EXPECT_EQ(recordsTable()->model()->rowCount(), 4);
    EXPECT_TRUE(recordsTable()->selectionModel()->selectedRows().isEmpty());

    const auto selectedInColumnView = [&] {
        const QModelIndexList rows = recordsTable()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().data().toString() : QString();
    };
    const auto selectedInTree = [&] {
        const QModelIndexList rows = tree()->selectionModel()->selectedIndexes();
        return rows.size() == 1 ? rows.first().data().toString() : QString();
    };
    const auto selectedInList = [&] {
        const QModelIndexList rows = list()->selectionModel()->selectedRows();
        return rows.size() == 1 ? controller->listLogic().itemAtRow(rows.first().row()).value(keys::kField1).toString()
                                : QString();
    };

    // list -> column -> tree: the record chosen in the list stays selected.
    viewAs(1);
    const int bravoRow = [&] {
        for (int r = 0; r < controller->listModel().rowCount(); ++r)
            if (controller->listLogic().itemAtRow(r).value(keys::kField1) == "bravo")
                return r;
        return -1;
    }();
    list()->selectRow(bravoRow);
    EXPECT_EQ(card(), "bravo");
    viewAs(0);
    EXPECT_EQ(card(), "bravo");
    EXPECT_EQ(selectedInColumnView(), "bravo");
    viewAs(2);
    EXPECT_EQ(card(), "bravo");
    EXPECT_EQ(selectedInTree(), "bravo");
    // Carrying it over is no view.
    EXPECT_EQ(service->getViewCountofRecord(listIndexOf("bravo")), 1);

    viewAs(0);
    QAbstractItemModel* types = typesTable()->model();
    select(typesTable(), types->index(rowOf(types, "Web Logins"), 0));
    EXPECT_EQ(recordsTable()->model()->rowCount(), 3);
    const int recentlyViewedBefore = smartTable()->model()->index(2, 0).data(kCountRole).toInt();
    select(recordsTable(), recordsTable()->model()->index(rowOf(recordsTable()->model(), "alpha"), 0));
    EXPECT_EQ(card(), "alpha");
    EXPECT_EQ(service->getViewCountofRecord(listIndexOf("alpha")), 1);
    // Viewing put alpha into the smart lists.
    EXPECT_EQ(smartTable()->model()->index(2, 0).data(kCountRole).toInt(), recentlyViewedBefore + 1);

    // A record of another type chosen in the tree: the column view lists all types to show it.
    viewAs(2);
    EXPECT_EQ(selectedInTree(), "alpha");
    QAbstractItemModel* outline = tree()->model();
    const QModelIndex other = outline->index(rowOf(outline, service->typeNameWithUID(otherType)), 0);
    tree()->expand(other);
    select(tree(), outline->index(0, 0, other));
    EXPECT_EQ(card(), "charlie");
    viewAs(1);
    EXPECT_EQ(card(), "charlie");
    EXPECT_EQ(selectedInList(), "charlie");
    viewAs(0);
    EXPECT_EQ(card(), "charlie");
    EXPECT_EQ(typesTable()->selectionModel()->selectedRows().first().row(), 0); // All Types
    EXPECT_EQ(selectedInColumnView(), "charlie");
    viewAs(2);
    EXPECT_EQ(card(), "charlie");
    EXPECT_TRUE(tree()->isExpanded(tree()->model()->index(other.row(), 0)));
    EXPECT_EQ(service->getViewCountofRecord(listIndexOf("alpha")), 1);
    EXPECT_EQ(service->getViewCountofRecord(listIndexOf("charlie")), 1);

    // Choosing a smart list clears the type choice.
    viewAs(0);
    select(smartTable(), smartTable()->model()->index(2, 0));
    EXPECT_TRUE(typesTable()->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(recordsTable()->model()->rowCount(), 3); // the three records viewed
    EXPECT_EQ(card(), "");
}

TEST_F(ModesWindow, TypeAndSmartListChoicesExcludeEachOther) {
    ColumnViewLogic& column = controller->views().displayModes().columnLogic();
    QAbstractItemModel* types = typesTable()->model();
    const auto selectedRows = [](QAbstractItemView* view) { return view->selectionModel()->selectedRows().size(); };
    const auto selectRecord = [&](const char* title) {
        select(recordsTable(), recordsTable()->model()->index(rowOf(recordsTable()->model(), title), 0));
    };
    select(typesTable(), types->index(rowOf(types, "Web Logins"), 0));
    selectRecord("alpha");
    ASSERT_EQ(log.entries, QStringList{"View Record: alpha"});

    // A smart list: the type choice and the record go; nothing is viewed by the switch.
    QItemSelectionModel* smartSelection = smartTable()->selectionModel();
    select(smartTable(), smartTable()->model()->index(2, 0)); // Recently Viewed
    EXPECT_EQ(selectedRows(typesTable()), 0);
    EXPECT_EQ(column.typesRow(), -1);
    EXPECT_EQ(column.smartRow(), 2);
    EXPECT_EQ(recordsTable()->model()->rowCount(), 1);
    EXPECT_EQ(selectedRows(recordsTable()), 0);
    EXPECT_EQ(card(), "");
    selectRecord("alpha");
    EXPECT_EQ(card(), "alpha");
    EXPECT_EQ(log.entries.size(), 2);

    // Back to a type: the smart list is cleared without its handler choosing its records again.
    int smartChanges = 0;
    const auto counter = QObject::connect(smartSelection, &QItemSelectionModel::selectionChanged, [&] { ++smartChanges; });
    select(typesTable(), types->index(rowOf(types, service->typeNameWithUID(otherType)), 0));
    QObject::disconnect(counter);
    EXPECT_EQ(smartChanges, 0);
    EXPECT_EQ(selectedRows(smartTable()), 0);
    EXPECT_EQ(column.smartRow(), -1);
    EXPECT_EQ(column.typesRow(), rowOf(types, service->typeNameWithUID(otherType)));
    EXPECT_EQ(selectedRows(typesTable()), 1);
    ASSERT_EQ(recordsTable()->model()->rowCount(), 1);
    EXPECT_EQ(recordsTable()->model()->index(0, 0).data().toString(), "charlie");
    EXPECT_EQ(selectedRows(recordsTable()), 0);
    EXPECT_EQ(card(), "");
    EXPECT_EQ(log.entries.size(), 2) << "switching lists views no record";
    EXPECT_EQ(service->getViewCountofRecord(listIndexOf("alpha")), 2);

    // A refresh keeps the one choice.
    controller->views().updateTables();
    EXPECT_EQ(selectedRows(smartTable()), 0);
    EXPECT_EQ(selectedRows(typesTable()), 1);
}

TEST_F(ModesWindow, RightClickSelectsAndTicksTypeAndCategory) {
    QMenu menu;
    QAction* typesItem = menu.addAction("Type");
    typesItem->setData(701);
    auto* typesMenu = new QMenu(&menu);
    typesItem->setMenu(typesMenu);
    QAction* categoriesItem = menu.addAction("Category");
    categoriesItem->setData(702);
    auto* categoriesMenu = new QMenu(&menu);
    categoriesItem->setMenu(categoriesMenu);
    for (const QVariant& t : service->types())
        typesMenu->addAction(t.toMap().value(keys::kName).toString())
            ->setProperty(kMenuEntryUIDProperty, t.toMap().value(keys::kUID));
    for (const QVariant& c : service->categories())
        categoriesMenu->addAction(c.toMap().value(keys::kName).toString())
            ->setProperty(kMenuEntryUIDProperty, c.toMap().value(keys::kUID));
    DisplayModeViews& views = controller->views().displayModes();
    views.setRecordContextMenu(&menu);
    controller->mainWindow()->resize(1100, 700);
    controller->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    const auto checked = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions())
            if (a->isChecked())
                out << a->text();
        return out;
    };
    const auto rowCentre = [](QAbstractItemView* v, const QModelIndex& i) { return v->visualRect(i).center(); };

    // Column view's records: the row replaces the selection; type and category ticked.
    select(typesTable(), typesTable()->model()->index(0, 0));
    QAbstractItemModel* records = recordsTable()->model();
    ASSERT_EQ(views.extendMenuforEvent(recordsTable(), rowCentre(recordsTable(), records->index(1, 0))), &menu);
    EXPECT_EQ(recordsTable()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(card(), records->index(1, 0).data().toString());
    EXPECT_EQ(checked(typesMenu).size(), 1);
    EXPECT_EQ(checked(categoriesMenu).size(), 1);
    EXPECT_EQ(views.extendMenuforEvent(typesTable(), rowCentre(typesTable(), typesTable()->model()->index(1, 0))),
              nullptr); // the types table has no record menu

    // List view: the row is added to the selection; with two rows nothing is ticked.
    viewAs(1);
    controller->mainWindow()->layout()->activate();
    list()->selectRow(0);
    QAbstractItemModel* rows = list()->model();
    EXPECT_EQ(views.extendMenuforEvent(list(), rowCentre(list(), rows->index(1, 3))), &menu);
    EXPECT_EQ(list()->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(checked(typesMenu).isEmpty());
    EXPECT_TRUE(checked(categoriesMenu).isEmpty());
    EXPECT_EQ(views.extendMenuforEvent(list(), QPoint(5, 5000)), nullptr); // below the rows

    // Tree: a type row gives no menu; a record row is selected alone.
    viewAs(2);
    QAbstractItemModel* outline = tree()->model();
    EXPECT_EQ(views.extendMenuforEvent(tree(), rowCentre(tree(), outline->index(0, 0))), nullptr);
    tree()->expand(outline->index(0, 0));
    EXPECT_EQ(views.extendMenuforEvent(tree(), rowCentre(tree(), outline->index(0, 0, outline->index(0, 0)))),
              &menu);
    EXPECT_EQ(checked(typesMenu), QStringList{outline->index(0, 0).data().toString()});
}

TEST_F(ModesWindow, DroppedRecordIsRetypedSavedAndShown) {
    ASSERT_EQ(controller->listLogic().mode(), DisplayMode::Column);
    QAbstractItemModel* types = typesTable()->model();
    select(typesTable(), types->index(rowOf(types, "Web Logins"), 0));
    QAbstractItemModel* records = recordsTable()->model();
    std::unique_ptr<QMimeData> dragged(records->mimeData({records->index(rowOf(records, "delta"), 0)}));
    ASSERT_TRUE(dragged);
    const QString otherName = service->typeNameWithUID(otherType);
    const int target = rowOf(types, otherName);
    EXPECT_EQ(types->index(target, 0).data(kCountRole).toInt(), 1);
    ASSERT_TRUE(types->dropMimeData(dragged.get(), Qt::MoveAction, -1, 0, types->index(target, 0)));
    // The window refreshed: the badge and the records table follow.
    EXPECT_TRUE(kvtest::waitFor([&] { return types->index(rowOf(types, otherName), 0).data(kCountRole).toInt() == 2; }));
    EXPECT_EQ(records->rowCount(), 2);
    EXPECT_EQ(rowOf(records, "delta"), -1);

    // Saved: a fresh service over the same file sees the new type.
    KevrolinDataBaseWrapper reread(defaults.get());
    reread.setNoticePoster([](const QString&) {});
    reread.init();
    bool found = false;
    for (const QVariant& v : reread.mItems())
        if (v.toMap().value(keys::kField1) == "delta") {
            found = true;
            EXPECT_EQ(v.toMap().value(keys::kTypeUID).toString(), otherType);
        }
    EXPECT_TRUE(found);
}

TEST_F(ModesWindow, ArrowKeysMoveBetweenTypesAndRecords) {
    controller->mainWindow()->show();
    controller->mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->mainWindow(), 30000));
    select(typesTable(), typesTable()->model()->index(0, 0));
    typesTable()->setFocus();
    QTest::keyClick(typesTable(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), recordsTable());
    QTest::keyClick(recordsTable(), Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), typesTable());
    // Up and down stay within the table.
    typesTable()->setCurrentIndex(typesTable()->model()->index(0, 0));
    QTest::keyClick(typesTable(), Qt::Key_Down);
    EXPECT_EQ(typesTable()->currentIndex().row(), 1);
    EXPECT_EQ(QApplication::focusWidget(), typesTable());
}

// Pictures of the column and tree views for the documentation, checked on every run and written
// when KV_SCREENSHOT_DIR names a folder (under Xvfb with QT_QPA_PLATFORM=xcb for the documentation's look).
TEST_F(ModesWindow, Pictures) {
    QStringList typeUIDs;
    for (const QVariant& t : service->types())
        typeUIDs << t.toMap().value(keys::kUID).toString();
    const char* names[] = {"Northwind Bank", "City Library", "Mail at example.org", "Gym locker",
                           "Office wifi",    "Tax portal",   "Home router",         "Car insurance",
                           "Pharmacy",       "Travel club",  "A very long record name that does not fit the column"};
    for (int i = 0; i < 11; ++i) {
        const QString type = i % 3 == 0 ? kWeb : typeUIDs.at((i * 2) % typeUIDs.size());
        QVariantMap item{{QString(keys::kTypeUID), type},
                         {QString(keys::kType), service->typeNameWithUID(type)},
                         {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                         {QString(keys::kCategory), service->categoryNameWithUID("0000000000000001")},
                         {QString(keys::kField1), QString::fromLatin1(names[i])}};
        ASSERT_EQ(service->addNewItem(item), 0);
    }
    controller->views().updateTables();
    controller->mainWindow()->resize(1100, 680);
    controller->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    ASSERT_EQ(controller->listLogic().mode(), DisplayMode::Column);
    QAbstractItemModel* types = typesTable()->model();
    select(typesTable(), types->index(rowOf(types, "Web Logins"), 0));
    select(recordsTable(), recordsTable()->model()->index(1, 0));
    EXPECT_GE(recordsTable()->model()->rowCount(), 4); // the web logins added here
    kvtest::takePicture(controller->mainWindow(), "column-view.png",
                        {typesTable(), recordsTable(), controller->records().detailCard()});
    viewAs(2);
    tree()->expandAll();
    QAbstractItemModel* outline = tree()->model();
    select(tree(), outline->index(0, 0, outline->index(rowOf(outline, "Web Logins"), 0)));
    kvtest::takePicture(controller->mainWindow(), "tree-view.png",
                        {tree(), controller->records().detailCard()});
}

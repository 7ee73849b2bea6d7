// The record context menu and option changes in the real main window over a
// real record file: the card's menu ticks the record's type and category,
// moving records goes through the service with one save and reaches the file,
// and a changed column set, font and colour show at once after the notice.
#include "app/RealApp.h"
#include "app/menus/MenusController.h"
#include "app/views/ViewsController.h"
#include "app/EditMenuCommand.h"
#include "app/views/DisplayModeViews.h"

#include "app/views/MVTableView.h"
#include "app/records/RecordsController.h"
#include "panels/MVDetailsView.h"
#include "panels/views/MVOptionsWindowController.h"
#include "platform/LocalNotice.h"
#include "support/Pictures.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTreeView>

using namespace kv;
using namespace kvtest;

namespace {

using ContextMenuOptions = RealAppTest;
const QString kUnfiled = QStringLiteral("0000000000000000");

struct Unlocked {
    RealUser user;
    Launch launch;
    Unlocked() : launch(user) {
        EXPECT_TRUE(launchUnlocked(launch, kPassword));
    }
    MVController& c() { return *launch.controller; }
    MVTableView* table() { return launch.find<MVTableView>("mListViewTypesTable"); }
    int rowOf(const QString& title) {
        for (int r = 0; r < launch.rows(); ++r)
            if (c().listLogic().itemAtRow(r).value(keys::kField1).toString() == title)
                return r;
        ADD_FAILURE() << "no row " << title.toStdString();
        return -1;
    }
    void select(const QStringList& titles) {
        QItemSelection selection;
        for (const QString& t : titles) {
            const int r = rowOf(t);
            selection.select(table()->model()->index(r, 0), table()->model()->index(r, 14));
        }
        table()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    // The records on disk, read by a service of their own: Field 1 -> item.
    QMap<QString, QVariantMap> onDisk() {
        auto defaults = user.makeDefaults();
        KevrolinDataBaseWrapper service(defaults.get());
        service.setNoticePoster([](const QString&) {});
        service.init();
        EXPECT_TRUE(service.decryptWrapperWithPassword(kPassword));
        QMap<QString, QVariantMap> records;
        for (const QVariant& v : service.mItems())
            records.insert(v.toMap().value(keys::kField1).toString(), v.toMap());
        return records;
    }
};

QAction* checkedEntry(QMenu* menu) {
    QAction* found = nullptr;
    for (QAction* a : menu->actions())
        if (a->isChecked()) {
 
            EXPECT_TRUE(found == nullptr) << "two ticks in " << menu->title().toStdString();
            found = a;
        }
    return found;
}

QAction* entryTitled(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

} // namespace

TEST_F(ContextMenuOptions, CardMenuTicksTheRecordAndMovesRecordsWithOneSave) {
    Unlocked app;
    KevrolinDataBaseWrapper& service = app.launch.service;
    int saves = 0;
    service.setNoticePoster([&saves](const QString& notice) { saves += notice == "KVRLDBModified"; });

    app.select({"alpha"});
    MVDetailsView* card = app.c().records().detailCard();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
    QMenu* menu = card->menuForEvent(&event);
    ASSERT_EQ(menu, app.c().menus().itemContextualMenu());

    // Items 700-713 in order, the separator after "Customize Fields", and the mail of the selected records
    // with their attachments (714) beside "Email Only This Record".
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 16);
    EXPECT_EQ(items.at(12)->data().toInt(), 714);
    EXPECT_EQ(items.at(12)->text(), "Email Selected Records with Attachments");
    EXPECT_TRUE(items.at(4)->isSeparator());
    const QStringList titles{"Edit Item", "Type", "Category", "Customize Fields", "Cut", "Copy", "Paste",
                             "Delete", "Duplicate", "Export/Email kVX", "Email Only This Record", "Print...",
                             "AutoFill", "Add Attachment"};
    for (int i = 0, tag = 700; i < items.size(); ++i) {
        if (items.at(i)->isSeparator() || i == 12)
            continue;
        EXPECT_EQ(items.at(i)->data().toInt(), tag) << i;
        EXPECT_EQ(items.at(i)->text(), titles.at(tag - 700));
        ++tag;
    }
    QMenu* types = items.at(1)->menu();
    QMenu* categories = items.at(2)->menu();
    ASSERT_TRUE(types && categories);
    EXPECT_EQ(types->actions().size(), service.types().size());
    ASSERT_NE(checkedEntry(types), nullptr);
    EXPECT_EQ(checkedEntry(types)->text(), service.typeNameWithUID(kWebLogins));
    const QString category = service.categoryNameWithUID(QStringLiteral("0000000000000001"));
    ASSERT_NE(checkedEntry(categories), nullptr);
    EXPECT_EQ(checkedEntry(categories)->text(), category);
    // One web login: its commands are on.
    EXPECT_TRUE(items.at(0)->isEnabled());  // Edit Item
    EXPECT_TRUE(items.at(15)->isEnabled()); // Add Attachment
    EXPECT_TRUE(items.at(11)->isEnabled()); // Email Only This Record
    EXPECT_TRUE(items.at(12)->isEnabled()); // Email Selected Records with Attachments
    EXPECT_TRUE(items.at(13)->isEnabled()); // Print...
    EXPECT_TRUE(items.at(14)->isEnabled()); // AutoFill: fills through the extension, else opens the page
    // No record on the card: no menu.
    app.table()->clearSelection();
    EXPECT_EQ(card->menuForEvent(&event), nullptr);

    // Two records to another category: both move, one save, the selection stays on them.
    app.select({"alpha", "bravo"});
    QAction* unfiled = entryTitled(categories, service.categoryNameWithUID(kUnfiled));
    ASSERT_NE(unfiled, nullptr);
    ASSERT_TRUE(unfiled->isEnabled());
    saves = 0;
    unfiled->trigger();
    EXPECT_EQ(saves, 1);
    QStringList selected;
    for (int row : app.c().listLogic().selectedRows())
        selected.append(app.c().listLogic().itemAtRow(row).value(keys::kField1).toString());
    selected.sort();
    EXPECT_EQ(selected, QStringList({"alpha", "bravo"}));

    // A card moved to the Web Logins type takes its icon and drops its own labels;
    // its masked number would show as the user name, so the move asks first.
    alerts->messages.clear();
    alerts->answers = {0}; // "Yes"
    app.select({"charlie"});
    int index = -1;
    QVariantMap charlie = *app.c().listLogic().itemPropertiesForTableViewSelectedRow(&index);
    charlie.insert("CustomFields", service.typeProperties(kCards));
    ASSERT_EQ(service.replaceItem(charlie, index), 0);
    app.c().views().updateTables();
    QAction* web = entryTitled(types, service.typeNameWithUID(kWebLogins));
    ASSERT_NE(web, nullptr);
    web->trigger();
    ASSERT_EQ(alerts->messages.size(), 1);
    EXPECT_TRUE(alerts->messages.first().contains(service.typeNameWithUID(kWebLogins)));

    const QMap<QString, QVariantMap> disk = app.onDisk();
    EXPECT_EQ(disk.value("alpha").value(keys::kCategoryUID).toString(), kUnfiled);
    EXPECT_EQ(disk.value("bravo").value(keys::kCategoryUID).toString(), kUnfiled);
    EXPECT_EQ(disk.value("delta").value(keys::kCategoryUID).toString(), "0000000000000001");
    EXPECT_EQ(disk.value("charlie").value(keys::kTypeUID).toString(), kWebLogins);
    EXPECT_EQ(disk.value("charlie").value(keys::kIconID), service.typeProperties(kWebLogins).value(keys::kIconID));
    EXPECT_FALSE(disk.value("charlie").contains("CustomFields"));
    app.launch.quit();
}

// An older file may hold a type and a category twice under one name: the
// menus tick the record's own entry, found by its UID.
TEST_F(ContextMenuOptions, TicksGoByUIDWhenNamesRepeat) {
    RealUser user;
    const QString twinType = QStringLiteral("00000000000000D7");
    const QString twinCategory = QStringLiteral("00000000000000C7");
    {
        auto defaults = user.makeDefaults();
        KevrolinDataBaseWrapper service(defaults.get());
        service.setNoticePoster([](const QString&) {});
        service.init();
        ASSERT_TRUE(service.decryptWrapperWithPassword(kPassword));
        QVariantMap type = service.typeProperties(kWebLogins);
        type.insert(keys::kUID, twinType);
        ASSERT_EQ(service.findAndReplaceType(type), 0);
        ASSERT_EQ(service.findAndReplaceCategory(
                      {{QString(keys::kUID), twinCategory},
                       {QString(keys::kName), service.categoryNameWithUID(QStringLiteral("0000000000000001"))}}),
                  0);
        for (int i = 0; i < service.mItems().size(); ++i) {
            QVariantMap item = service.mItems().at(i).toMap();
            if (item.value(keys::kField1).toString() != "bravo")
                continue;
            item.insert(keys::kTypeUID, twinType);
            item.insert(keys::kCategoryUID, twinCategory);
            ASSERT_EQ(service.replaceItem(item, i), 0);
        }
        ASSERT_EQ(service.saveToDataBase(), 0);
    }
    Launch launch(user);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    MVController& c = *launch.controller;
    MVTableView* table = launch.find<MVTableView>("mListViewTypesTable");
    QMenu* types = c.menus().itemContextualMenu()->findChild<QMenu*>("mContextTypeMenu");
    QMenu* categories = c.menus().itemContextualMenu()->findChild<QMenu*>("mContextCategoryMenu");
    ASSERT_TRUE(types && categories);
    const auto positionOf = [](const QVariantList& list, const QString& uid) {
        for (int i = 0; i < list.size(); ++i)
            if (list.at(i).toMap().value(keys::kUID).toString() == uid)
                return i;
        return -1;
    };
    const struct {
        const char* title;
        QString type, category;
    } cases[] = {{"bravo", twinType, twinCategory}, {"alpha", kWebLogins, QStringLiteral("0000000000000001")}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.title);
        int row = -1;
        for (int r = 0; r < launch.rows(); ++r)
            if (c.listLogic().itemAtRow(r).value(keys::kField1).toString() == k.title)
                row = r;
        ASSERT_GE(row, 0);
        // Right-clicked in the list, as the pointer does it.
        table->clearSelection();
        const QPoint at = table->visualRect(table->model()->index(row, 3)).center();
        ASSERT_EQ(c.views().displayModes().extendMenuforEvent(table, at), c.menus().itemContextualMenu());
        for (QMenu* menu : {types, categories}) {
            const QString uid = menu == types ? k.type : k.category;
            const QVariantList list = menu == types ? launch.service.types() : launch.service.categories();
            QAction* ticked = checkedEntry(menu);
            ASSERT_NE(ticked, nullptr);
            EXPECT_EQ(ticked->data().toInt(), positionOf(list, uid));
        }
        // The card's menu ticks the same entries.
        QContextMenuEvent cardClick(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
        ASSERT_EQ(c.records().detailCard()->menuForEvent(&cardClick), c.menus().itemContextualMenu());
        ASSERT_NE(checkedEntry(types), nullptr);
        EXPECT_EQ(checkedEntry(types)->data().toInt(), positionOf(launch.service.types(), k.type));
        ASSERT_NE(checkedEntry(categories), nullptr);
        EXPECT_EQ(checkedEntry(categories)->data().toInt(), positionOf(launch.service.categories(), k.category));
    }
    launch.quit();
}

TEST_F(ContextMenuOptions, OptionsNoticeAppliesColumnsFontAndColour) {
    Unlocked app;
    KevrolinDataBaseWrapper& service = app.launch.service;
    MVTableView* table = app.table();
    // The default set: type, Fields 1-3 and the attachment.
    for (int column = 0; column <= 14; ++column)
        EXPECT_EQ(table->isColumnHidden(column), !QList<int>({0, 1, 3, 4, 5, 14}).contains(column)) << column;

    ASSERT_EQ(service.setShowColumnsInListView(2048 | 1 | 4096, QStringLiteral("All Types")), 0);
    ASSERT_EQ(service.setShowColumnsInListView(1, service.typeNameWithUID(kWebLogins)), 0);
    QFont large;
    large.setPixelSize(40);
    ASSERT_EQ(service.setFont(large.toString()), 0);
    ASSERT_EQ(service.setColor(QColor(200, 0, 0)), 0);
    LocalNoticeCenter::shared().post(QString::fromLatin1(kNoticePreferenceChanged));

    for (int column = 0; column <= 14; ++column)
        EXPECT_EQ(table->isColumnHidden(column), !QList<int>({0, 2, 3, 13}).contains(column)) << column;
    for (int column = 0; column < table->horizontalHeader()->count(); ++column)
        EXPECT_EQ(table->horizontalHeader()->visualIndex(column), column);
    EXPECT_GT(table->verticalHeader()->defaultSectionSize(), 40);
    EXPECT_GT(table->rowHeight(0), 40);
    EXPECT_EQ(table->font().pixelSize(), 40);
    EXPECT_EQ(app.c().listModel().rowColor(), QColor(200, 0, 0));
    auto* tree = app.launch.find<QTreeView>("mTreeViewOutlineView");
    EXPECT_EQ(tree->palette().color(QPalette::Base), QColor(241, 191, 191));

    // A type whose set lacks the category hides it.
    const int webEntry = [&] {
        for (int i = 0; i < app.c().listLogic().typeEntries().size(); ++i)
            if (app.c().listLogic().typeEntries().at(i).uid == kWebLogins)
                return i;
        return -1;
    }();
    ASSERT_GT(webEntry, 0);
    kvtest::chooseFromPopup(app.launch.find<QComboBox>("mTypesPopup"), webEntry);
    EXPECT_TRUE(table->isColumnHidden(2));
    EXPECT_FALSE(table->isColumnHidden(3));

    // A right click on the header opens the preferences at their column options.
    int columnPanels = 0;
    ModalDriver driver;
    driver.on("OptionsWindowController", [&](QWidget* window) {
        auto* options = qobject_cast<MVOptionsWindowController*>(window);
        ASSERT_NE(options, nullptr);
        ++columnPanels;
        EXPECT_EQ(options->activeView(), options->paneView("Show Columns"));
        options->cancelButton()->click();
    });
    QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::RightButton, {}, QPoint(20, 5));
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(columnPanels, 1);
    app.launch.quit();
}

TEST_F(ContextMenuOptions, CtrlCInTheSearchFieldCopiesItsText) {
    Unlocked app;
    app.select({"alpha"});
    auto* field = app.launch.find<QLineEdit>("mSearchField");
    app.c().mainWindow()->activateWindow();
    QApplication::setActiveWindow(app.c().mainWindow());
    field->setFocus();
    field->setText(QStringLiteral("alp"));
    field->selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "alp");
    // The Edit menu's Copy with the field's text selected takes that text too.
    field->setText(QStringLiteral("alph"));
    field->selectAll();
    kvtest::triggerEditMenuItem(app.c(), kvtest::kEditCopy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "alph");
    app.launch.quit();
}

// The record's context menu over the window, checked on every run and written when KV_SCREENSHOT_DIR
// names a folder.
TEST_F(ContextMenuOptions, Pictures) {
    Unlocked app;
    QMainWindow* window = app.c().mainWindow();
    window->resize(1100, 680);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    app.select({"alpha"});
    kvtest::readyForPicture(window);
    MVDetailsView* card = app.c().records().detailCard();
    const QPoint at = card->mapToGlobal(QPoint(120, 140));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(120, 140), at);
    QMenu* menu = card->menuForEvent(&event);
    ASSERT_NE(menu, nullptr);
    menu->popup(at);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 30000));
    QAction* types = menu->actions().at(1);
    menu->setActiveAction(types);
    QMenu* sub = types->menu();
    kvtest::waitFor([&] { return sub->isVisible(); }, 5000); // it opens after its delay, when the platform lets it
    // Popups are windows of their own: drawn over the window's picture where they stand, on a
    // picture wide enough for a menu that opens past the window's edge.
    QRect area = window->geometry().united(menu->geometry());
    if (sub->isVisible())
        area = area.united(sub->geometry());
    QImage picture(area.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
        painter.drawPixmap(menu->pos() - area.topLeft(), menu->grab());
        if (sub->isVisible())
            painter.drawPixmap(sub->pos() - area.topLeft(), sub->grab());
    }
    EXPECT_TRUE(kvtest::showsPart(picture, window, card, window->geometry().topLeft() - area.topLeft()));
    EXPECT_TRUE(kvtest::showsPart(picture, menu, menu, menu->pos() - area.topLeft()));
    EXPECT_FALSE(sub->actions().isEmpty());
    kvtest::keepPicture(picture, "record-context-menu.png");
    menu->hide();
    app.launch.quit();
}

// The main window driven as a user drives it, with mouse clicks on the shown
// window over a real record file: double clicks open the editor in every view,
// the View menu's details and mask items, the record buttons, the right click
// on the records list, the customisable toolbar kept across launches, the card
// in the user's colour and the tree during a phone sync.
#include "app/views/KVLCustomToolBar.h"
#include "app/menus/MenusController.h"
#include "support/MenuCommand.h"
#include "app/MVController.h"
#include "app/records/RecordsController.h"
#include "app/views/ViewsController.h"
#include "app/views/MVTableView.h"
#include "app/views/RecordListModel.h"
#include "app/views/ServiceListSource.h"
#include "app/views/ToolbarCustomizationPalette.h"
#include "app/sync/SyncController.h"
#include "panels/MVDetailsView.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/views/MVOptionsWindowController.h"
#include "platform/DictionaryKeys.h"
#include "platform/LocalNotice.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceInterfaces.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QToolBar>
#include <QDropEvent>
#include <QMimeData>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>

#include "panels/ModalDriver.h"
#include "support/MenuCommand.h"
#include "support/Pictures.h"
#include "support/WaitFor.h"
#include "app/AppTestSupport.h"
#include "app/FourRecordsWindow.h"

using namespace kv;
using kv::test::ModalDriver;

namespace {

// In the four-record file alpha, bravo and delta have this type and charlie has another one, so
// tests can tell a web login from a record of a different type.
const QString kWeb = kvtest::kWebLoginsUID;

// A driver step for the record editor: keeps the title it shows, then cancels it
// (and sets *closed once it did).
ModalDriver::Step cancelEditorKeepingTitle(QString& title, bool* closed = nullptr) {
    // The title is captured by reference and closed is copied as a pointer, so both of the
    // caller's variables must outlive the driver that holds this step. The step answers false
    // while the modal is some other window or is not shown yet, and true once the editor has been
    // handled.
    return [&title, closed](QWidget* modal) {
        auto* editor = qobject_cast<MVDetailsWindowController*>(modal);
        if (!editor || !editor->isVisible())
            return false;
        // The title is read before the cancel, while the editor still shows the record. Value cell
        // 1 is the one holding the title, which the tests compare with names such as "bravo".
        title = editor->valueCell(1)->text();
        editor->doCancel();
        // Set only after doCancel returns. A caller that goes on to click still has to wait until
        // no modal widget is active, because the dialog's own loop may be unwinding at this point.
        if (closed)
            *closed = true;
        return true;
    };
}

// Adds a shown window of fixed size to the four-record fixture, and helpers that send mouse events
// at real widget positions. The helpers rely on visible, laid-out views, so a test calls showMode
// before it clicks in a view of another mode.
struct MainWindow : kvtest::FourRecordsWindow {
    // Set in the constructor because the test framework builds the fixture before it runs any
    // set-up, so the value is there before the first launch. ViewMenuTogglesDetailsAndMasking
    // expects this very text once the list is unmasked.
    MainWindow() { passwordOfEach = QStringLiteral("secret"); }
    void launch() override {
        FourRecordsWindow::launch();
        // A failed ASSERT inside the base launch returns only from that function, so the failure
        // has to be asked for here before the controller is used.
        if (HasFatalFailure())
            return;
        // The size is set before the show, so the views are laid out once at a size with room for
        // the rows and buttons that the tests click. A much smaller window could push those
        // positions out of view.
        controller->mainWindow()->resize(1100, 700);
        controller->mainWindow()->show();
        // Mouse positions mean something only once the window is exposed. The wait ends as soon as
        // that happens, and the 30 seconds are only the upper limit for a slow display.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    }

    // The mode as the toolbar's buttons choose it, once its view is laid out.
    void showMode(int mode) {
        // The order fixes the mode numbers used throughout: 0 is the column view, 1 the list and 2
        // the tree. The array is indexed without a check, so no other number may be passed.
        static const char* const buttons[] = {"mColumnModeButton", "mListModeButton", "mTreeModeButton"};
        auto* button = controller->mainWindow()->findChild<QAbstractButton*>(QString::fromLatin1(buttons[mode]));
        // The name is printed on failure because the same line serves three buttons. An ASSERT
        // here leaves showMode only, and the calling test runs on, so later failures in that test
        // may follow from this one.
        ASSERT_TRUE(button && button->isVisible()) << buttons[mode];
        QTest::mouseClick(button, Qt::LeftButton);
        QAbstractItemView* view = mode == 0   ? static_cast<QAbstractItemView*>(recordsTable())
                                  : mode == 1 ? static_cast<QAbstractItemView*>(list())
                                              : static_cast<QAbstractItemView*>(tree());
        // Being visible is not enough: a view just switched to can still have a tiny viewport, and
        // a click at a row's centre would then miss it. More than 50 pixels of height shows that
        // the layout has reached the view.
        ASSERT_TRUE(kvtest::waitFor([view] { return view->isVisible() && view->viewport()->height() > 50; }));
        QApplication::processEvents();
    }
    // Looks up the row by the title stored in the record, so it does not depend on the sort order
    // or on what the cells display. An unknown name gives -1, which makes an invalid index in the
    // callers, so the name must be one the list shows now.
    int listRowOf(const char* name) {
        for (int r = 0; r < controller->listModel().rowCount(); ++r)
            if (controller->listLogic().itemAtRow(r).value(keys::kField1) == QLatin1String(name))
                return r;
        return -1;
    }
    // The point is in viewport coordinates and depends on the scroll position. An index that is
    // scrolled away gives a point outside the viewport, and one under a collapsed parent has an
    // empty rectangle, so expand and scroll before asking.
    static QPoint centre(QAbstractItemView* view, const QModelIndex& index) {
        return view->visualRect(index).center();
    }
    static void click(QAbstractItemView* view, const QModelIndex& index,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The scroll comes first because it moves the row. The centre is computed in the next
        // statement, from the place where the row has ended up.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, centre(view, index));
    }
    // A right click through the window, as the window system delivers it: the
    // press, then the context menu event the press raises.
    void rightClick(QAbstractItemView* view, const QModelIndex& index) {
        view->scrollTo(index);
        QWidget* top = controller->mainWindow();
        // The event goes to the window handle and not to the viewport, since a right click sent
        // straight to a widget by the test library brings no context menu event. The handle counts
        // from the window's corner, so the viewport point is mapped up to the main window.
        QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, view->viewport()->mapTo(top, centre(view, index)));
    }
    // Runs a double click on the view's index; answers the title the editor showed
    // (the editor is cancelled), or nothing when no editor opened in time.
    QString editorTitleAfterDoubleClick(QAbstractItemView* view, const QModelIndex& index) {
        // These two are declared before the driver, so they are destroyed after it and the step's
        // references stay valid. The driver in turn must be set up before the double click, since
        // the editor may run its own modal loop inside that call.
        QString shown;
        bool closed = false;
        ModalDriver driver;
        driver.then(cancelEditorKeepingTitle(shown, &closed));
        view->scrollTo(index);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre(view, index));
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. After a
        // timeout the title is still empty, so the caller's comparison fails as well.
        EXPECT_TRUE(kvtest::waitFor([&] { return closed && !QApplication::activeModalWidget(); }));
        return shown;
    }
    // Chooses an item of a menu of the menu bar with the mouse.
    void chooseMenuItem(const char* menuName, QAction* item) {
        QMenuBar* bar = controller->mainWindow()->menuBar();
        auto* menu = controller->mainWindow()->findChild<QMenu*>(QString::fromLatin1(menuName));
        ASSERT_TRUE(menu);
        // The menu's own action gives its place in the bar. The item's rectangle is asked for only
        // after the menu is visible and laid out. The item must belong to the named menu,
        // otherwise its rectangle is empty and the click lands elsewhere.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(kvtest::waitFor([&] { return menu->isVisible(); }));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        ASSERT_TRUE(kvtest::waitFor([&] { return !menu->isVisible(); }));
    }
};

} // namespace

TEST_F(MainWindow, DoubleClickOpensTheEditorInEveryView) {
    // The column view, as a new user first sees it.
    ASSERT_EQ(controller->listLogic().mode(), DisplayMode::Column);
    // Choosing the first row lists the records of all types, which is why four rows are expected
    // next and "bravo" can be looked up without choosing its type.
    click(typesTable(), typesTable()->model()->index(0, 0)); // All Types
    QAbstractItemModel* records = recordsTable()->model();
    ASSERT_EQ(records->rowCount(), 4);
    click(recordsTable(), records->index(rowOf(records, "bravo"), 0));
    EXPECT_EQ(editorTitleAfterDoubleClick(recordsTable(), records->index(rowOf(records, "bravo"), 0)), "bravo");

    // The tree: a type row opens and closes as before, a record row opens the editor.
    showMode(2);
    QAbstractItemModel* outline = tree()->model();
    const QModelIndex webLogins = outline->index(rowOf(outline, service->typeNameWithUID(kWeb)), 0);
    // Bravo came along from the column view, its type opened to show it.
    ASSERT_TRUE(tree()->isExpanded(webLogins));
    // Collapsed, so that the double click below has a closed type row to work on. The index stays
    // usable because collapsing changes the view and not the model.
    tree()->collapse(webLogins);
    {
        // A type row is no record: the double click's turn of the loop opens nothing.
        kv::test::ModalWatch watch;
        QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, centre(tree(), webLogins));
        // Two turns are given, in case the opening of a window is queued by the first and carried
        // out in the second. The watch lives in this block only, so the editor opened for alpha
        // further down is not counted.
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(watch.seen(), QStringList());
    }
    // The double click may already have opened the row again. expand() does nothing on an open
    // row, so the state is the same either way, and alpha has a rectangle to click.
    tree()->expand(webLogins);
    const QModelIndex alpha = outline->index(rowOf(outline, "alpha", webLogins), 0, webLogins);
    click(tree(), alpha);
    EXPECT_EQ(editorTitleAfterDoubleClick(tree(), alpha), "alpha");

    // The list.
    showMode(1);
    // Column 3 of the list shows the title. Any cell of the row would select the record, but the
    // tests keep to this column, and RightClickOnAnUnselectedListRowAddsIt reads the names back
    // from it.
    const QModelIndex delta = list()->model()->index(listRowOf("delta"), 3);
    click(list(), delta);
    EXPECT_EQ(editorTitleAfterDoubleClick(list(), delta), "delta");
}

// The focus is in the search field after the start and after the editor
// closes: from there Ctrl+E and Return open the selected record as they do
// from the list, and Return still keeps the search among the recent ones.
TEST_F(MainWindow, SearchFieldKeysOpenTheSelectedRecord) {
    // The window's shortcuts work in the active window.
    QWidget* window = controller->mainWindow();
    window->activateWindow();
    ASSERT_TRUE(kvtest::waitFor([window] { return QApplication::activeWindow() == window; }));
    auto* search = find<QLineEdit>("mSearchField");
    // This asks the window for its own focus widget and not the application, so the answer does
    // not depend on which window is active at that moment.
    EXPECT_EQ(controller->mainWindow()->focusWidget(), search);
    QAbstractItemModel* records = recordsTable()->model();
    click(recordsTable(), records->index(rowOf(records, "bravo"), 0));
    ASSERT_EQ(controller->records().detailCard()->headerTitle(), "bravo");
    // The click on bravo took the focus to the records table, so it is put back by hand before
    // keys are sent to the field.
    search->setFocus(Qt::ShortcutFocusReason);
    // Does for a key press what editorTitleAfterDoubleClick does for a mouse: the driver is armed,
    // the press is run, and the title is handed back once the editor is gone. The press comes as a
    // function so that it runs after the driver is ready.
    const auto editorTitleAfter = [&](const std::function<void()>& press) {
        QString shown;
        bool closed = false;
        ModalDriver driver;
        driver.then(cancelEditorKeepingTitle(shown, &closed));
        press();
        EXPECT_TRUE(kvtest::waitFor([&] { return closed && !QApplication::activeModalWidget(); }));
        return shown;
    };
    EXPECT_EQ(editorTitleAfter([&] { QTest::keyClick(search, Qt::Key_E, Qt::ControlModifier); }), "bravo");
    // The focus comes back only after the editor has closed, so it is waited for and not compared
    // at once. The next keys are typed into the field and would be lost if the focus were
    // elsewhere.
    EXPECT_TRUE(kvtest::waitFor([&] { return controller->mainWindow()->focusWidget() == search; }));

    QTest::keyClicks(search, "brav");
    // Typing narrows the list, but "brav" still matches bravo and its selection survives. Without
    // that, the Return below would have no record to open.
    ASSERT_EQ(controller->records().detailCard()->headerTitle(), "bravo");
    EXPECT_EQ(editorTitleAfter([&] { QTest::keyClick(search, Qt::Key_Return); }), "bravo");
    // The newest search stands at place 0. value(0) gives an empty string when the list is empty,
    // so a search that was not kept shows up as a plain mismatch.
    EXPECT_EQ(controller->views().recentSearches().value(0), "brav");
    EXPECT_TRUE(kvtest::waitFor([&] { return controller->mainWindow()->focusWidget() == search; }));
    // The keypad's Enter is a key code of its own, different from Return, so it needs its own
    // check.
    EXPECT_EQ(editorTitleAfter([&] { QTest::keyClick(search, Qt::Key_Enter, Qt::KeypadModifier); }), "bravo");

    // With no record selected Return only keeps the search.
    search->clear();
    recordsTable()->clearSelection();
    // An item index of -1 means that the card shows no record. This is asserted before typing, so
    // that an editor staying closed below can be put down to the missing selection.
    ASSERT_EQ(controller->records().detailCard()->itemIndex(), -1);
    QTest::keyClicks(search, "alp");
    // The watch starts before the key press, so a window opened directly by the press and one
    // opened in the following turn of the loop are both seen.
    kv::test::ModalWatch none;
    QTest::keyClick(search, Qt::Key_Return);
    QApplication::processEvents(); // the open waits for this turn of the loop

    EXPECT_EQ(none.seen(), QStringList());
    EXPECT_EQ(controller->views().recentSearches().value(0), "alp");
}

TEST_F(MainWindow, ViewMenuTogglesDetailsAndMasking) {
    QAction* details = controller->views().showDetailsMenuItem();
    QAction* mask = controller->views().maskMenuItem();
    ASSERT_TRUE(details && mask);
    EXPECT_EQ(details->data().toInt(), 400);
    EXPECT_EQ(mask->data().toInt(), 401);
    auto* container = find<QWidget>("mDetailsViewContainer");
    auto* split = find<QSplitter>("mMainSplitView");
    // Each mode has its own toggle button, and all three must agree with the menu item even though
    // only the current mode's button can be seen. They are checked while the details are shown.
    const QList<QToolButton*> toggles{find<QToolButton>("mColumnToggleInfoButton"),
                                      find<QToolButton>("mListToggleInfoButton"),
                                      find<QToolButton>("mTreeToggleInfoButton")};
    // Remembered before the first hiding. A splitter reports a hidden pane as size 0, so comparing
    // the whole list after the second choice shows that the details pane and its neighbours all
    // got their widths back.
    const QList<int> sizes = split->sizes();
    EXPECT_EQ(details->text(), "Hide Details");
    chooseMenuItem("mViewMenu", details);
    EXPECT_FALSE(container->isVisible());
    EXPECT_EQ(details->text(), "Show Details");
    for (QToolButton* b : toggles)
        EXPECT_FALSE(b->isChecked());
    chooseMenuItem("mViewMenu", details);
    EXPECT_TRUE(container->isVisible());
    EXPECT_EQ(details->text(), "Hide Details");
    for (QToolButton* b : toggles)
        EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(split->sizes(), sizes) << "the panes take their places again";
    // The button's click keeps the menu in step.
    QTest::mouseClick(toggles.at(0), Qt::LeftButton);
    EXPECT_EQ(details->text(), "Show Details");
    EXPECT_FALSE(container->isVisible());

    // Masked at the start: the item offers to unmask.
    showMode(1);
    auto* maskButton = find<QToolButton>("mUnmaskButton");
    // The button is checked while the data is masked, and the menu text names the opposite action:
    // checked goes with "Unmask", unchecked with "Mask".
    ASSERT_TRUE(maskButton->isChecked());
    EXPECT_EQ(mask->text(), "Unmask");
    const QModelIndex secret = list()->model()->index(listRowOf("alpha"), 5); // the password, masked
    // The text is copied now, while the list is still masked. After the switch the same cell gives
    // the real password, and the comparison below would have nothing to stand against.
    const QString maskedText = secret.data().toString();
    chooseMenuItem("mViewMenu", mask);
    EXPECT_FALSE(maskButton->isChecked());
    EXPECT_EQ(mask->text(), "Mask");
    EXPECT_EQ(maskButton->toolTip(), "Mask");
    // The index is made afresh after the switch, with the row looked up again, so the check does
    // not lean on an index taken before the list changed.
    EXPECT_EQ(list()->model()->index(listRowOf("alpha"), 5).data().toString(), "secret");
    EXPECT_NE(maskedText, "secret");
    EXPECT_TRUE(log.entries.contains("Unmask Data: "));
    QTest::mouseClick(maskButton, Qt::LeftButton);
    EXPECT_EQ(mask->text(), "Unmask");
    EXPECT_TRUE(log.entries.contains("Mask Data: "));
}

TEST_F(MainWindow, RecordButtonsFollowTheSelectionInEveryView) {
    struct States {
        bool edit, remove, duplicate, autoFill, print, attachment;
    };
    // Edit, delete, AutoFill, print and attachment are single buttons shared by the modes, while
    // each mode has its own duplicate button. That is why only this one name is passed in.
    const auto states = [&](const char* duplicateButton) {
        return States{find<QToolButton>("mEditButton")->isEnabled(),
                      find<QToolButton>("mDeleteButton")->isEnabled(),
                      find<QToolButton>(duplicateButton)->isEnabled(),
                      find<QToolButton>("mAutoFillButton")->isEnabled(),
                      find<QToolButton>("mPrintRecordButton")->isEnabled(),
                      find<QToolButton>("mAttachmentButton")->isEnabled()};
    };
    // The fields are compared one by one, so a failure names both the situation and the button
    // instead of only saying that two sets differ.
    const auto expect = [](const States& s, const States& want, const char* what) {
        EXPECT_EQ(s.edit, want.edit) << what << ": edit";
        EXPECT_EQ(s.remove, want.remove) << what << ": delete";
        EXPECT_EQ(s.duplicate, want.duplicate) << what << ": duplicate";
        EXPECT_EQ(s.autoFill, want.autoFill) << what << ": AutoFill";
        EXPECT_EQ(s.print, want.print) << what << ": print";
        EXPECT_EQ(s.attachment, want.attachment) << what << ": attachment";
    };
    expect(states("mColumnDuplicateButton"), {false, false, false, false, false, false}, "column, nothing chosen");
    click(typesTable(), typesTable()->model()->index(0, 0));
    QAbstractItemModel* records = recordsTable()->model();
    click(recordsTable(), records->index(rowOf(records, "alpha"), 0));
    expect(states("mColumnDuplicateButton"), {true, true, true, true, true, true}, "column, a web login");
    click(recordsTable(), records->index(rowOf(records, "charlie"), 0));
    // Charlie is not a web login. Everything a single record allows stays on and only AutoFill
    // goes off, which shows that this button depends on the type and not just on the number of
    // rows.
    expect(states("mColumnDuplicateButton"), {true, true, true, false, true, true}, "column, another type");

    showMode(1);
    click(list(), list()->model()->index(listRowOf("bravo"), 3));
    expect(states("mListDuplicateButton"), {true, true, true, true, true, true}, "list, one web login");
    // With Ctrl held, delta joins bravo in the selection. Of the six buttons only delete works on
    // several records, so it is the only one expected to stay enabled.
    click(list(), list()->model()->index(listRowOf("delta"), 3), Qt::ControlModifier);
    expect(states("mListDuplicateButton"), {false, true, false, false, false, false}, "list, two rows");

    showMode(2);
    QAbstractItemModel* outline = tree()->model();
    const QModelIndex webLogins = outline->index(rowOf(outline, service->typeNameWithUID(kWeb)), 0);
    click(tree(), webLogins);
    expect(states("mTreeDuplicateButton"), {false, false, false, false, false, false}, "tree, a type row");
    // The record rows have no place on the screen while their type is closed, so the row is opened
    // before its first child is clicked.
    tree()->expand(webLogins);
    click(tree(), outline->index(0, 0, webLogins));
    expect(states("mTreeDuplicateButton"), {true, true, true, true, true, true}, "tree, a record row");

    // A button acts: Edit opens the editor on the tree's record.
    QString shown;
    ModalDriver driver;
    driver.then(cancelEditorKeepingTitle(shown));
    QTest::mouseClick(find<QToolButton>("mEditButton"), Qt::LeftButton);
    ASSERT_TRUE(kvtest::waitFor([&] { return driver.finished() && !QApplication::activeModalWidget(); }));
    // The first child may be any of the three web logins, so the expected title is read from the
    // tree and not written out.
    EXPECT_EQ(shown, outline->index(0, 0, webLogins).data().toString());
}

TEST_F(MainWindow, RightClickOnAnUnselectedListRowAddsIt) {
    showMode(1);
    QMenu* menu = controller->mainWindow()->findChild<QMenu*>(QStringLiteral("mItemContextualMenu"));
    ASSERT_TRUE(menu);
    click(list(), list()->model()->index(listRowOf("alpha"), 3));
    const QModelIndex charlie = list()->model()->index(listRowOf("charlie"), 3);
    rightClick(list(), charlie);
    ASSERT_TRUE(kvtest::waitFor([&] { return menu->isVisible(); }));
    QStringList selected;
    // Asking for column 3 gives one index for each selected row, in the title column, so the names
    // can be read directly.
    for (const QModelIndex& row : list()->selectionModel()->selectedRows(3))
        selected << row.data().toString();
    // A selection has no promised order, so the names are sorted before they are compared.
    selected.sort();
    EXPECT_EQ(selected, (QStringList{"alpha", "charlie"}));
    // Alpha and charlie have different types, so no single type describes the selection. The
    // category menu must be free of ticks too, whatever the categories of the two are.
    for (QMenu* sub : {controller->mainWindow()->findChild<QMenu*>(QStringLiteral("mContextTypeMenu")),
                       controller->mainWindow()->findChild<QMenu*>(QStringLiteral("mContextCategoryMenu"))})
        for (QAction* entry : sub->actions())
            EXPECT_FALSE(entry->isChecked()) << qPrintable(entry->text());
    // The menu is closed before the second right click. Left open, it would satisfy the next wait
    // at once, without having been opened again.
    menu->close();
    // A right click on a row already selected keeps the selection as it is.
    rightClick(list(), charlie);
    ASSERT_TRUE(kvtest::waitFor([&] { return menu->isVisible(); }));
    EXPECT_EQ(list()->selectionModel()->selectedRows().size(), 2);
    menu->close();
}

TEST_F(MainWindow, ToolbarArrangementIsKeptAcrossLaunches) {
    KVLCustomToolBar* toolbar = controller->toolbar();
    // The starting order, kept for the end of the test, where the default set must bring back
    // exactly this list. These are identifiers, while the palette shows labels: "Different Views
    // type" appears there as "View Mode" and "Options toolbar" as "Preferences".
    const QStringList defaultSet = toolbar->itemIdentifiers();
    EXPECT_EQ(defaultSet, (QStringList{"Toolbar Categories", "Types", "Different Views type", "Options toolbar",
                                       "Toolbar Lock", "NSToolbarCustomizeToolbarItem",
                                       "NSToolbarFlexibleSpaceItem", "Search bar"}));
    EXPECT_TRUE(defaults->valueForKey("Types ToolBar Item Presence").toBool());

    const auto rowOfItem = [](QListWidget* list, const QString& label) {
        for (int r = 0; r < list->count(); ++r)
            if (list->item(r)->text() == label)
                return r;
        return -1;
    };
    const auto clickRow = [](QListWidget* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    };
    const auto clickButton = [](QWidget* palette, const char* name) {
        QTest::mouseClick(palette->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    };
    QStringList offered;
    ModalDriver driver;
    driver.on("mToolbarCustomizationPalette", [&](QWidget* palette) {
        auto* allowed = palette->findChild<QListWidget*>("mAllowedItemsList");
        auto* items = palette->findChild<QListWidget*>("mToolbarItemsList");
        for (int r = 0; r < allowed->count(); ++r)
            offered << allowed->item(r)->text();
        // Out with the Types item; the search field one place up; a separator after it.
        clickRow(items, rowOfItem(items, "Types"));
        // Each button acts on the row selected just before it. Without Types the list ends with
        // Customize, Flexible Space, Search. Moving Search up gives Customize, Search, Flexible
        // Space, and the separator goes in after the selected Search: Customize, Search,
        // Separator, Flexible Space. That is the end of the arranged list below.
        clickButton(palette, "mRemoveItemButton");
        clickRow(items, rowOfItem(items, "Search"));
        clickButton(palette, "mMoveUpButton");
        clickRow(allowed, rowOfItem(allowed, "Separator"));
        clickButton(palette, "mAddItemButton");
        // A view item that is already there cannot go in twice.
        clickRow(allowed, rowOfItem(allowed, "Lock"));
        EXPECT_FALSE(palette->findChild<QPushButton*>("mAddItemButton")->isEnabled());
        // Icon only is kept; text only is not a mode of this toolbar.
        auto* mode = palette->findChild<QComboBox*>("mDisplayModePopup");
        mode->setCurrentIndex(1);
        // Setting the index from code does not emit activated, which Qt sends only for a choice
        // made by the user, so the signal is emitted by hand. Entry 1 is taken and later read back
        // as display mode 2. Entry 2 is turned down, and the box goes back to 1.
        emit mode->activated(1);
        mode->setCurrentIndex(2);
        emit mode->activated(2);
        EXPECT_EQ(mode->currentIndex(), 1);
        clickButton(palette, "mDoneButton");
    });
    QAction* customize = controller->mainWindow()->findChild<QAction*>("kCustomizeToolbarMenuItem");
    ASSERT_TRUE(customize);
    chooseMenuItem("mViewMenu", customize);
    ASSERT_TRUE(kvtest::waitFor([&] { return driver.finished() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(offered, (QStringList{"Space", "Separator", "Categories", "View Mode", "Types", "Preferences", "Lock",
                                    "Customize", "Flexible Space", "Search"}))
        << "every allowed item, the Types item included";
    const QStringList arranged{"Toolbar Categories", "Different Views type", "Options toolbar", "Toolbar Lock",
                               "NSToolbarCustomizeToolbarItem", "Search bar", "NSToolbarSeparatorItem",
                               "NSToolbarFlexibleSpaceItem"};
    EXPECT_EQ(toolbar->itemIdentifiers(), arranged);
    EXPECT_EQ(toolbar->itemWithIdentifier("Types"), nullptr);
    EXPECT_FALSE(defaults->valueForKey("Types ToolBar Item Presence").toBool());
    EXPECT_EQ(toolbar->displayMode(), 2);

    // The next launch shows the same toolbar.
    quit();
    launch();
    // The toolbar is asked for again because the earlier pointer belongs to the window that was
    // quit. The menu action is looked up again further down for the same reason.
    toolbar = controller->toolbar();
    EXPECT_EQ(toolbar->itemIdentifiers(), arranged);
    EXPECT_EQ(toolbar->displayMode(), 2);
    EXPECT_FALSE(defaults->valueForKey("Types ToolBar Item Presence").toBool());
    QAction* search = toolbar->itemWithIdentifier("Search bar");
    ASSERT_TRUE(search);
    EXPECT_TRUE(toolbar->widgetForAction(search)->isVisible());

    // The Types item back in, through the palette's default set: the presence follows.
    ModalDriver again;
    again.on("mToolbarCustomizationPalette", [&](QWidget* palette) {
        clickButton(palette, "mDefaultSetButton");
        clickButton(palette, "mDoneButton");
    });
    chooseMenuItem("mViewMenu", controller->mainWindow()->findChild<QAction*>("kCustomizeToolbarMenuItem"));
    ASSERT_TRUE(kvtest::waitFor([&] { return again.finished() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(toolbar->itemIdentifiers(), defaultSet);
    // Presence and visibility are two things: the setting says that the item is part of the
    // arrangement, while the mode decides whether it is drawn. After the relaunch the window is in
    // the column view, so the item is present and hidden at once.
    EXPECT_TRUE(defaults->valueForKey("Types ToolBar Item Presence").toBool());
    // The column view still hides it.
    EXPECT_FALSE(toolbar->itemWithIdentifier("Types")->isVisible());
}

TEST_F(MainWindow, ToolbarPaletteArrangesByDragAndDrop) {
    // The events a drag delivers where it ends: enter, move, drop, carrying
    // what the list the drag starts from gives for the dragged entry.
    const auto drag = [](QListWidget* from, int row, QListWidget* onto, QPoint at) {
        // mimeData hands its result to the caller, so the pointer is owned here and must live
        // until the drop has been delivered. The events only borrow it.
        std::unique_ptr<QMimeData> data(from->model()->mimeData({from->model()->index(row, 0)}));
        const Qt::DropActions actions = Qt::MoveAction | Qt::CopyAction;
        QDragEnterEvent enter(at, actions, data.get(), Qt::LeftButton, {});
        // A scrolling widget receives its drag events on the viewport, and the position given is
        // in viewport coordinates, the same ones visualItemRect uses.
        QApplication::sendEvent(onto->viewport(), &enter);
        QDragMoveEvent move(at, actions, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(onto->viewport(), &move);
        QDropEvent drop(QPointF(at), actions, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(onto->viewport(), &drop);
        return drop.isAccepted();
    };
    const auto rowOf = [](QListWidget* list, const QString& label) {
        for (int r = 0; r < list->count(); ++r)
            if (list->item(r)->text() == label)
                return r;
        return -1;
    };
    const auto upperHalf = [](QListWidget* list, int row) {
        // Two pixels below the row's top edge lies in its upper half, which places the dropped
        // entry before that row. The ten pixels to the right keep the point inside the row.
        return list->visualItemRect(list->item(row)).topLeft() + QPoint(10, 2);
    };
    KVLCustomToolBar* toolbar = controller->toolbar();
    ModalDriver driver;
    driver.on("mToolbarCustomizationPalette", [&](QWidget* palette) {
        auto* allowed = palette->findChild<QListWidget*>("mAllowedItemsList");
        auto* items = palette->findChild<QListWidget*>("mToolbarItemsList");
        // A separator from the allowed items before the first item.
        EXPECT_TRUE(drag(allowed, rowOf(allowed, "Separator"), items, upperHalf(items, 0)));
        // The search field moved before the View Mode item.
        EXPECT_TRUE(drag(items, rowOf(items, "Search"), items, upperHalf(items, rowOf(items, "View Mode"))));
        // The Lock item is there already: a second one is refused.
        drag(allowed, rowOf(allowed, "Lock"), items, upperHalf(items, 0));
        // Dragged back onto the allowed items, the Types item leaves the toolbar.
        EXPECT_TRUE(drag(items, rowOf(items, "Types"), allowed, upperHalf(allowed, 0)));
        // Below the last entry: the end of the toolbar.
        EXPECT_TRUE(drag(items, rowOf(items, "Categories"), items,
                         items->visualItemRect(items->item(items->count() - 1)).bottomLeft() + QPoint(10, 20)));
        // Eight entries again: the separator came in and Types went out. Step by step, Separator
        // goes to the front, Search moves before View Mode, Types leaves, and Categories moves
        // from second place to the end, which gives the order expected after the palette closes.
        EXPECT_EQ(items->count(), static_cast<int>(toolbar->itemIdentifiers().size()));
        QTest::mouseClick(palette->findChild<QPushButton*>("mDoneButton"), Qt::LeftButton);
    });
    chooseMenuItem("mViewMenu", controller->mainWindow()->findChild<QAction*>("kCustomizeToolbarMenuItem"));
    ASSERT_TRUE(kvtest::waitFor([&] { return driver.finished() && !QApplication::activeModalWidget(); }));
    // The full list also settles the refused Lock item: its drop result is not looked at above,
    // but "Toolbar Lock" may appear here only once.
    EXPECT_EQ(toolbar->itemIdentifiers(),
              (QStringList{"NSToolbarSeparatorItem", "Search bar", "Different Views type", "Options toolbar",
                           "Toolbar Lock", "NSToolbarCustomizeToolbarItem", "NSToolbarFlexibleSpaceItem",
                           "Toolbar Categories"}));
    EXPECT_FALSE(defaults->valueForKey("Types ToolBar Item Presence").toBool());
}

TEST_F(MainWindow, TypesItemFollowsTheModeButtons) {
    KVLCustomToolBar* toolbar = controller->toolbar();
    QAction* types = toolbar->itemWithIdentifier("Types");
    ASSERT_TRUE(types);
    auto* view = find<QWidget>("mToolbarTypesView");
    // The window starts in the column view, so every step is a real change of mode. The list is
    // entered once from the column view and once from the tree, and the item must appear both
    // times.
    const struct {
        const char* button;
        bool shown;
    } steps[] = {{"mListModeButton", true}, {"mTreeModeButton", false}, {"mListModeButton", true},
                 {"mColumnModeButton", false}};
    for (const auto& step : steps) {
        auto* button = find<QAbstractButton>(step.button);
        ASSERT_TRUE(button && button->isVisible()) << step.button;
        QTest::mouseClick(button, Qt::LeftButton);
        const QString label = step.shown ? QStringLiteral("Types") : QString();
        // The widget's visibility is waited for, and the action's state, texts and tooltips are
        // read after that. The label is empty whenever the item is hidden.
        EXPECT_TRUE(kvtest::waitFor([&] { return view->isVisible() == step.shown; })) << step.button;
        EXPECT_EQ(types->isVisible(), step.shown) << step.button;
        EXPECT_EQ(types->text(), label) << step.button;
        EXPECT_EQ(types->toolTip(), label) << step.button;
        EXPECT_EQ(view->toolTip(), label) << step.button;
        EXPECT_EQ(controller->listLogic().mode() == DisplayMode::List, step.shown) << step.button;
        if (step.shown)
            EXPECT_TRUE(find<QWidget>("mTypesPopup")->isEnabled());
    }
    // The palette still names the item while its label is cleared.
    EXPECT_EQ(toolbar->paletteLabel("Types"), "Types");
}

TEST_F(MainWindow, CardTakesTheListColour) {
    showMode(1);
    click(list(), list()->model()->index(listRowOf("alpha"), 3));
    MVDetailsView* card = controller->records().detailCard();
    ASSERT_EQ(card->headerTitle(), "alpha");
    // Grabs the card anew at each call, so the same expression reads the colour before and after
    // the change. The pixel lies three in from the corner, on the card's background.
    const auto corner = [&] { return card->grab().toImage().pixelColor(3, 3); };
    EXPECT_EQ(corner(), service->color()) << "the user's colour from the start";
    // Chosen in the preferences: the Format pane's colour well, the colour
    // dialog's HTML field, then OK in both.
    const QColor green(0x2e, 0x8b, 0x57);
    // If the user's colour were already this green, the checks at the end would pass without
    // anything having been chosen.
    ASSERT_NE(service->color(), green);
    ModalDriver colourDialog;
    // Set up before the preferences driver, because the colour dialog is opened from inside that
    // driver's step. While the preferences window is the modal one, the cast fails and the step
    // answers false.
    colourDialog.then([&](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        if (!dialog || !dialog->isVisible())
            return false;
        for (QLineEdit* field : dialog->findChildren<QLineEdit*>())
            if (field->text().startsWith('#')) {
                // The dialog has several line edits, and the HTML field is recognised by its
                // leading '#'. Its text is selected first so that the typed "#2e8b57" replaces it
                // instead of being added to it.
                field->selectAll();
                QTest::keyClicks(field, green.name());
                QTest::keyClick(field, Qt::Key_Tab);
            }
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        return true;
    });
    ModalDriver preferences;
    preferences.on("OptionsWindowController", [&](QWidget* window) {
        auto* options = qobject_cast<MVOptionsWindowController*>(window);
        auto* bar = window->findChild<QToolBar*>("MyToolBar");
        QTest::mouseClick(bar->widgetForAction(bar->findChild<QAction*>("Format")), Qt::LeftButton);
        EXPECT_EQ(options->activeView(), options->paneView("Format"));
        QTest::mouseClick(window->findChild<QPushButton*>("mRowColorWell"), Qt::LeftButton);
        QTest::mouseClick(options->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(find<QToolButton>("mToolbarOptionButton"), Qt::LeftButton);
    // Two nested windows have to open, be filled in and close again, so this wait gets a longer
    // limit of ten seconds and asks for both drivers to be done.
    ASSERT_TRUE(kvtest::waitFor(
        [&] { return preferences.finished() && colourDialog.finished() && !QApplication::activeModalWidget(); },
        10000));
    EXPECT_EQ(service->color(), green);
    EXPECT_EQ(corner(), green);
    EXPECT_EQ(card->headerTitle(), "alpha");
}

TEST_F(MainWindow, TreeDrawsEmptyWhileAPhoneSyncRuns) {
    showMode(2);
    QAbstractItemModel* outline = tree()->model();
    ASSERT_GT(outline->rowCount(), 0);
    const QModelIndex first = outline->index(0, 0);
    const QString name = first.data().toString();
    ASSERT_FALSE(name.isEmpty());
    controller->sync().beginPhoneSync();
    // Text and picture are both checked, since either one alone would still leave something drawn.
    // The index is asked for again and not reused, so the check does not depend on what the start
    // of the sync does to older indexes.
    EXPECT_FALSE(outline->index(0, 0).data().isValid());
    EXPECT_FALSE(outline->index(0, 0).data(Qt::DecorationRole).isValid());
    controller->sync().endPhoneSync();
    EXPECT_EQ(outline->index(0, 0).data().toString(), name);
}

TEST_F(MainWindow, AttachmentControlsFollowTheRecord) {
    QFile source(root.filePath("note.txt"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("attached");
    // Closed before the record is added, so that the text is on the disk and not in the file
    // object's buffer when the path is handed over.
    source.close();
    QVariantMap item{{QString(keys::kTypeUID), kWeb},
                     {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                     {QString(keys::kField1), QStringLiteral("echo")},
                     {QString(keys::kAttachment), QVariantMap{{QString(keys::kAttachmentName), QStringLiteral("note.txt")},
                                                              {QString(keys::kAttachmentPath), source.fileName()}}}};
    ASSERT_EQ(service->addNewItem(item), 0);
    // The record went straight into the service, so the window is told to refresh before "echo" is
    // looked up in the list.
    controller->views().updateTables();
    showMode(1);
    QAction* itemMenu = controller->mainWindow()->findChild<QAction*>(QStringLiteral("kAttachmentMenuItemTag"));
    QAction* contextItem = nullptr;
    // The context menu's entries are told apart by the number in their data, and the attachment
    // entry carries 713.
    for (QAction* a : controller->mainWindow()->findChild<QMenu*>(QStringLiteral("mItemContextualMenu"))->actions())
        if (a->data().toInt() == 713)
            contextItem = a;
    ASSERT_TRUE(itemMenu && contextItem);
    auto* button = find<QToolButton>("mAttachmentButton");
    // Icons cannot be compared with each other, so each is drawn at 16 by 16 and the pixels are
    // compared.
    const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const QImage deleteImage = image(QIcon(QStringLiteral(":/kevrolin/images/DeleteAttachment.png")));
    const QImage addImage = image(QIcon(QStringLiteral(":/kevrolin/images/AddAttachment.png")));
    // If both files gave the same picture, or neither could be loaded, the comparisons below could
    // not tell the two states apart.
    ASSERT_NE(deleteImage, addImage);
    // Echo comes first, with its attachment, and alpha second, without one. The controls therefore
    // have to change to "Delete Attachment" and then back to "Add Attachment" within one run.
    for (const auto& [record, title, picture] :
         {std::tuple{"echo", "Delete Attachment", deleteImage}, std::tuple{"alpha", "Add Attachment", addImage}}) {
        click(list(), list()->model()->index(listRowOf(record), 3));
        EXPECT_EQ(itemMenu->text(), title) << record;
        EXPECT_EQ(contextItem->text(), title) << record;
        EXPECT_EQ(button->toolTip(), title) << record;
        EXPECT_EQ(image(itemMenu->icon()), picture) << record;
        EXPECT_EQ(image(contextItem->icon()), picture) << record;
        EXPECT_EQ(image(button->icon()), picture) << record;
    }
}

TEST_F(MainWindow, MenuImagesComeWithTheApplication) {
    // Drawn from the application's own resources, whatever icon theme the desktop has (here: none).
    QIcon::setThemeName(QString());
    // One pixel that is not fully transparent is enough. An icon without any image gives a picture
    // of height 0, the loops do not run, and the answer is false, so a missing resource fails in
    // the same way as an empty one.
    const auto drawn = [](const QIcon& icon) {
        const QImage image = icon.pixmap(16, 16).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > 0)
                    return true;
        return false;
    };
    auto* context = controller->mainWindow()->findChild<QMenu*>(QStringLiteral("mItemContextualMenu"));
    ASSERT_TRUE(context);
    int shown = 0;
    for (QAction* item : context->actions()) {
        const int tag = item->data().toInt();
        if (item->isSeparator() || tag == 701 || tag == 702) // the two submenus carry a blank image
            continue;
        EXPECT_TRUE(drawn(item->icon())) << qPrintable(item->text());
        ++shown;
    }
    // The count guards the loop itself: a menu that lost entries would otherwise pass with fewer
    // checks. It has to be changed when an entry with an image is added or removed.
    EXPECT_EQ(shown, 13);
    for (const char* name : {"kAddRecordMenuItem", "kEditRecordMenuItem", "kDeleteRecordMenuItem",
                             "kDuplicateRecordMenuItem", "kAttachmentMenuItemTag", "kLockMenuItemTag"}) {
        QAction* item = controller->mainWindow()->findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_TRUE(item) << name;
        EXPECT_TRUE(drawn(item->icon())) << name;
    }
    for (const char* button : {"mEditButton", "mDeleteButton", "mAutoFillButton", "mPrintRecordButton",
                               "mAttachmentButton", "mListDuplicateButton"})
        EXPECT_TRUE(drawn(find<QToolButton>(button)->icon())) << button;
}

TEST_F(MainWindow, MenuItemsCarryTheirOwnTagsAndImages) {
    QIcon::setThemeName(QString());
    std::map<int, QAction*> byTag;
    for (const char* name : {"mFileMenu", "mEditMenu", "mItemMenu", "mViewMenu"}) {
        auto* menu = controller->mainWindow()->findChild<QMenu*>(QString::fromLatin1(name));
        ASSERT_TRUE(menu) << name;
        for (QAction* item : menu->actions()) {
            // Entries without a whole number in their data have no tag and are left out. Tagged
            // entries that open submenus are kept, and two of them are looked up further down.
            if (item->isSeparator() || item->data().typeId() != QMetaType::Int)
                continue;
            // emplace keeps the entry that came first and reports false for a second item with the
            // same tag, so the message can name both. The map spans all four menus, which makes a
            // tag unique across them and not just within one.
            const auto [at, fresh] = byTag.emplace(item->data().toInt(), item);
            EXPECT_TRUE(fresh) << "tag " << at->first << " on " << qPrintable(at->second->text()) << " and "
                               << qPrintable(item->text());
        }
    }
    // A tag that is not in the map gives an empty name, so the comparison fails with the tag
    // printed, where at() alone would throw.
    const auto named = [&](int tag) { return byTag.count(tag) ? byTag.at(tag)->objectName() : QString(); };
    const std::pair<int, const char*> itemMenu[] = {
        {300, "kAddRecordMenuItem"},       {301, "kEditRecordMenuItem"},      {302, "kDeleteRecordMenuItem"},
        {303, "kDuplicateRecordMenuItem"}, {304, "kCustomizeFieldsMenuItem"}, {305, "kWebLoginMenuItem"},
        {306, "kPrintRecordMenuItem"},     {307, "kAttachmentMenuItemTag"},   {101, "kEditTypesMenuItemTag"},
        {102, "kEditCategoriesMenuItemTag"}, {218, "kEditUsersMenuItemTag"},  {104, "kPageSetupMenuItem"},
        {105, "kPrintMenuItem"},           {114, "kInstallRemovableMenuItem"}, {115, "kInstallBrowserMenuItem"},
        {130, "kResetMenuItem"},           {400, "kShowDetailsMenuItemTag"},  {401, "kMaskMenuItemTag"}};
    for (const auto& [tag, name] : itemMenu)
        EXPECT_EQ(named(tag), QString::fromLatin1(name)) << tag;
    ASSERT_TRUE(byTag.count(106) && byTag.count(107));
    // For these two the name sits on the submenu and not on the entry that opens it, so they are
    // checked apart from the table above.
    EXPECT_EQ(byTag.at(106)->menu()->objectName(), "mImportMenu");
    EXPECT_EQ(byTag.at(107)->menu()->objectName(), "mExportMenu");

    // The File and Edit commands without a picture keep a blank 16 by 16 column.
    const auto blank = [](const QIcon& icon) {
        // Having no icon at all does not count as blank. The icon must offer a 16 by 16 size whose
        // pixels are all transparent, which keeps the texts of these commands in line with those
        // that have a picture.
        if (icon.isNull() || !icon.availableSizes().contains(QSize(16, 16)))
            return false;
        const QImage image = icon.pixmap(16, 16).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > 0)
                    return false;
        return true;
    };
    for (int tag : {100, 101, 102, 104, 105, 106, 107, 108, 109, 110, 113, 114, 115, 116, 130, 206, 207, 216, 217, 218,
                    219})
        if (byTag.count(tag))
            EXPECT_TRUE(blank(byTag.at(tag)->icon())) << tag;
    // Unlike the list above, every tag here has to exist: at() throws for a missing one, which
    // ends the test as failed.
    for (int tag : {103, 200, 201, 202, 300, 301, 302, 303, 304, 305, 306, 307})
        EXPECT_FALSE(blank(byTag.at(tag)->icon())) << tag;

    // Chosen with the mouse, the item tagged 303 duplicates the record.
    showMode(1);
    click(list(), list()->model()->index(listRowOf("alpha"), 3));
    QString proposed;
    ModalDriver driver;
    driver.then(cancelEditorKeepingTitle(proposed));
    chooseMenuItem("mItemMenu", byTag.at(303));
    ASSERT_TRUE(kvtest::waitFor([&] { return driver.finished() && !QApplication::activeModalWidget(); }));
    // The title the editor proposes shows that the command worked on the selected alpha and made a
    // copy of it. The driver's step then cancels the editor.
    EXPECT_EQ(proposed, "alpha Copy");
}

// Pictures for the documentation, checked on every run and written when KV_SCREENSHOT_DIR names a folder.
TEST_F(MainWindow, Pictures) {
    showMode(1);
    click(list(), list()->model()->index(listRowOf("alpha"), 3));

    // The View menu, drawn over the window where it opens.
    QMenuBar* bar = controller->mainWindow()->menuBar();
    auto* view = controller->mainWindow()->findChild<QMenu*>(QStringLiteral("mViewMenu"));
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(view->menuAction()).center());
    ASSERT_TRUE(kvtest::waitFor([&] { return view->isVisible(); }));
    // The pointer rests on the mask item so that the picture shows it highlighted, which is
    // checked through the menu's active action below.
    QTest::mouseMove(view, view->actionGeometry(controller->views().maskMenuItem()).center());
    QImage window = controller->mainWindow()->grab().toImage();
    // An open menu is a window of its own and does not appear in the main window's grab. Its
    // position is a screen position, so it is mapped into the main window, and the menu is painted
    // there by hand.
    const QPoint menuAt = controller->mainWindow()->mapFromGlobal(view->pos());
    {
        // The block ends the painter before the image is examined and saved, since an image should
        // not be read while a painter is still active on it.
        QPainter painter(&window);
        painter.drawPixmap(menuAt, view->grab());
    }
    EXPECT_TRUE(kvtest::showsPart(window, controller->mainWindow(), list()));
    EXPECT_TRUE(kvtest::showsPart(window, view, view, menuAt)) << "the View menu lies off the window";
    EXPECT_EQ(view->activeAction(), controller->views().maskMenuItem());
    kvtest::keepPicture(window, "view-menu.png");
    view->close();
    // The next menu is opened by a click on the bar. While this one is still open, that click
    // could go to closing it, so its end is awaited.
    ASSERT_TRUE(kvtest::waitFor([&] { return !view->isVisible(); }));

    // The File and Item menus with their images, the blank ones included.
    for (const auto& [name, file] : {std::pair{"mFileMenu", "file-menu.png"}, std::pair{"mItemMenu", "item-menu.png"}}) {
        auto* menu = controller->mainWindow()->findChild<QMenu*>(QString::fromLatin1(name));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(kvtest::waitFor([&] { return menu->isVisible(); }));
        EXPECT_GT(menu->actions().size(), 5) << name;
        kvtest::takePicture(menu, file);
        menu->close();
        ASSERT_TRUE(kvtest::waitFor([&] { return !menu->isVisible(); }));
    }

    // The toolbar's customization palette.
    ModalDriver driver;
    driver.on("mToolbarCustomizationPalette", [&](QWidget* palette) {
        auto* allowed = palette->findChild<QListWidget*>("mAllowedItemsList");
        // Row 4 of the allowed items is Types, counting from 0: Space, Separator, Categories, View
        // Mode, Types. The selection makes the picture show a chosen entry.
        allowed->setCurrentRow(4);
        kvtest::takePicture(palette, "toolbar-customization.png", {allowed});
        QTest::mouseClick(palette->findChild<QPushButton*>("mDoneButton"), Qt::LeftButton);
    });
    kv::test::triggerMenuItem(controller->mainWindow(), "kCustomizeToolbarMenuItem");
    // There is no wait here, unlike after chooseMenuItem: the palette is expected to have been
    // opened, pictured and closed by the time the trigger call returns.
    EXPECT_TRUE(driver.finished());

    // A green list colour: the lists and the card follow it.
    service->setColor(QColor(0x2e, 0x8b, 0x57));
    // Posted after the colour is set, so that whoever answers the notice by asking the service
    // finds the new colour already there.
    LocalNoticeCenter::shared().post(QString::fromLatin1(kNoticePreferenceChanged));
    MVDetailsView* card = controller->records().detailCard();
    const QImage green = kvtest::takePicture(controller->mainWindow(), "green-window.png", {list(), card});
    // The card's background, below its panels, is drawn in the colour.
    const QRect seen = card->visibleRegion().boundingRect();
    const QPoint corner = card->mapTo(controller->mainWindow(), seen.bottomLeft() + QPoint(3, -3));
    // The point is in widget units, but pixelColor counts the picture's own pixels. On a display
    // with a ratio of 2, the point (700, 600) is the pixel (1400, 1200).
    EXPECT_EQ(green.pixelColor(corner * green.devicePixelRatio()), QColor(0x2e, 0x8b, 0x57));
}

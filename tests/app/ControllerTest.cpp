/*
 * Drives the real main controller through whole launches and checks what the window shows, what
 * the preferences keep and when quitting saves. Except for the last test, which uses the launch
 * helper with a real user, the tests build the local Launch on a temporary folder; it joins
 * preferences, service, sample lists and controller, and a timer answers the first-password panel.
 * The usual order is construct, finish launching, work in the window, quit. A second Launch on the
 * same folder stands for the next start and sees only what the first one stored. The alert
 * presenter is shared by the process, so tests that replace it set it again at the end.
 */
#include "Fixture.h"
#include "app/PatternDrawing.h"
#include "app/views/KVLCustomToolBar.h"
#include "app/MVController.h"
#include "app/lock/LockController.h"
#include "app/views/ViewsController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVSplitView.h"
#include "app/views/MVTableView.h"
#include "app/views/RecordListModel.h"
#include "app/views/ServiceListSource.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/lock/KVLPatternSetPasswordWindowController.h"
#include "panels/lock/KVLPatternView.h"
#include "panels/lock/MVPasswordPanel.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVEventLog.h"
#include "service/MVUserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "RealApp.h"

using namespace kv;

namespace {

using kvtest::app;

using kvtest::drawPattern;

// One launch of the application on the preference file of a folder.
struct Launch {
    explicit Launch(const QString& configHome, kvtest::Lists& lists, RecordFileHooks file = {})
        : defaults(MVUserDefaults::Environment{.executablePath = {}, .configHome = configHome}),
          service(&defaults), source(lists.items, lists.types, lists.categories) {
        service.User_Preference_Management_Init();
        // No record file here: a first password (none) is taken as stored.
        service.setUserServiceHooks({.storePassword = [](const QString&) { return true; }});
        // Built here and not in the initializer list, so the preferences are set up and the
        // storePassword hook is in place before the controller exists. `file` is this launch's own
        // copy: a test can pass one set of hooks to several launches, and counters captured by
        // reference go on counting across them.
        controller =
            std::make_unique<MVController>(defaults, service, source, std::move(file));
        controller->lock().setSleepWakeMonitor(std::make_unique<ManualSleepWakeMonitor>());
        // A first launch asks for a first password: these runs go on without one.
        firstPassword.setInterval(2);
        // The panel is modal and blocks applicationDidFinishLaunching, but its event loop still
        // fires this timer, so the answer comes from inside the blocked call.
        QObject::connect(&firstPassword, &QTimer::timeout, [this] {
            auto* panel = qobject_cast<MVPasswordPanel*>(QApplication::activeModalWidget());
            // Passes over a panel already being answered, a modal window of another class (the
            // cast gives null) and a password panel that does not offer the no-password box. The
            // timer runs as long as the Launch lives, so a test that wants to handle the panel
            // itself has to stop it first.
            if (answering || !panel || !panel->noPasswordBox()->isVisible())
                return;
            // OK may turn the event loop; the panel is answered once.
            answering = true;
            panel->noPasswordBox()->setChecked(true);
            panel->passwordPanelOK();
            answering = false;
        });
        firstPassword.start();
    }
    // Looks below the main window by object name and type, and answers null when either does not
    // match. Most callers use the result unchecked, so the name passed must be the one the window
    // sets.
    template <typename T> T* find(const char* name) {
        return controller->mainWindow()->findChild<T*>(QString::fromLatin1(name));
    }
    void quit() {
        controller->applicationShouldTerminate();
        controller->applicationWillTerminate();
    }
    // The order of these members matters. The service holds on to the address of `defaults`, and
    // the controller is given references to the three members above it; declared after them, it is
    // built last and destroyed before them.
    MVUserDefaults defaults;
    KevrolinDataBaseWrapper service;
    ServiceListSource source;
    std::unique_ptr<MVController> controller;
    QTimer firstPassword;
    bool answering = false;
};

// The parameter is the value stored under ClearFiltersOnExit: with 0 the category and type filters
// come back at the next launch, with 1 they do not.
struct Persistence : ::testing::TestWithParam<int> {};

} // namespace

TEST(Controller, FirstLaunchWritesDefaultsAndShowsTheList) {
    app();
    QTemporaryDir dir;
    kvtest::Lists lists;
    Launch launch(dir.path(), lists);
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    EXPECT_FALSE(launch.defaults.valueForKey("Kevrolin First Run").toBool());
    EXPECT_TRUE(launch.defaults.valueForKey("Tip of the day").toBool());
    EXPECT_TRUE(launch.defaults.valueForKey("Types ToolBar Item Presence").toBool());
    EXPECT_EQ(launch.defaults.valueForKey("ClearFiltersOnExit").toInt(), 1);
    EXPECT_EQ(launch.defaults.valueForKey("PlaySoundOnLockAndUnlock").toInt(), 1);
    EXPECT_EQ(launch.defaults.valueForKey("ToolbarDisplayMode").toInt(), 1);
    // No stored mode is mode 0: the column view.
    EXPECT_EQ(launch.controller->listLogic().mode(), DisplayMode::Column);
    kvtest::showMode(*launch.controller, 1);
    EXPECT_EQ(launch.controller->listModel().rowCount(), 6);
    EXPECT_TRUE(launch.controller->mainWindow()->windowTitle().startsWith("Kevrolin - "));
    EXPECT_NE(launch.find<QLineEdit>("mSearchField"), nullptr);
    EXPECT_NE(launch.find<MVSplitView>("mSmartTypeSplitView"), nullptr);
    // The options command has its window; Lock is the controller's own.
    EXPECT_TRUE(launch.find<QToolButton>("mToolbarOptionButton")->isEnabled());
    EXPECT_TRUE(launch.find<QToolButton>("mToolbarLockButton")->isEnabled());
    launch.quit();
}

TEST(Controller, PopupCountsFollowTheSearchField) {
    app();
    QTemporaryDir dir;
    kvtest::Lists lists;
    Launch launch(dir.path(), lists);
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    kvtest::showMode(*launch.controller, 1);
    auto* categories = launch.find<QComboBox>("mCategoriesPopup");
    EXPECT_EQ(categories->itemText(1), "Bank (3)");
    // The popup is read right after setText, with no turn of the event loop, so the recount has to
    // happen within the text change itself. One row matches: "All Categories" counts 1, Banking
    // counts 1, and Bank falls from 3 to 0 and then shows no number at all. The entries keep their
    // places.
    launch.find<QLineEdit>("mSearchField")->setText("charlie");
    EXPECT_EQ(categories->itemText(0), "All Categories (1)");
    EXPECT_EQ(categories->itemText(1), "Bank");
    EXPECT_EQ(categories->itemText(2), "Banking (1)");
    EXPECT_EQ(launch.controller->listModel().rowCount(), 1);
    launch.quit();
}

// On a termination signal no one may be there to answer: a failed quit save
// is logged and the quit goes on; a quit the user asked for shows it.
TEST(Controller, FailedQuitSaveIsShownOnlyWhenTheUserQuits) {
    app();
    // Counts the alerts and answers at once, so no message box blocks the run. The test keeps its
    // own shared pointer to read the count after handing the presenter over.
    struct CountingAlerts : AlertPresenter {
        int shown = 0;
        int runAlert(const QString&, const QString&, const QString&, const QString&, const QString&) override {
            ++shown;
            return 1;
        }
    };
    auto alerts = std::make_shared<CountingAlerts>();
    setAlertPresenter(alerts);
    QTemporaryDir dir;
    kvtest::Lists lists;
    int backups = 0;
    RecordFileHooks full;
    full.saveToDataBase = [] { return -28; };
    // The comma expression counts the call and then answers 0 for success, while the save hook
    // above answers a nonzero result as its failure.
    full.doBackup = [&] { return ++backups, 0; };
    for (const bool onSignal : {true, false}) {
        Launch launch(dir.path(), lists, full);
        ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
        // Taken after launching, so that an alert shown during the start is not counted as one
        // from the quit.
        const int before = alerts->shown;
        launch.controller->setTerminatingOnSignal(onSignal);
        launch.quit();
        EXPECT_EQ(alerts->shown - before, onSignal ? 0 : 1) << onSignal;
    }
    // One backup for each of the two passes: the failed save stops the backup neither on a signal
    // nor when the user quits.
    EXPECT_EQ(backups, 2) << "the rest of the quit work ran";
    setAlertPresenter(nullptr);
}

TEST(Controller, QuitSavesAndBacksUpOnce) {
    app();
    QTemporaryDir dir;
    kvtest::Lists lists;
    int saves = 0, backups = 0;
    RecordFileHooks file;
    file.saveToDataBase = [&] { return ++saves, 0; };
    file.doBackup = [&] { return ++backups, 0; };
    // Declared ahead of both launches, which only get its address, so it outlives them. Creating
    // the log writes no file, so the file's existence tells whether terminating has saved it.
    MVEventLog log(dir.filePath("log.plist"));
    {
        // No save before launching has finished.
        Launch launch(dir.path(), lists, file);
        launch.controller->setEventLog(&log);
        launch.controller->applicationWillTerminate();
        EXPECT_EQ(saves + backups, 0);
        EXPECT_FALSE(QFile::exists(dir.filePath("log.plist")));
    }
    Launch second(dir.path(), lists, file);
    second.controller->setEventLog(&log);
    ASSERT_TRUE(second.controller->applicationDidFinishLaunching());
    second.controller->applicationShouldTerminate();
    second.controller->applicationWillTerminate();
    // The first applicationWillTerminate has done the work, so this repeat must add nothing: both
    // counters stay at 1.
    second.controller->applicationWillTerminate(); // delegate and notice both call it
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(backups, 1);
    EXPECT_TRUE(QFile::exists(dir.filePath("log.plist")));
}

// At first run a pattern is handed to the first-password panel; when it cannot
// be stored, that is reported and the panel stays open, setup not done.
TEST(Controller, FirstRunPatternThatCannotBeStoredKeepsThePanel) {
    app();
    auto alerts = std::make_shared<kvtest::Alerts>();
    setAlertPresenter(alerts);
    QTemporaryDir dir;
    kvtest::Lists lists;
    Launch launch(dir.path(), lists);
    // Otherwise the timer would tick the no-password box and press OK within a few milliseconds,
    // before the pattern could be drawn.
    launch.firstPassword.stop();
    // Replaces the hook set by the constructor, which accepts any password. It must be in place
    // before launching, since the panel stores the password during that call.
    launch.service.setUserServiceHooks({.storePassword = [](const QString&) { return false; }});
    bool patternWindowStillOpen = false;
    bool panelStillOpen = false;
    const auto click = [](QWidget* window, const char* name) {
        QTest::mouseClick(window->findChild<QPushButton*>(name), Qt::LeftButton);
    };
    kv::test::ModalDriver driver;
    // The panel's pattern button runs the pattern window inside its click; Quit after it.
    driver.then([&](QWidget* modal) {
        auto* panel = qobject_cast<MVPasswordPanel*>(modal);
        if (!panel || !panel->isVisible())
            return false;
        click(panel, "mPatternButton");
        // Reached only once the second step has cancelled the pattern window, because the click
        // above does not return before that. It therefore records the panel's state after the
        // failed store.
        panelStillOpen = panel->isVisible();
        click(panel, "mCancelButton");
        return true;
    });
    driver.then([&](QWidget* modal) {
        auto* window = qobject_cast<KVLPatternSetPasswordWindowController*>(modal);
        if (!window || !window->isVisible())
            return false;
        const std::vector<int> pattern{1, 2, 3, 5};
        drawPattern(*window, pattern);
        click(window, "mContinueButton");
        // The same pattern is drawn a second time to confirm the first; only then does Continue
        // hand it on.
        drawPattern(*window, pattern);
        click(window, "mContinueButton"); // hands "1235" to the panel, whose OK cannot store it
        // Noted before Cancel closes the window, as the state could no longer be told apart after
        // the launch has ended.
        patternWindowStillOpen = window->isVisible();
        click(window, "mCancelButton");
        return true;
    });
    EXPECT_FALSE(launch.controller->applicationDidFinishLaunching()); // ended with Quit
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(patternWindowStillOpen);
    EXPECT_TRUE(panelStillOpen);
    // Comparing the whole list also fails when the message is shown twice or another alert joins
    // it.
    EXPECT_EQ(alerts->messages, QStringList{"The password could not be stored."});
    EXPECT_FALSE(launch.defaults.valueForKey("DatabaseUpdated").isValid());
    setAlertPresenter(nullptr);
}

TEST_P(Persistence, LaunchChangeQuitLaunchRestoresTheWindow) {
    app();
    const int clearFilters = GetParam();
    QTemporaryDir dir;
    kvtest::Lists lists;
    int mainSplit = 0;
    {
        // The block ends this launch before the next one opens the same preference file; only the
        // split position is carried out of it, in `mainSplit`.
        Launch first(dir.path(), lists);
        ASSERT_TRUE(first.controller->applicationDidFinishLaunching());
        // Set after launching because a first launch on an empty folder writes its own default of
        // 1 under this key.
        first.defaults.setValue(clearFilters, "ClearFiltersOnExit");
        MVController& c = *first.controller;
        auto* table = first.find<MVTableView>("mListViewTypesTable");
        auto* split = first.find<MVSplitView>("mMainSplitView");
        // Filters by popup index: Banking is entry 2, Web Logins entry 2 of the types,
        // chosen in the list view, where the toolbar shows the types popup, in a
        // window wide enough for the toolbar to hold it.
        c.mainWindow()->resize(1000, 600);
        kvtest::showMode(c, 1);
        kvtest::chooseFromPopup(first.find<QComboBox>("mCategoriesPopup"), 2);
        kvtest::chooseFromPopup(first.find<QComboBox>("mTypesPopup"), 2);
        ASSERT_EQ(c.listLogic().selectedCategoryUID(), kvtest::kBanking);
        ASSERT_EQ(c.listLogic().selectedTypeUID(), kvtest::kWeb);
        // Emits the header's signal directly in place of a mouse click. The first call sorts by
        // column 2 and the second turns the order round, which the next launch must restore as
        // ListSort{2, false}.
        table->horizontalHeader()->sectionClicked(2);
        table->horizontalHeader()->sectionClicked(2); // category, descending
        table->setColumnWidth(5, 133);
        table->setColumnWidth(3, 0 + 90);
        split->setSizes({700, 400});
        // A splitter fits the requested sizes to the room it has, so 700 and 400 need not be what
        // it ends up with. The real size is read back and later compared to within one pixel.
        mainSplit = split->sizes().at(0);
        first.find<QToolButton>("mUnmaskButton")->setChecked(true);
        first.controller->toolbar()->setDisplayMode(2);
        first.controller->toolbar()->setDisplayMode(3); // label only: ignored
        kvtest::showMode(c, 2);
        first.quit();
    }
    Launch second(dir.path(), lists);
    ASSERT_TRUE(second.controller->applicationDidFinishLaunching());
    MVController& c = *second.controller;
    EXPECT_EQ(c.listLogic().mode(), DisplayMode::Tree);
    EXPECT_EQ(second.defaults.valueForKey("ToolbarDisplayMode").toInt(), 2);
    // Unmasking is not carried over: the first launch quit with the unmask button checked, and
    // this one starts masked all the same.
    EXPECT_TRUE(c.listLogic().masked());
    EXPECT_EQ(c.listLogic().sort(), (ListSort{2, false}));
    auto* table = second.find<MVTableView>("mListViewTypesTable");
    // The first launch quit in the tree view, so the window goes back to the list view before the
    // columns of its table are measured.
    kvtest::showMode(c, 1);
    EXPECT_GE(table->columnWidth(5), 133); // the last text column also takes the free width
    EXPECT_EQ(table->columnWidth(3), 90);
    const QList<int> sizes = second.find<MVSplitView>("mMainSplitView")->sizes();
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_NEAR(sizes.at(0), mainSplit, 1);
    if (clearFilters == 0) {
        EXPECT_EQ(c.listLogic().selectedCategoryUID(), kvtest::kBanking);
        EXPECT_EQ(c.listLogic().selectedTypeUID(), kvtest::kWeb);
        EXPECT_EQ(second.find<QComboBox>("mCategoriesPopup")->currentText(), "Banking (2)");
    } else {
        EXPECT_TRUE(c.listLogic().selectedCategoryUID().isNull());
        EXPECT_TRUE(c.listLogic().selectedTypeUID().isNull());
    }
    second.quit();
}

INSTANTIATE_TEST_SUITE_P(ClearFiltersOnExit, Persistence, ::testing::Values(0, 1));

TEST(Controller, OldNameKeysStillRestoreFilters) {
    app();
    QTemporaryDir dir;
    kvtest::Lists lists;
    {
        Launch first(dir.path(), lists);
        first.service.setSelectedCategory("Bank"); // written before the UID keys existed
        first.service.setSelectedType("Credit Card");
        // This launch neither starts nor quits, so nothing else is called to write the file; the
        // flush puts the two names where the second launch reads them.
        first.defaults.synchronize();
    }
    Launch second(dir.path(), lists);
    ASSERT_TRUE(second.controller->applicationDidFinishLaunching());
    kvtest::showMode(*second.controller, 1);
    EXPECT_EQ(second.controller->listLogic().selectedCategoryUID(), kvtest::kBank);
    EXPECT_EQ(second.controller->listLogic().selectedTypeUID(), kvtest::kCard);
    // Both restored filters apply together: of the sample items, one is in Bank and is also a
    // Credit Card.
    EXPECT_EQ(second.controller->listModel().rowCount(), 1);
    second.quit();
}

TEST(Controller, AddRequestBeforeLaunchIsServedAtTheEndWithNames) {
    app();
    auto alerts = std::make_shared<kvtest::Alerts>();
    setAlertPresenter(alerts);
    kvtest::RealUser user;
    kvtest::Launch launch(user);
    // The record editor, as the request opens it: what it shows, then Cancel.
    struct Shown {
        QString address, type, typeUID, modified;
    };
    QList<Shown> opened;
    kvtest::ModalDriver editor;
    editor.then([&](QWidget* modal) {
        auto* e = qobject_cast<MVDetailsWindowController*>(modal);
        if (!e || !e->isVisible())
            return false;
        const QVariantList types = launch.service.types();
        // The entry's data is an index into the service's list of types. The range check turns a
        // bad index into an empty UID, so the comparison below fails plainly instead of reading
        // outside the list.
        const int type = e->typesPopup()->currentData().toInt();
        opened.append({e->valueCell(4)->text(), e->typesPopup()->currentText(),
                       type >= 0 && type < types.size() ? types.at(type).toMap().value("UID").toString() : QString(),
                       e->valueCell(10)->text()});
        // Closes the modal editor without keeping a record and lets the blocked launch go on.
        e->doCancel();
        return true;
    });
    launch.controller->addNewRec("https://example.org/login");
    // The request has only been kept so far; the editor may open no earlier than the unlocked
    // launch below.
    EXPECT_TRUE(opened.isEmpty());
    // The day is taken on both sides of the launch because midnight may fall in between: started
    // on May 31 and finished on June 1, either date is accepted.
    const QDate before = QDate::currentDate();
    ASSERT_TRUE(kvtest::launchUnlocked(launch, kvtest::kPassword));
    const QDate after = QDate::currentDate();
    EXPECT_TRUE(editor.finished());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().address, "https://example.org/login");
    EXPECT_EQ(opened.first().typeUID, kvtest::kWebLogins);
    EXPECT_EQ(opened.first().type, "Web Logins");
    // The editor shows the modification date only when it is stored as "yyyy-MM-dd HH:mm:ss +zzzz".
    const auto shown = [](const QDate& d) { return QLocale::c().toString(d, QStringLiteral("MMMM dd,yyyy")); };
    // The C locale keeps the month names English on every machine, giving for example "March
    // 05,2030".
    EXPECT_TRUE(opened.first().modified == shown(before) || opened.first().modified == shown(after))
        << opened.first().modified.toStdString();
    EXPECT_TRUE(alerts->messages.isEmpty()) << alerts->messages.join('\n').toStdString();
    launch.quit();
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
}

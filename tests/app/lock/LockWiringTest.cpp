// The application over a real record file with a password: start-up unlock,
// wrong passwords, the Lock command, auto-lock and wake, and what a second
// launch restores.
#include "app/RealApp.h"
#include "app/menus/MenusController.h"
#include "app/EditMenuCommand.h"
#include "app/MVController.h"
#include "app/lock/LockController.h"
#include "app/records/RecordsController.h"
#include "app/views/ViewsController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVTableView.h"
#include "app/views/RecordListModel.h"
#include "app/views/ServiceListSource.h"
#include "panels/lock/LockSound.h"
#include "panels/MVDetailsView.h"
#include "panels/lock/MVLockPanel.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/lock/MVPasswordPanel.h"
#include "platform/DictionaryKeys.h"
#include "platform/RemovableDisk.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "support/MenuCommand.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

// Runs whole launches of the application over a temporary user's files and checks what the lock
// panel hides, allows and leaves on disk. Each test builds a RealUser, opens a Launch on it and
// queues steps on a ModalDriver. The calls that open panels return after the panels have closed,
// so steps have to be queued before the start, the click or the wake that needs them. Callbacks
// inside the steps copy the state under the panel into local variables, which are checked once the
// panel is gone. Alert texts gather in the fixture's alerts, and a second Launch or an OwnService
// then reads what the first one left on disk.
const QString kWeb = kWebLogins;

using LockWiring = RealAppTest;

} // namespace

// Whatever the first-run keys say, a file with a password is unlocked first,
// and the first-password panel is never offered over it.
TEST_F(LockWiring, StartUpUnlocksThroughTheLockPanelAndShowsTheRecords) {
    // The cases differ in these three preference values alone, and the expectations below are
    // shared. DatabaseUpdated therefore has to read true after the start even in the case that
    // begins with an invalid QVariant for it.
    const struct {
        const char* label;
        QVariant databaseUpdated;
        QVariant firstRun;
        QVariant setupWizard;
    } cases[] = {
        {"plain start", true, false, QVariant()},
        {"setup never finished", QVariant(), false, QVariant()},
        {"first run", true, true, QVariant()},
        {"setup wizard due", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RealUser user;
        {
            // The values are synchronized and this defaults object is gone before Launch is built,
            // so the launch reads them from the preference file like any stored setting.
            auto defaults = user.makeDefaults();
            defaults->setValue(c.databaseUpdated, "DatabaseUpdated");
            defaults->setValue(c.firstRun, "Kevrolin First Run");
            defaults->setValue(c.setupWizard, "Kevrolin should run Setup Wizard");
            defaults->synchronize();
        }
        Launch launch(user);
        // A row count cannot be -1, so the later comparison with 0 also fails if the callback in
        // the second step did not run.
        int rowsWhileLocked = -1;
        ModalDriver driver;
        // Both steps meet the same panel: the wrong password leaves it up for the second one. The
        // callback runs before its password is submitted, which is why the rows it counts are
        // those of the locked list.
        driver.then(typePassword("wrong")).then(typePassword(kPassword, [&] {
            rowsWhileLocked = launch.rows();
        }));
        ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(rowsWhileLocked, 0);
        EXPECT_EQ(alerts->messages, QStringList{"That is not the correct password."});
        EXPECT_EQ(launch.controller->lock().startupPasswordPanel(), nullptr);
        EXPECT_EQ(launch.rows(), 6);
        EXPECT_EQ(launch.controller->mPassword(), kPassword);
        // Zero is expected here after a successful unlock, and also in the ten-failures test
        // below. The number alone therefore does not tell that the attempts are used up.
        EXPECT_EQ(launch.service.numberofAttemptsLeft(launch.service.getDefaultUser()), 0);
        EXPECT_TRUE(launch.defaults->valueForKey("DatabaseUpdated").toBool());
        // The panel object outlives the unlock, so its field has to be emptied or the password
        // would stay readable in the widget.
        EXPECT_TRUE(launch.controller->lock().lockPanel()->passwordField()->text().isEmpty());
        EXPECT_EQ(launch.sounds, 1);
        // Masked fields (Field 2 of the card type, Field 3 of web logins) stay masked until unmasked.
        RecordListLogic& logic = launch.controller->listLogic();
        // Column n of the list shows Field n - 2: column 3 is Field 1, column 4 is Field 2 and
        // column 5 is Field 3. For alpha, a web login, the masked column is therefore 5 while 4
        // stays readable.
        const int alpha = 0; // sorted by Field 1
        ASSERT_EQ(logic.cellText(alpha, 3), "alpha");
        EXPECT_EQ(logic.cellText(alpha, 5), "******");
        EXPECT_EQ(logic.cellText(alpha, 4), "pw-alpha");
        // The button is checked while the list is masked, so clearing it is what reveals the text.
        launch.find<QToolButton>("mUnmaskButton")->setChecked(false);
        EXPECT_EQ(logic.cellText(alpha, 5), "pw-alpha");
        // Popup counts come from the real lists.
        auto* types = launch.find<QComboBox>("mTypesPopup");
        // The two counts add up to the six rows seen above: 4 web logins and 2 cards.
        EXPECT_NE(types->findText("Web Logins (4)"), -1);
        EXPECT_NE(types->findText("Credit Cards (2)"), -1);
        launch.quit();
        // The alerts belong to the fixture and outlast the launch. Left in place, this case's
        // message would make the next case's exact comparison see two messages instead of one.
        alerts->messages.clear();
    }
}

// A first run with "Load sample records" ticked starts the new user with the
// sample records, stored under the password he chose.
TEST_F(LockWiring, FirstPasswordWithSampleRecordsFillsTheNewRecordFile) {
    RealUser user(false);
    const QString firstPassword = QStringLiteral("Kite-41");
    {
        Launch launch(user);
        ASSERT_EQ(launch.rows(), 0) << "a new user's record file starts empty";
        bool boxEnabled = false;
        ModalDriver driver;
        driver.then([&](QWidget* modal) {
            auto* panel = qobject_cast<MVPasswordPanel*>(modal);
            if (!panel)
                return false;
            // Read before the box is ticked, because setChecked works on a disabled box as well
            // and would hide that the user could not have clicked it.
            boxEnabled = panel->sampleRecordsBox()->isEnabled();
            panel->sampleRecordsBox()->setChecked(true);
            panel->newPasswordField()->setText(firstPassword);
            panel->confirmPasswordField()->setText(firstPassword);
            panel->passwordPanelOK();
            return true;
        });
        ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
        EXPECT_TRUE(driver.finished());
        EXPECT_TRUE(boxEnabled);
        EXPECT_EQ(alerts->messages, QStringList());
        kvtest::showMode(*launch.controller, 1); // a first launch opens the column view
        EXPECT_EQ(launch.rows(), 9);
        EXPECT_TRUE(launch.defaults->valueForKey("DatabaseUpdated").toBool());
        EXPECT_EQ(launch.controller->mPassword(), firstPassword);
        launch.quit();
    }
    // On disk the records open only with the new password.
    OwnService disk(user);
    KevrolinDataBaseWrapper& service = disk.service;
    EXPECT_TRUE(service.hasPasswordDB());
    EXPECT_TRUE(service.mItems().isEmpty());
    // Differs from the chosen password in the case of its first letter alone, so a refusal shows
    // that case counts. It is tried first, while the records are still locked and a wrong password
    // can still be told from the right one.
    EXPECT_FALSE(service.decryptWrapperWithPassword(QStringLiteral("kite-41")));
    ASSERT_TRUE(service.decryptWrapperWithPassword(firstPassword));
    EXPECT_EQ(service.mItems().size(), 9);
}

TEST_F(LockWiring, TenWrongPasswordsRemoveOnlyTheRecordFile) {
    RealUser user;
    const QString folder = QFileInfo(user.recordFile).absolutePath();
    QDir().mkpath(folder + "/Files");
    QFile attachment(folder + "/Files/kept");
    ASSERT_TRUE(attachment.open(QIODevice::WriteOnly));
    attachment.close();
    // Taken after the attachment is made and before the launch, so any other file that disappears
    // or is added shows up as a difference at the end.
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    {
        Launch launch(user);
        ModalDriver driver;
        QString lineAtNine;
        for (int i = 1; i <= 10; ++i)
            driver.then(typePassword(QStringLiteral("wrong %1").arg(i), [&, i] {
                // The tenth callback runs before the tenth password is submitted, so the label
                // still reflects nine failures: 10 - 9 = 1.
                if (i == 10)
                    lineAtNine = launch.controller->lock().lockPanel()->attemptsLabel()->text();
            }));
        // An eleventh step on the same panel: the tenth failure does not close it but disables OK.
        // The step leaves through Quit, which is why the start returns false.
        driver.then([&](QWidget* modal) {
            auto* panel = qobject_cast<MVLockPanel*>(modal);
            if (!panel)
                return false;
            EXPECT_FALSE(panel->okButton()->isEnabled());
            EXPECT_EQ(panel->attemptsLabel()->text(), "0 attempts left");
            panel->lockPanelQuit();
            return true;
        });
        EXPECT_FALSE(launch.controller->applicationDidFinishLaunching());
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(lineAtNine, "1 attempts left");
        EXPECT_EQ(alerts->messages.count("That is not the correct password."), 10);
        EXPECT_EQ(alerts->messages.count("Only 5 attempts left !!!"), 1);
        // The first 40 characters are compared, enough to recognise the final alert without tying
        // the test to the rest of its wording.
        EXPECT_EQ(alerts->messages.last().left(40), QString("Since you have entered an incorrect pass"));
        EXPECT_EQ(launch.service.numberofAttemptsLeft(launch.service.getDefaultUser()), 0);
        launch.quit();
    }
    // Only the record file went; nothing wrote it back at quit.
    EXPECT_FALSE(QFile::exists(user.recordFile));
    QStringList after = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Adding the record file's name back must give the earlier listing exactly. Both lists are
    // sorted afterwards, since the appended name lands at the end.
    after.append(QFileInfo(user.recordFile).fileName());
    after.sort();
    QStringList expected = before;
    expected.sort();
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(QFile::exists(folder + "/Files/kept"));
    EXPECT_TRUE(QFile::exists(user.root.path() + "/.config/kevrolin/com.morrowvale.kevrolin.plist"));
    // The failed attempts stay on record: the log is written at that quit too.
    MVEventLog log(Launch::logFile(user));
    ASSERT_TRUE(log.load());
    int failed = 0;
    // The comparison yields a bool, so each matching row adds 1 to the count.
    for (int row = 0; row < log.count(); ++row)
        failed += log.value(row, QString(MVEventLog::kEvent)) == "Failed login attempt";
    EXPECT_EQ(failed, 10);
}

// Reading the hint costs no attempt: after the question and its answer the wrong text is selected, as after
// every failure, so the right password typed next replaces it and unlocks.
TEST_F(LockWiring, RetypingAfterTheHintReplacesTheWrongPassword) {
    RealUser user;
    {
        // The hint is stored by a service of its own, which has to be unlocked before it can set a
        // password. The block ends before Launch is built, so the two services are not open on the
        // file together.
        OwnService own(user);
        KevrolinDataBaseWrapper& service = own.service;
        ASSERT_TRUE(service.decryptWrapperWithPassword(kPassword));
        const QVariantMap hint{{"UserPasswordHintQuestionNumber", 2},
                               {"UserPasswordHintAnswer", "Springfield"},
                               {"UserPasswordHint", "the striped cat"}};
        ASSERT_EQ(service.setPasswordWithHintDictionary(kPassword, hint), 0);
    }
    Launch launch(user);
    QString textAfterHint;
    bool focusInField = false;
    ModalDriver driver;
    driver
        .then([&](QWidget* modal) {
            auto* panel = qobject_cast<MVLockPanel*>(modal);
            // Typing waits until the panel is the active window, for up to 30 seconds, because the
            // step later depends on the field's focus and selection.
            if (!panel || !panel->isVisible() || !QTest::qWaitForWindowActive(panel, 30000))
                return false;
            QLineEdit* field = panel->passwordField();
            QTest::keyClicks(field, "wrong");
            QTest::keyClick(field, Qt::Key_Return);
            // The question sheet is answered by the handler registered below while this click is
            // still running, so the next line already sees the field as it is after the hint.
            QTest::mouseClick(panel->findChild<QPushButton*>("mLockPanelHintButton"), Qt::LeftButton);
            textAfterHint = field->selectedText();
            focusInField = panel->focusWidget() == field;
            // The field is deliberately not cleared. Typed text replaces a selection; without one
            // it would be added to "wrong" and the unlock would be refused.
            QTest::keyClicks(field, kPassword);
            QTest::keyClick(field, Qt::Key_Return);
            // A refused password would leave the panel up and the launch waiting in it. Quitting
            // here turns that into a reported failure. ADD_FAILURE is used because an ASSERT macro
            // returns without a value, which a lambda returning bool cannot do.
            if (panel->isVisible()) {
                ADD_FAILURE() << "the retyped password did not unlock";
                panel->lockPanelQuit();
            }
            return true;
        })
        .on("mHintQuestionAnswerPanel", [](QWidget* sheet) {
            auto* answer = sheet->findChild<QLineEdit*>("mHintAnswerToQuestion");
            ASSERT_TRUE(answer);
            QTest::keyClicks(answer, "Springfield");
            QTest::keyClick(answer, Qt::Key_Return);
        });
    EXPECT_TRUE(launch.controller->applicationDidFinishLaunching());
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(alerts->messages, (QStringList{"That is not the correct password.", "the striped cat"}));
    EXPECT_EQ(textAfterHint, "wrong");
    EXPECT_TRUE(focusInField);
    EXPECT_EQ(launch.controller->mPassword(), kPassword);
    EXPECT_EQ(launch.service.numberofAttemptsLeft(launch.service.getDefaultUser()), 0);
    launch.quit();
}

TEST_F(LockWiring, LockHidesEveryRowUntilTheRightPassword) {
    RealUser user;
    Launch launch(user);
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    ASSERT_EQ(launch.rows(), 6);

    int rowsWhileLocked = -1;
    // Starts as the opposite of the expected value, as do the other variables filled by the
    // callback, so that a callback that did not run cannot pass.
    bool popupEnabled = true;
    launch.find<MVTableView>("mListViewTypesTable")->selectRow(0);
    kvtest::triggerEditMenuItem(*launch.controller, kvtest::kEditCopyField1);
    // The clipboard must hold something before the lock, or finding it empty under the panel would
    // prove nothing.
    ASSERT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
    QString clipboardWhileLocked = "<unset>";
    bool lockOfferedWhileLocked = true;
    driver.then(typePassword(kPassword, [&] {
        rowsWhileLocked = launch.rows();
        clipboardWhileLocked = QGuiApplication::clipboard()->text();
        popupEnabled = launch.controller->lock().lockPanel()->userPopup()->isEnabled();
        // Neither the menu nor the toolbar offers a second Lock while locked; the
        // auto-lock's timer, which locks directly, does nothing then.
        lockOfferedWhileLocked =
            kv::test::menuItemOffered(kv::test::menuItem(launch.controller->mainWindow(), "kLockMenuItemTag")) ||
            launch.find<QToolButton>("mToolbarLockButton")->isEnabled();
        launch.controller->lock().displayLockPanel();
    }));
    launch.find<QToolButton>("mToolbarLockButton")->click();
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(rowsWhileLocked, 0);
    EXPECT_EQ(clipboardWhileLocked, ""); // nothing copied from the records waits to be pasted
    EXPECT_FALSE(popupEnabled);
    EXPECT_FALSE(lockOfferedWhileLocked);
    EXPECT_FALSE(launch.controller->isLocked());
    EXPECT_EQ(launch.rows(), 6);
    EXPECT_EQ(launch.sounds, 3); // unlock at start, lock, unlock

    // Quit on the Lock command's panel ends the application.
    driver.then(quitPanel());
    ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kLockMenuItemTag"));
    // The panel was opened by a command here and not by the start, so there is no return value to
    // carry the choice to quit. The controller's request flag carries it instead.
    EXPECT_TRUE(launch.controller->terminationRequested());
    launch.quit();
    EXPECT_TRUE(QFile::exists(user.recordFile));
}

// The record on the card is selected again after the unlock, in the list and
// in the column view.
TEST_F(LockWiring, TheSelectedRecordIsSelectedAgainAfterTheUnlock) {
    RealUser user;
    Launch launch(user);
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    MVController& c = *launch.controller;
    const auto lockAndUnlock = [&] {
        driver.then(typePassword(kPassword));
        launch.find<QToolButton>("mToolbarLockButton")->click();
        EXPECT_TRUE(driver.finished());
        // Left through Quit the lists stay empty as well: say which way the panel closed.
        EXPECT_FALSE(c.terminationRequested());
        EXPECT_FALSE(c.isLocked());
    };
    ASSERT_EQ(c.listLogic().mode(), DisplayMode::List); // restored from the stored launch
    auto* list = launch.find<MVTableView>("mListViewTypesTable");
    list->selectRow(2);
    const QString title = c.records().detailCard()->headerTitle();
    // An empty title would let the comparison after the unlock pass with no record on the card at
    // all.
    ASSERT_FALSE(title.isEmpty());
    lockAndUnlock();
    EXPECT_EQ(c.records().detailCard()->headerTitle(), title);
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows().first().row(), 2);

    kvtest::showMode(c, 0);
    auto* records = launch.find<MVTableView>("mColumnViewDescriptionTable");
    records->selectRow(0);
    const QString first = c.records().detailCard()->headerTitle();
    ASSERT_FALSE(first.isEmpty());
    lockAndUnlock();
    EXPECT_EQ(c.records().detailCard()->headerTitle(), first);
    ASSERT_EQ(records->selectionModel()->selectedRows().size(), 1);
    // In the column view the selected cell is compared by its text, which ties the selection to
    // the record itself and not merely to a row number.
    EXPECT_EQ(records->selectionModel()->selectedRows().first().data().toString(), first);
    launch.quit();
}

TEST_F(LockWiring, LockWithoutAPasswordOnlyAsksForOne) {
    RealUser user;
    {
        OwnService own(user);
        KevrolinDataBaseWrapper& service = own.service;
        ASSERT_TRUE(service.decryptWrapperWithPassword(kPassword));
        // The empty password takes the protection off the file, which needs the unlock above. The
        // launch below then starts with no driver, since no panel is expected.
        ASSERT_EQ(service.setPassword(QString(), QString(), false), 0);
    }
    Launch launch(user);
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    EXPECT_EQ(launch.rows(), 6);
    ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kLockMenuItemTag"));
    EXPECT_EQ(alerts->messages, QStringList{"You need to set password first."});
    EXPECT_FALSE(launch.controller->isLocked());
    EXPECT_EQ(launch.rows(), 6);
    launch.quit();
}

TEST_F(LockWiring, AutoLockAfterAnInjectedDelayAndOnWake) {
    RealUser user;
    QDateTime now = QDateTime::currentDateTimeUtc();
    Launch launch(user);
    launch.service.setAutoLock(true, 1);
    // One minute of the setting now lasts 30 ms for the idle timer. This is set before the start,
    // so the timer is already short when the application begins to count.
    launch.controller->lock().setAutoLockMinuteMs(30);
    // The clock reads the local variable by reference, so changing it moves the time without
    // waiting. It is declared before the launch and so outlives it.
    launch.controller->lock().setAutoLockClock([&now] { return now; });
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    ASSERT_NE(launch.controller->lock().autoLock(), nullptr);

    // No input for the injected minute: the lock panel comes up, the list is empty under it.
    int rowsWhileLocked = -1;
    driver.then(typePassword(kPassword, [&] {
        rowsWhileLocked = launch.rows();
        // Quiet from the unlock on: an idle minute of 30 ms could lock again
        // before this test has taken its next step on a loaded machine.
        launch.controller->lock().installInactiveTimerWithTime(100000);
    }));
    // No call of the test opens this panel; the idle timer does. The wait runs the event loop so
    // that the timer can fire.
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.finished(); }, 30000));
    EXPECT_EQ(rowsWhileLocked, 0);
    EXPECT_EQ(launch.rows(), 6);

    // Waking before the lock time changes nothing; at the lock time it locks.
    launch.controller->lock().installInactiveTimerWithTime(100000); // the idle timer stays quiet now
    // Waking goes by the injected clock and the one-minute setting, not by the 30 ms minute or the
    // 100000 given to the idle timer: 59 seconds stay unlocked, and 59 + 1 = 60 lock.
    now = now.addSecs(59);
    launch.sleepWake->wake();
    EXPECT_FALSE(launch.controller->isLocked());
    bool lockedOnWake = false;
    driver.then(typePassword(kPassword, [&] { lockedOnWake = launch.controller->isLocked(); }));
    now = now.addSecs(1);
    launch.sleepWake->wake();
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(lockedOnWake);
    launch.quit();
}

// Auto-lock closes an open record editor without saving; once the user is
// back, he is told which record's typing went, and only when something typed went.
TEST_F(LockWiring, AutoLockNamesTheRecordWhoseTypingItDropped) {
    const struct {
        const char* label;
        const char* command;
        const char* field1; // typed into Field 1 (none: left as it is)
        const char* field2; // typed into Field 2
        const char* told;   // the alert after the unlock (none: no alert)
    } cases[] = {
        {"an edit of alpha", "kEditRecordMenuItem", nullptr, "typed-at-the-lock",
         "The record editor was closed when Kevrolin locked itself. The unsaved changes to \"alpha\" were dropped."},
        {"a new record", "kAddRecordMenuItem", "golf", "golf-user",
         "The record editor was closed when Kevrolin locked itself. The new record \"golf\" was not saved."},
        {"an edit with nothing typed", "kEditRecordMenuItem", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RealUser user;
        Launch launch(user);
        launch.service.setAutoLock(true, 1);
        launch.controller->lock().setAutoLockMinuteMs(30);
        ASSERT_TRUE(launchUnlocked(launch, kPassword));
        launch.controller->lock().installInactiveTimerWithTime(100000); // quiet until the editor is up
        auto* list = launch.find<MVTableView>("mListViewTypesTable");
        // The row is looked up by its Field 1 so that the test does not depend on the list's sort
        // order.
        for (int r = 0; r < launch.rows(); ++r)
            if (launch.controller->listLogic().itemAtRow(r).value(keys::kField1).toString() == "alpha")
                list->selectRow(r);
        alerts->messages.clear();

        bool lockedWithEditorClosed = false;
        ModalDriver driver;
        driver.then(
            [&](QWidget* modal) {
                auto* editor = qobject_cast<MVDetailsWindowController*>(modal);
                if (!editor || !editor->isVisible())
                    return false;
                if (c.field1) {
                    // Selecting first makes the typed text replace the old value instead of being
                    // added to it.
                    editor->valueCell(1)->selectAll();
                    QTest::keyClicks(editor->valueCell(1), QString::fromLatin1(c.field1));
                }
                if (c.field2) {
                    editor->valueCell(2)->selectAll();
                    QTest::keyClicks(editor->valueCell(2), QString::fromLatin1(c.field2));
                }
                // No more input: the idle minute (30 ms here) runs out with the editor up.
                launch.controller->lock().installInactiveTimerWithTime(1);
                // The step ends with the editor still open. It is the lock that has to close it,
                // and the next step then meets the lock panel.
                return true;
            },
            "the record editor");
        driver.then(typePassword(kPassword, [&] {
            launch.controller->lock().installInactiveTimerWithTime(100000);
            bool editorShown = false;
            for (QWidget* w : QApplication::topLevelWidgets())
                editorShown = editorShown || (qobject_cast<MVDetailsWindowController*>(w) && w->isVisible());
            lockedWithEditorClosed = launch.controller->isLocked() && !editorShown &&
                                     alerts->messages.isEmpty(); // nothing is said under the lock panel
        }));
        ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), c.command));
        // The menu command opens the editor, and the lock may follow from the timer after the
        // command has returned, so the test waits for both steps.
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.finished(); }, 30000));
        EXPECT_TRUE(lockedWithEditorClosed);
        EXPECT_FALSE(launch.controller->isLocked());
        EXPECT_EQ(alerts->messages, c.told ? QStringList{QString::fromLatin1(c.told)} : QStringList{});

        // The close dropped the typing: the file holds the records as they were.
        launch.quit();
        // Read by a fresh service after the quit, so neither the lock nor the closing launch can
        // have saved the typed text unnoticed.
        OwnService own(user);
        ASSERT_TRUE(own.service.decryptWrapperWithPassword(kPassword));
        QStringList onDisk;
        for (const QVariant& v : own.service.mItems())
            onDisk.append(v.toMap().value(keys::kField1).toString() + "=" + v.toMap().value(keys::kField2).toString());
        onDisk.sort();
        EXPECT_EQ(onDisk, QStringList({"alpha=pw-alpha", "bravo=pw-bravo", "charlie=4111", "delta=pw-delta",
                                       "echo=4222", "foxtrot="}));
    }
}

TEST_F(LockWiring, ChangesOfOneLaunchComeBackInTheNext) {
    RealUser user;
    {
        Launch first(user);
        ModalDriver driver;
        driver.then(typePassword(kPassword));
        ASSERT_TRUE(first.controller->applicationDidFinishLaunching());
        // Set to 0 because the type filter chosen below is expected to come back in the second
        // launch.
        first.defaults->setValue(0, "ClearFiltersOnExit");
        MVController& c = *first.controller;
        auto* types = first.find<QComboBox>("mTypesPopup");
        kvtest::chooseFromPopup(types, types->findText("Web Logins (4)"));
        auto* table = first.find<MVTableView>("mListViewTypesTable");
        // The header's signal is sent directly, once per click: the first sorts by column 4 and
        // the second reverses the order.
        table->horizontalHeader()->sectionClicked(4);
        table->horizontalHeader()->sectionClicked(4); // Field 2, descending
        table->setColumnWidth(4, 144);
        first.find<QToolButton>("mUnmaskButton")->setChecked(false);
        ASSERT_EQ(first.rows(), 4);
        EXPECT_EQ(c.listLogic().cellText(0, 3), "delta"); // "pw-delta" > "pw-bravo" > "pw-alpha" > ""
        // The list's state has to reach the disk before the second launch reads it, so the first
        // one quits and is destroyed before the next is built.
        first.quit();
    }
    Launch second(user);
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(second.controller->applicationDidFinishLaunching());
    MVController& c = *second.controller;
    EXPECT_EQ(c.listLogic().selectedTypeUID(), kWeb);
    // Column 4 with false for descending, the result of the two header clicks.
    EXPECT_EQ(c.listLogic().sort(), (ListSort{4, false}));
    EXPECT_FALSE(c.listLogic().masked());
    EXPECT_EQ(second.find<MVTableView>("mListViewTypesTable")->columnWidth(4), 144);
    ASSERT_EQ(second.rows(), 4);
    EXPECT_EQ(c.listLogic().cellText(0, 3), "delta");
    second.quit();
}

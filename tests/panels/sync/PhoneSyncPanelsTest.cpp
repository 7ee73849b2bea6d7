// The phone sync windows: the sync lock panel's tabs, answers and stored
// choice, the progress panel's status line, the results sheet's counts.
#include "panels/sync/PhoneSyncPanels.h"
#include "panels/lock/KVLPatternView.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include "panels/PanelsTestApp.h"
#include "support/ModalDriver.h"
#include "support/WaitFor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Runs the phone sync panels against a settings store in a temporary directory. The sync password
// is reached through static calls and so outlasts a panel and a test, which is why it is cleared
// before each case. The lock panel cases block in a modal call while a driver or a timer plays the
// user, then compare the return code with the password left behind. The last case needs no modal
// call and reads the labels directly.
struct SyncPanels : ::testing::Test {
    void SetUp() override {
        kv::test::panelsApp();
        MVUserDefaults::Environment environment;
        // Keeps the stored tab choice away from the settings of whoever runs the tests.
        environment.configHome = root.path() + "/.config";
        environment.executablePath = root.path() + "/bin/kevrolin";
        defaults = std::make_unique<MVUserDefaults>(environment);
        KevrolinDataBaseWrapper::clearSyncPassword();
    }
    // Declared before the store, so the directory is removed only after the store is gone.
    QTemporaryDir root;
    std::unique_ptr<MVUserDefaults> defaults;
};

TEST_F(SyncPanels, TheLockPanelOpensOnTheLastChosenTabAndHandsOverTheAnswer) {
    MVSyncLockPanel panel(*defaults);
    panel.prepare(); // a fresh installation: the keyboard
    EXPECT_EQ(panel.tabView()->currentIndex(), 0);
    EXPECT_EQ(panel.height(), MVSyncLockPanel::kKeyboardHeight);

    panel.syncLockPanelPattern(); // the user switches to the pattern
    // The choice is stored on switching, before the panel has been answered.
    EXPECT_EQ(defaults->valueForKey(MVSyncLockPanel::kLastSyncPasswordTypeKey).toInt(), 1);
    MVSyncLockPanel again(*defaults);
    test::ModalDriver driver;
    // Has to be set up before the modal call below, which blocks until this step has answered the
    // panel.
    driver.onWindow(
        &again,
        [&] {
            EXPECT_EQ(again.tabView()->currentIndex(), 1);
            EXPECT_EQ(again.height(), MVSyncLockPanel::kPatternHeight);
            again.verifyPatternLockPassword("1-2-3-6", &again.patternViewController()); // drawn: submitted at once
        },
        "the second sync lock panel");
    EXPECT_EQ(again.showSyncPasswordPanelForNewUser(), MVSyncLockPanel::kStopped);
    EXPECT_EQ(KevrolinDataBaseWrapper::passwordForSync(), "1-2-3-6");

    // Without this the pattern from the second panel would still be there and the final check for
    // an empty password would fail.
    KevrolinDataBaseWrapper::clearSyncPassword();
    driver.onWindow(
        &panel,
        [&] {
            panel.passwordField()->setText("typed");
            // Quitting with text in the field must not hand that text over.
            panel.findChild<QPushButton*>("mSyncLockPanelQuitButton")->click();
        },
        "the first sync lock panel");
    EXPECT_EQ(panel.showSyncPasswordPanelForNewUser(), MVSyncLockPanel::kAborted);
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(KevrolinDataBaseWrapper::passwordForSync().isEmpty());
}

TEST_F(SyncPanels, AnUnansweredLockPanelEndsAsCancelAtItsDeadline) {
    MVSyncLockPanel panel(*defaults);
    QTimer typing;
    // Fires inside the panel's modal loop and keeps changing the field, which shows that typing
    // does not put off the 200 ms deadline. The visibility check holds it back until the panel is
    // up.
    QObject::connect(&typing, &QTimer::timeout, [&] {
        if (panel.isVisible())
            panel.passwordField()->setText("half typed");
    });
    typing.start(5);
    EXPECT_EQ(panel.showSyncPasswordPanelForNewUser(std::chrono::milliseconds(200)), MVSyncLockPanel::kAborted);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(KevrolinDataBaseWrapper::passwordForSync().isEmpty());
}

TEST_F(SyncPanels, ProgressAndResults) {
    MVSyncProgressPanel progress;
    QString status = "Comparing data with desktop";
    progress.setStatusSource([&] { return status; });
    // A short interval lets the wait below see the changed status soon.
    progress.setRefreshInterval(1);
    progress.displaySyncProgress();
    EXPECT_EQ(progress.statusLine(), "Comparing data with desktop");
    status = "Sync cancelling...";
    // The panel picks up a new status only on a refresh, so the event loop has to run first.
    EXPECT_TRUE(kvtest::waitFor([&] { return progress.statusLine() == "Sync cancelling..."; }));
    progress.updateSyncProgressStatus("Finishing...");
    // Read before the event loop runs again, because the source still returns "Sync
    // cancelling...".
    EXPECT_EQ(progress.statusLine(), "Finishing...");
    progress.dismissSyncProgress();
    EXPECT_FALSE(progress.isVisible());

    KVLSyncResultsWindowController sheet;
    sheet.updateLabels(); // no counts: the layout's texts stay
    EXPECT_EQ(sheet.addedLabel()->text(), "0");
    // Three different counts, so that a number landing in the wrong label would show.
    sheet.setMNumberOfRecordsAdded("3");
    sheet.setMNumberOfRecordsDeleted("1");
    sheet.setMNumberOfRecordsModified("12");
    sheet.updateLabels();
    EXPECT_EQ(sheet.addedLabel()->text(), "3");
    EXPECT_EQ(sheet.deletedLabel()->text(), "1");
    EXPECT_EQ(sheet.modifiedLabel()->text(), "12");
    bool restored = false;
    sheet.setRestoreHandler([&] { restored = true; });
    sheet.open();
    // Restoring calls the handler and also closes the sheet.
    sheet.didPressRestore();
    EXPECT_TRUE(restored);
    EXPECT_FALSE(sheet.isVisible());
}

} // namespace

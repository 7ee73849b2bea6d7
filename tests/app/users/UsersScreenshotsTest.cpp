// Pictures of the Users menu, the merge panel, the first-run wizard's steps,
// the reminders window and the reset wizard, checked on every run and written
// when KV_SCREENSHOT_DIR names a folder.
#include "app/RealApp.h"
#include "app/MVController.h"
#include "app/users/UsersController.h"
#include "panels/records/KVLRemindersTableController.h"
#include "panels/users/MVResetDatabaseWindowController.h"
#include "support/Pictures.h"
#include "support/MenuCommand.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

using namespace kv;
using namespace kvtest;

namespace {

// Adds a user through a service of its own, working on the same files the application will read.
// The new user has to be current while his data is saved; afterwards the original user is made
// current again, so the launch still opens him. Returns the full name with its prefix.
QString addPlainUser(const RealUser& home, const QString& name) {
    auto defaults = home.makeDefaults();
    KevrolinDataBaseWrapper service(defaults.get());
    service.setNoticePoster([](const QString&) {});
    service.init();
    const QString original = service.getDefaultUser();
    service.addUser(name);
    service.setCurrentUser("<Standalone>" + name);
    service.saveToDataBase();
    service.setCurrentUser(original);
    defaults->synchronize();
    return "<Standalone>" + name;
}

} // namespace

// One launch carries all the pictures, so the order matters: each part leaves the window usable
// for the next, and the archive comes last because it ends with the application asking to quit.
TEST_F(RealAppTest, WriteUsersAndLaunchPictures) {
    RealUser home;
    addPlainUser(home, "Bruno");
    addPlainUser(home, "Carla");
    Launch launch(home);
    {
        // The driver is set up before the launch call because the password panel is modal: the
        // call does not return until the panel has been answered.
        ModalDriver driver;
        driver.then(typePassword(kPassword));
        ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    }
    MVController& c = *launch.controller;

    QMenu* users = c.users().usersMenu();
    // popup() returns at once where exec() would wait for a choice, so the open menu can be read
    // and pictured here.
    users->popup(c.mainWindow()->mapToGlobal(QPoint(200, 0)));
    QStringList names;
    for (const QAction* a : users->actions())
        names << a->text();
    EXPECT_TRUE(names.contains("Bruno") && names.contains("Carla")) << names.join(", ").toStdString();
    takePicture(users, "users-menu.png");
    users->hide();

    // Leaves the panel through the button that keeps the users separate, so Bruno is still there
    // for the wizard's sync below.
    ModalDriver merge;
    merge.on("mMergeUserPanel", [&](QWidget* panel) {
        takePicture(panel, "merge-users-panel.png",
                    {panel->findChild<QComboBox*>("mMergeUserUserListPopUp"),
                     panel->findChild<QPushButton*>("mMergeButton")});
        panel->findChild<QPushButton*>("mNewUserButton")->click();
    });
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kUsersMenuMergeUsers"));

    // The wizard is not modal: the trigger returns with the window up, and it is driven directly
    // instead of through a ModalDriver.
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kSetupWizardMenuItem"));
    QWidget* wizard = c.users().startupWizardWindow();
    ASSERT_NE(wizard, nullptr);
    auto* next = wizard->findChild<QPushButton*>("mNextButton");
    auto* steps = wizard->findChild<QStackedWidget*>("mStartupWizardTabView");
    ASSERT_TRUE(next && steps);
    takePicture(wizard, "wizard-1-welcome.png", {steps->widget(0), next});
    next->click();
    takePicture(wizard, "wizard-2-sync.png",
                {steps->widget(1), wizard->findChild<QWidget*>("mPhoneSyncSwitch")});
    // Stands in for a finished phone sync. Without it Next stays disabled on the second step, the
    // click below does nothing and the third picture would find the wrong page.
    c.users().finalizeTheSync("<Standalone>Bruno");
    next->click();
    takePicture(wizard, "wizard-3-finish.png", {steps->widget(2)});
    wizard->close();

    const QDateTime now = QDateTime::currentDateTime();
    // The "Key" entry is part of the file but no reminder: it must not add a row. The three real
    // ones lie 1, 3 and 4 days back (-i - 1 for 0, 2 and 3), so all are expired and the table has
    // 3 rows.
    QVariantMap reminders{{"Key", "Value"}};
    for (int i : {0, 2, 3})
        reminders.insert(launch.service.mItems().map(i).value(keys::kRecordUniqueID).toString(), now.addDays(-i - 1));
    ASSERT_TRUE(launch.service.writeRemindersDictionaryCurrentUserFile(reminders));
    ModalDriver sheet;
    sheet.on("RemindersTableWindow", [&](QWidget* w) {
        QTableWidget* table = static_cast<KVLRemindersTableController*>(w)->tableView();
        EXPECT_EQ(table->rowCount(), 3);
        takePicture(w, "reminders-sheet.png", {table});
        static_cast<KVLRemindersTableController*>(w)->OK();
    });
    c.users().showExpiredReminders();

    ModalDriver reset;
    // Goes as far as the warning page and back out again. The reset itself would run on a second
    // Next, so cancelling here must leave the data alone and request no quit.
    reset.on("ResetDatabaseWindowController", [&](QWidget* w) {
        auto* r = static_cast<MVResetDatabaseWindowController*>(w);
        takePicture(r, "reset-wizard-1-choose.png", {r->eraseChoice(), r->allUsersChoice(), r->nextButton()});
        r->eraseChoice()->click();
        r->nextButton()->click(); // the confirmation is answered Continue
        takePicture(r, "reset-wizard-2-warning.png", {r->warningLabel(), r->backButton()});
        r->backButton()->click();
        r->cancelButton()->click();
    });
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kResetMenuItem"));
    EXPECT_FALSE(c.terminationRequested());

    // Archiving the current user, to the result page.
    ModalDriver archive;
    // Archive and current user are the wizard's initial choices, so nothing is selected: the first
    // Next leads to the warning, the second does the work.
    archive.on("ResetDatabaseWindowController", [&](QWidget* w) {
        auto* r = static_cast<MVResetDatabaseWindowController*>(w);
        r->nextButton()->click();
        r->nextButton()->click();
        takePicture(r, "reset-wizard-3-done.png", {r->resultLabel()});
        r->cancelButton()->click();
    });
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kResetMenuItem"));
    EXPECT_TRUE(c.terminationRequested());
    launch.quit();
}

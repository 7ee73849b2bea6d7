// Pictures of the Users menu, the merge panel, the first-run wizard's steps,
// the reminders window and the reset wizard, written when KV_SCREENSHOT_DIR
// names a folder.
#include "app/RealApp.h"
#include "app/MVController.h"
#include "app/users/UsersController.h"
#include "panels/records/KVLRemindersTableController.h"
#include "panels/users/MVResetDatabaseWindowController.h"
#include "support/Pictures.h"
#include "support/MenuCommand.h"

#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace kv;
using namespace kvtest;

namespace {

void save(QWidget* w, const QDir& out, const char* name) {
    kvtest::readyForPicture(w);
    EXPECT_TRUE(w->grab().save(out.filePath(name)));
}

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

TEST_F(RealAppTest, WriteUsersAndLaunchPictures) {
    const QByteArray dir = qgetenv("KV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "KV_SCREENSHOT_DIR not set";
    const QDir out(QString::fromLocal8Bit(dir));
    RealUser home;
    addPlainUser(home, "Bruno");
    addPlainUser(home, "Carla");
    Launch launch(home);
    {
        ModalDriver driver;
        driver.then(typePassword(kPassword));
        ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    }
    MVController& c = *launch.controller;

    QMenu* users = c.users().usersMenu();
    users->popup(c.mainWindow()->mapToGlobal(QPoint(200, 0)));
    save(users, out, "users-menu.png");
    users->hide();

    ModalDriver merge;
    merge.on("mMergeUserPanel", [&](QWidget* panel) {
        save(panel, out, "merge-users-panel.png");
        panel->findChild<QPushButton*>("mNewUserButton")->click();
    });
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kUsersMenuMergeUsers"));

    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kSetupWizardMenuItem"));
    QWidget* wizard = c.users().startupWizardWindow();
    ASSERT_NE(wizard, nullptr);
    auto* next = wizard->findChild<QPushButton*>("mNextButton");
    save(wizard, out, "wizard-1-welcome.png");
    next->click();
    save(wizard, out, "wizard-2-sync.png");
    c.users().finalizeTheSync("<Standalone>Bruno");
    next->click();
    save(wizard, out, "wizard-3-finish.png");
    wizard->close();

    const QDateTime now = QDateTime::currentDateTime();
    QVariantMap reminders{{"Key", "Value"}};
    for (int i : {0, 2, 3})
        reminders.insert(launch.service.mItems().map(i).value(keys::kRecordUniqueID).toString(), now.addDays(-i - 1));
    ASSERT_TRUE(launch.service.writeRemindersDictionaryCurrentUserFile(reminders));
    ModalDriver sheet;
    sheet.on("RemindersTableWindow", [&](QWidget* w) {
        save(w, out, "reminders-sheet.png");
        static_cast<KVLRemindersTableController*>(w)->OK();
    });
    c.users().showExpiredReminders();

    ModalDriver reset;
    reset.on("ResetDatabaseWindowController", [&](QWidget* w) {
        auto* r = static_cast<MVResetDatabaseWindowController*>(w);
        save(r, out, "reset-wizard-1-choose.png");
        r->eraseChoice()->click();
        r->nextButton()->click(); // the confirmation is answered Continue
        save(r, out, "reset-wizard-2-warning.png");
        r->backButton()->click();
        r->cancelButton()->click();
    });
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kResetMenuItem"));
    EXPECT_FALSE(c.terminationRequested());

    // Archiving the current user, to the result page.
    ModalDriver archive;
    archive.on("ResetDatabaseWindowController", [&](QWidget* w) {
        auto* r = static_cast<MVResetDatabaseWindowController*>(w);
        r->nextButton()->click();
        r->nextButton()->click();
        save(r, out, "reset-wizard-3-done.png");
        r->cancelButton()->click();
    });
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kResetMenuItem"));
    EXPECT_TRUE(c.terminationRequested());
    launch.quit();
}

// Users and launch over real record files: switching between users with and
// without a password (lock panel, lists, popups, the notice on the bus), the
// merge of another user, the reset wizard and the quit that follows, a
// document handed over at launch, the removable-disk install, the reminders
// shown at launch and the recent-searches menu.
#include "app/RealApp.h"
#include "app/EditMenuCommand.h"
#include "service/OldImage.h"
#include "app/MVController.h"
#include "app/lock/LockController.h"
#include "app/records/RecordsController.h"
#include "app/views/ViewsController.h"
#include "app/views/MVTableView.h"
#include "app/users/UsersController.h"
#include "panels/records/KVLRemindersTableController.h"
#include "panels/MVDetailsView.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/lock/MVMissingRecordFilePanel.h"
#include "panels/lock/MVPasswordPanel.h"
#include "panels/users/MVResetDatabaseWindowController.h"
#include "platform/DistributedNotice.h"
#include "platform/LocalNotice.h"
#include "support/MenuCommand.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

using namespace kv;
using namespace kvtest;

namespace {

using UsersWiring = RealAppTest;

// Adds a user "<Standalone>name" with records (and a password when one is given).
QString addUser(const RealUser& home, const QString& name, const QString& password, const QStringList& records) {
    // These are separate defaults and a separate service on the home's files. Call this before the
    // Launch is made, so that the application starts with the user already in place.
    auto defaults = home.makeDefaults();
    KevrolinDataBaseWrapper service(defaults.get());
    service.setNoticePoster([](const QString&) {});
    service.init();
    // Kept so that the home's own user can be made current again; otherwise the next launch would
    // open the user added here.
    const QString original = service.getDefaultUser();
    EXPECT_EQ(service.addUser(name), 0);
    const QString full = "<Standalone>" + name;
    EXPECT_EQ(service.setCurrentUser(full), 0);
    // Records go to the current user, so they are created only after the switch. Each gets a
    // secret derived from its name: "kilo" has "kilo-secret".
    for (const QString& r : records) {
        QVariantMap item{{QString(keys::kTypeUID), kWebLogins},
                         {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                         {QString(keys::kField1), r},
                         {QString(keys::kField2), r + "-secret"},
                         {QString(keys::kField10), QStringLiteral("2024-03-01 12:00:00 +0000")}};
        service.createNewRecord(item);
    }
    // With an empty password this is left out, which makes a user who can be opened without the
    // lock panel.
    if (!password.isEmpty())
        EXPECT_EQ(service.setPassword(password, QString(), true), 0);
    EXPECT_EQ(service.saveToDataBase(), 0);
    service.setCurrentUser(original);
    // The Launch reads the preferences through an object of its own, so they have to be on disk
    // before it starts.
    defaults->synchronize();
    return full;
}

// The first field of each row now shown in the list, not of each stored record. Sorted, so that
// the checks do not depend on the table's current sort order.
QStringList names(Launch& launch) {
    QStringList list;
    for (int r = 0; r < launch.rows(); ++r)
        list << launch.controller->listLogic().itemAtRow(r).value(keys::kField1).toString();
    list.sort();
    return list;
}

// The Users menu also holds commands, so the user entries are told apart by their property. The
// checked output is written only when a checked entry is found; otherwise it keeps its earlier
// value.
QStringList userItems(MVController& c, QString* checked = nullptr) {
    QStringList titles;
    for (QAction* a : c.users().usersMenu()->actions())
        if (a->property("kevrolinUserItem").toBool()) {
            titles << a->text();
            if (checked && a->isChecked())
                *checked = a->text();
        }
    return titles;
}

// Chooses the user in the Users menu, as the user's click does.
void chooseUser(MVController& c, const QString& user) {
    // Matched on the item's data, the full name with its prefix, because the visible text leaves
    // the prefix out.
    QAction* item = nullptr;
    for (QAction* a : c.users().usersMenu()->actions())
        if (a->property("kevrolinUserItem").toBool() && a->data().toString() == user)
            item = a;
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
    // old user still current.
    ASSERT_TRUE(kv::test::menuItemOffered(item)) << "no Users menu item for " << user.toStdString();
    item->trigger();
}

// The driver has to be ready first: the launch call waits inside the modal password panel until it
// is answered.
bool unlock(Launch& launch) {
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    return launch.controller->applicationDidFinishLaunching();
}

// Counts "DefaultUserChanged" on its own connection to the session bus.
class NoticeCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
    // A connection with its own name, apart from the application's shared one, so a notice is
    // counted only if it really went out over the bus, as another program would receive it.
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second-connection");
    NoticeCounter() {
        // The empty service name takes the signal from any sender. The slot is looked up by its
        // text, which needs Q_OBJECT and the moc file included further down.
        connection.connect(QString(), kNoticeObjectPath, kNoticeInterface, kNoticeDefaultUserChanged, this,
                           SLOT(hit()));
    }
    // Frees the name. A later connectToBus() with a name still in use would hand back the old
    // connection instead of a new one.
    ~NoticeCounter() override { QDBusConnection::disconnectFromBus("second-connection"); }
public slots:
    void hit() { ++count; }
};

} // namespace

// Four switches in a row: to bruno with a password, to carla without one, a cancelled one, and
// back to the first user. After each, the list, the held password and the current user must agree,
// and nothing of the user who left may remain visible.
TEST_F(UsersWiring, SwitchingBetweenUsersWithAndWithoutPasswordsRebuildsEverythingForTheNewUser) {
    RealUser home;
    const QString bruno = addUser(home, "bruno", "lion-42", {"kilo", "lima"});
    const QString carla = addUser(home, "carla", QString(), {"mike"});
    Launch launch(home);
    // Posts for real, so that the counter on the second connection has something to receive.
    launch.service.setNoticePoster([](const QString& notice) { postDistributedNotice(notice); });
    NoticeCounter bus;
    int preferenceNotices = 0;
    // The controller is the context object, so the connection ends with it and the lambda cannot
    // outlive the counter it refers to. The comparison gives 0 or 1, which is what gets added.
    QObject::connect(&LocalNoticeCenter::shared(), &LocalNoticeCenter::posted, launch.controller.get(),
                     [&](const QString& n) { preferenceNotices += n == kNoticePreferenceChanged; });
    ASSERT_TRUE(unlock(launch));
    MVController& c = *launch.controller;
    const QString first = launch.service.getDefaultUser();
    QString checked;
    EXPECT_EQ(userItems(c, &checked).size(), 3);
    EXPECT_EQ(checked, KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(first));
    EXPECT_TRUE(userItems(c).contains("bruno"));

    // The first user's state: a category chosen, a record on the card.
    auto* categories = launch.find<QComboBox>("mCategoriesPopup");
    // The entry may carry more text after its name, so only the start is compared. The check that
    // follows rules out both -1 for not found and the first entry, which would leave no choice to
    // restore later.
    const int category = categories->findText("Business", Qt::MatchStartsWith);
    ASSERT_GT(category, 0);
    kvtest::chooseFromPopup(categories, category);
    const QString categoryTitle = categories->currentText();
    launch.find<MVTableView>("mListViewTypesTable")->selectRow(0);
    ASSERT_GE(c.records().detailCard()->itemIndex(), 0);
    // A value the first user copied must not wait on the clipboard for the next one.
    kvtest::triggerEditMenuItem(c, kvtest::kEditCopyField1);
    const QString copied = QGuiApplication::clipboard()->text();
    ASSERT_FALSE(copied.isEmpty());

    // To bruno: his panel, a wrong password, then his own.
    QString panelUser;
    int rowsUnderPanel = -1;
    ModalDriver driver;
    // The wrong password must leave the panel up, or the second step would have nothing to answer.
    // The callback reads the state while the panel is still open: bruno is preselected there, and
    // the first user's rows are already gone before any password was accepted.
    driver.then(typePassword("tiger-77")).then(typePassword("lion-42", [&] {
        panelUser = c.lock().lockPanel()->userPopup()->currentText();
        rowsUnderPanel = launch.rows();
    }));
    chooseUser(c, bruno);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(panelUser, bruno);
    EXPECT_EQ(rowsUnderPanel, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    EXPECT_EQ(alerts->messages.last(), "That is not the correct password.");
    EXPECT_EQ(launch.service.getDefaultUser(), bruno);
    EXPECT_EQ(names(launch), (QStringList{"kilo", "lima"}));
    // The held master password changes along with the user. Keeping the old one would pair bruno's
    // records with another user's password.
    EXPECT_EQ(c.mPassword(), "lion-42");
    EXPECT_EQ(c.records().detailCard()->itemIndex(), -1); // nothing of the first user stays on the card
    EXPECT_TRUE(c.mainWindow()->windowTitle().contains("bruno"));
    userItems(c, &checked);
    EXPECT_EQ(checked, "bruno");
    // A bus signal arrives asynchronously through the event loop, so the count is waited for and
    // not read directly.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bus.count >= 1; }, 30000));
    EXPECT_GE(preferenceNotices, 1);

    // To carla, who has no password, through her menu item: no panel, and no master password held.
    chooseUser(c, carla);
    EXPECT_EQ(launch.service.getDefaultUser(), carla);
    EXPECT_EQ(names(launch), QStringList{"mike"});
    EXPECT_TRUE(c.mPassword().isEmpty());

    // Cancel on the panel keeps carla.
    ModalDriver cancel;
    // Leaving the panel during a switch gives up the switch, not the application: carla's records
    // come back and no quit is requested.
    cancel.then(quitPanel());
    chooseUser(c, first);
    EXPECT_TRUE(cancel.finished());
    EXPECT_EQ(launch.service.getDefaultUser(), carla);
    EXPECT_EQ(names(launch), QStringList{"mike"});
    EXPECT_FALSE(c.terminationRequested());

    // Back to the first user: his records and his category again; what
    // another application copied stays.
    QGuiApplication::clipboard()->setText("theirs");
    ModalDriver back;
    back.then(typePassword(kPassword));
    chooseUser(c, first);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "theirs");
    EXPECT_EQ(launch.service.getDefaultUser(), first);
    EXPECT_EQ(launch.rows(), 6);
    // The chosen category belongs to the user: it was set before the first switch and must come
    // back after two other users have been open.
    EXPECT_EQ(categories->currentText(), categoryTitle);
    EXPECT_EQ(c.mPassword(), kPassword);
    // Three switches went through, to bruno, to carla and back, so at least three notices are due.
    // More are allowed, since the exact number is not what matters here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bus.count >= 3; }, 30000));
    launch.quit();
}

// Runs the merge twice on the same data: first given up at the password, then carried through. The
// first pass has to leave everything as it was, or the row count of the second would not add up.
TEST_F(UsersWiring, MergeTakesTheOtherUsersRecordsAfterHisPasswordAndAFailureKeepsHimListed) {
    RealUser home;
    const QString bruno = addUser(home, "bruno", "lion-42", {"kilo", "lima"});
    Launch launch(home);
    ASSERT_TRUE(unlock(launch));
    MVController& c = *launch.controller;
    const int before = launch.rows();
    // Asked for now, because after the merge bruno is no longer a listed user.
    const QString brunoFile = launch.service.recordFilePathForUser(bruno);

    // A wrong password keeps the panel up; Cancel there merges nothing.
    ModalDriver cancelled;
    // The steps are answered in this order. The wrong password leaves the panel open, so Cancel
    // can still be pressed on it, and that leads back to the merge panel, which therefore appears
    // a second time.
    cancelled.on("mMergeUserPanel", [](QWidget* panel) { panel->findChild<QPushButton*>("mMergeButton")->click(); })
        .on("mlegacyDBImportPasswordPanel", [](QWidget* w) {
            auto* p = static_cast<MVImportPasswordPanel*>(w);
            p->passwordField()->setText("wrong");
            p->okButton()->click();
            p->cancelButton()->click();
        })
        .on("mMergeUserPanel", [](QWidget* panel) { panel->findChild<QPushButton*>("mNewUserButton")->click(); });
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kUsersMenuMergeUsers"));
    EXPECT_TRUE(cancelled.finished());
    EXPECT_EQ(launch.rows(), before);
    EXPECT_TRUE(launch.service.getUsers().contains(bruno)); // keeping separate removes no one

    ModalDriver merged;
    // With the right password no further panel is expected: the merge panel does not come back as
    // it does after Cancel.
    merged.on("mMergeUserPanel", [](QWidget* panel) { panel->findChild<QPushButton*>("mMergeButton")->click(); })
        .on("mlegacyDBImportPasswordPanel", [](QWidget* w) {
            auto* p = static_cast<MVImportPasswordPanel*>(w);
            p->passwordField()->setText("lion-42");
            p->okButton()->click();
        });
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kUsersMenuMergeUsers"));
    EXPECT_TRUE(merged.finished());
    // Bruno's two records are added to the user's own; none replaces an existing one.
    EXPECT_EQ(launch.rows(), before + 2);
    EXPECT_TRUE(names(launch).contains("kilo"));
    EXPECT_FALSE(launch.service.getUsers().contains(bruno));
    EXPECT_TRUE(QFileInfo::exists(brunoFile)); // his folder stays
    launch.quit();
}

TEST_F(UsersWiring, AMergeThatFailsSaysWhyAndKeepsTheUserListed) {
    RealUser home;
    const QString bruno = addUser(home, "bruno", QString(), {"kilo"});
    Launch launch(home);
    ASSERT_TRUE(unlock(launch));
    // Removed after the launch, so that bruno is still offered for the merge and the failure comes
    // only when his file is read. He has no password, so no password panel comes in between.
    ASSERT_TRUE(QFile::remove(launch.service.recordFilePathForUser(bruno)));
    const int before = launch.rows();
    ModalDriver driver;
    // The failed merge returns to the merge panel, which is then left by keeping the users
    // separate. Without the second step the modal panel would stay open and the trigger would not
    // return.
    driver.on("mMergeUserPanel", [](QWidget* panel) { panel->findChild<QPushButton*>("mMergeButton")->click(); })
        .on("mMergeUserPanel", [](QWidget* panel) { panel->findChild<QPushButton*>("mNewUserButton")->click(); });
    ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kUsersMenuMergeUsers"));
    EXPECT_TRUE(driver.finished());
    ASSERT_FALSE(alerts->messages.isEmpty());
    // Only the start is compared; the cause after the colon is left open.
    EXPECT_TRUE(alerts->messages.last().startsWith("The records of bruno could not be merged: "));
    EXPECT_TRUE(launch.service.getUsers().contains(bruno));
    EXPECT_EQ(launch.rows(), before);
    launch.quit();
}

// Runs all four combinations of archive or erase with current user or all users, each on a fresh
// home, because every reset destroys its fixture and ends with a quit.
TEST_F(UsersWiring, ResetRemovesOnlyTheChosenDataAndQuitsWithoutSaving) {
    const struct {
        bool erase;
        bool allUsers;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.erase ? "erase " : "archive ") + (c.allUsers ? "all users" : "current user"));
        RealUser home;
        const QString bruno = addUser(home, "bruno", QString(), {"kilo"});
        Launch launch(home);
        ASSERT_TRUE(unlock(launch));
        const QString ownFolder = QFileInfo(home.recordFile).absolutePath();
        // Both folders are looked up before the reset, since afterwards the service may no longer
        // know the users.
        const QString brunoFolder = QFileInfo(launch.service.recordFilePathForUser(bruno)).absolutePath();
        // The parent of the user's folder. Archiving all users renames this one as a whole, while
        // archiving one user renames only his own folder.
        const QString dataBase = QFileInfo(ownFolder).absolutePath();
        ModalDriver driver;
        driver.on("ResetDatabaseWindowController", [&](QWidget* w) {
            auto* wizard = static_cast<MVResetDatabaseWindowController*>(w);
            // The wizard starts on archive and current user, so only a choice that differs from
            // that is clicked. The case without clicks checks these defaults as well.
            if (c.erase)
                wizard->eraseChoice()->click();
            if (c.allUsers)
                wizard->allUsersChoice()->click();
            wizard->nextButton()->click(); // the erase confirmation answers Continue
            wizard->nextButton()->click(); // the reset
            EXPECT_TRUE(wizard->resultLabel()->text().startsWith("You successfully"));
            wizard->cancelButton()->click(); // Finish
        });
        ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kResetMenuItem"));
        ASSERT_TRUE(driver.finished());
        EXPECT_TRUE(launch.controller->terminationRequested());
        launch.quit(); // nothing is saved or backed up over what the reset left
        // Holds in all four cases: an archived record file has moved away with its folder, an
        // erased one is gone.
        EXPECT_FALSE(QFileInfo::exists(home.recordFile));
        // The other user's folder must survive exactly when the reset was for the current user
        // only, for archive and erase alike.
        EXPECT_EQ(QFileInfo::exists(brunoFolder), !c.allUsers);
        // The archive's name tells its scope: one user's folder gets ".(old)" appended, the folder
        // of all users gets ".old". After an erase no archive of the user may exist, as it would
        // keep the data he asked to have removed.
        if (!c.erase && !c.allUsers)
            EXPECT_TRUE(QFileInfo::exists(ownFolder + ".(old)"));
        if (!c.erase && c.allUsers)
            EXPECT_TRUE(QFileInfo::exists(dataBase + ".old"));
        if (c.erase)
            EXPECT_FALSE(QFileInfo::exists(ownFolder + ".(old)"));
    }
}

TEST_F(UsersWiring, ADocumentGivenAtLaunchIsAskedAboutAndImportedAfterTheUnlock) {
    const QString sample = QStringLiteral(KV_SAMPLE_KVX);
    ASSERT_TRUE(QFileInfo::exists(sample));
    // Answer 1 agrees to the import, 0 declines. Each round has its own home, so the row counts
    // start from the same 6 records.
    for (int answer : {1, 0}) {
        RealUser home;
        const QString copy = home.root.filePath("records.kvx");
        ASSERT_TRUE(QFile::copy(sample, copy));
        Launch launch(home);
        alerts->answers = {answer};
        alerts->messages.clear();
        // Handed over while the records are still locked. The question comes at once, which is why
        // one message is expected before the unlock, but the import has to wait until the password
        // has opened the records.
        launch.controller->openFile(copy);
        ASSERT_EQ(alerts->messages.size(), 1) << alerts->messages.join("|").toStdString();
        EXPECT_EQ(alerts->messages.first(), "Do you want to import the file " + copy + "?");
        ASSERT_TRUE(unlock(launch));
        // More than the home's own 6 records means the sample's were added. How many it holds is
        // left open, so the sample can change without breaking this.
        if (answer == 1)
            EXPECT_GT(launch.rows(), 6);
        else
            EXPECT_EQ(launch.rows(), 6);
        launch.quit();
    }
    // Other files are refused without the question.
    RealUser home;
    Launch launch(home);
    const QString other = home.root.filePath("records.KVX");
    // The temporary object creates an empty file and closes it again. The file has to exist: a
    // missing one would be refused for that reason before its extension is looked at.
    QFile(other).open(QIODevice::WriteOnly);
    alerts->messages.clear();
    launch.controller->openFile(other);
    ASSERT_EQ(alerts->messages.size(), 1);
    EXPECT_EQ(alerts->messages.last(), other + " was not imported: it is not a Kevrolin exchange file (.kvx, .kvxa) "
                                               "or a CSV file (.csv).");
}

namespace {

// Replaces the checks of the real disk and ignores the path it is asked about. The flags are read
// on every call, so a test can change them between two installs without setting the probe again.
struct FakeDisk : RemovableDiskProbe {
    bool removable = true;
    bool writable = true;
    bool isOnRemovableDisk(const QString&) const override { return removable; }
    bool isWritableFolder(const QString&) const override { return writable; }
};

} // namespace

// Tries the install four times on one disk: not removable, not writable, successful, and again
// over the existing copy. Between the third and the fourth, the copy is opened as if started from
// the disk.
TEST_F(UsersWiring, RemovableInstallCopiesKevrolinAndTheUserAndTheCopyReadsItsOwnPreferences) {
    RealUser home;
    Launch launch(home);
    ASSERT_TRUE(unlock(launch));
    QTemporaryDir disk;
    // An empty file in the temporary home serves as the program to copy, so the test does not
    // depend on where the real one was built.
    const QString exe = home.root.filePath("bin/kevrolin");
    QDir().mkpath(QFileInfo(exe).absolutePath());
    QFile(exe).open(QIODevice::WriteOnly);
    launch.service.setInstallSource({exe, QString()});
    auto probe = std::make_shared<FakeDisk>();
    launch.controller->users().setRemovableDiskProbe(probe);
    launch.controller->users().setFolderChooser([&disk] { return disk.path(); });
    const QString target = disk.filePath("Kevrolin Desktop");
    // Clears the messages first, so each attempt is compared with its own alerts only.
    const auto install = [&] {
        alerts->messages.clear();
        return kv::test::triggerMenuItem(launch.controller->mainWindow(), "kInstallRemovableMenuItem");
    };
    const QString copied = "Kevrolin and your records were copied to " + target +
                           ". Start Kevrolin from there to use them on another computer.";

    probe->removable = false;
    ASSERT_TRUE(install());
    EXPECT_EQ(alerts->messages, QStringList{"Selected folder is not in Removable Device\u2026"});
    probe->removable = true;
    probe->writable = false;
    ASSERT_TRUE(install());
    EXPECT_EQ(alerts->messages, QStringList{"Selected Disk doesn't have write permission"});
    // Both refusals must come before anything is written, so not even an empty target folder is
    // left behind.
    EXPECT_FALSE(QFileInfo::exists(target));
    probe->writable = true;

    ASSERT_TRUE(install());
    EXPECT_EQ(alerts->messages, QStringList{copied});
    EXPECT_TRUE(QFileInfo(target + "/kevrolin-portable").isFile());

    // The copy, started from the disk, reads the preference file there.
    MVUserDefaults::Environment environment;
    // The program's path is what leads to the preferences on the disk. The configuration folder
    // given beside it is never created, so falling back to it would show as a wrong path and an
    // empty user list.
    environment.executablePath = target + "/kevrolin-portable";
    environment.configHome = disk.filePath("elsewhere");
    environment.probe = probe;
    MVUserDefaults portable(environment);
    EXPECT_TRUE(portable.preferncePath().startsWith(target + "/Kevrolin/"));
    KevrolinDataBaseWrapper copy(&portable);
    copy.setNoticePoster([](const QString&) {});
    copy.init();
    EXPECT_EQ(copy.getUsers(), QStringList{launch.service.getDefaultUser()});
    EXPECT_TRUE(copy.databasePath().startsWith(target + "/Kevrolin/"));
    // The copied records open with the same password as the originals and are complete, with all 6
    // of them.
    EXPECT_TRUE(copy.decryptWrapperWithPassword(kPassword));
    EXPECT_EQ(copy.mItems().size(), 6);

    // An existing folder is replaced only after the question.
    alerts->answers = {0};
    ASSERT_TRUE(install());
    ASSERT_EQ(alerts->messages.size(), 1);
    EXPECT_TRUE(alerts->messages.last().contains("Do you want to replace it?"));
    EXPECT_TRUE(QFileInfo(target + "/kevrolin-portable").isFile());
    launch.quit();
}

TEST_F(UsersWiring, ExpiredRemindersOfExistingRecordsAreShownAndOkRemovesThemAll) {
    RealUser home;
    Launch launch(home);
    ASSERT_TRUE(unlock(launch));
    // A fixed time in UTC, handed in as the clock, makes the one-second margin below exact and
    // independent of the day and zone the test runs in.
    const QDateTime now(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    launch.controller->users().setReminderClock([now] { return now; });
    const QString alpha = launch.service.mItems().map(1).value(keys::kRecordUniqueID).toString();
    const QString delta = launch.service.mItems().map(0).value(keys::kRecordUniqueID).toString();
    // Four entries: the fixed "Key" one, alpha expired by one second, "99999" expired but
    // belonging to no record, and delta due tomorrow. Only alpha is shown, so the table has 1 row.
    // OK removes alpha and "99999" and keeps "Key" and delta.
    ASSERT_TRUE(launch.service.writeRemindersDictionaryCurrentUserFile(
        {{"Key", "Value"}, {alpha, now.addSecs(-1)}, {"99999", now.addDays(-3)}, {delta, now.addDays(1)}}));
    int shownRows = -1;
    ModalDriver driver;
    driver.on("RemindersTableWindow", [&](QWidget* w) {
        auto* window = static_cast<KVLRemindersTableController*>(w);
        shownRows = window->tableView()->rowCount();
        // OK also closes the modal window; without it showExpiredReminders() would not return.
        window->OK();
    });
    launch.controller->users().showExpiredReminders();
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(shownRows, 1);
    QStringList left = launch.service.remindersDictionary().value_or(QVariantMap()).keys();
    left.sort();
    QStringList want{"Key", delta};
    want.sort();
    EXPECT_EQ(left, want);

    // Only reminders of deleted records: no window, and they go.
    ASSERT_TRUE(launch.service.writeRemindersDictionaryCurrentUserFile({{"Key", "Value"}, {"99999", now.addDays(-3)}}));
    // No driver is set up here on purpose: a window would have nobody to close it, so the call
    // returning shows that none was opened.
    launch.controller->users().showExpiredReminders();
    EXPECT_EQ(launch.service.remindersDictionary().value_or(QVariantMap()).keys(), QStringList{"Key"});
    launch.quit();
}

TEST_F(UsersWiring, RecentSearchesMenuListsTheSearchesAndClears) {
    RealUser home;
    Launch launch(home);
    ASSERT_TRUE(unlock(launch));
    QMenu* menu = launch.controller->views().searchMenu();
    ASSERT_NE(menu, nullptr);
    // The menu is brought up to date when it is about to open. Sending that signal by hand
    // refreshes the entries without showing a popup; reading the actions without it could give the
    // earlier list.
    const auto titles = [menu] {
        emit menu->aboutToShow();
        QStringList t;
        for (QAction* a : menu->actions())
            t << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return t;
    };
    EXPECT_EQ(titles(), QStringList{"No recent searches"});
    auto* field = launch.find<QLineEdit>("mSearchField");
    // The third search repeats the first, and the menu must list "abc" once, not twice.
    for (const char* text : {"abc", "xyz", "abc"}) {
        field->setText(text);
        launch.controller->views().controlTextDidEndEditing();
    }
    EXPECT_EQ(titles(), (QStringList{"Recent Searches", "abc", "xyz", "-", "Clear"}));
    // Clear is the last entry only while there are searches; the check just above makes sure of
    // that before it is triggered.
    menu->actions().last()->trigger();
    EXPECT_EQ(titles(), QStringList{"No recent searches"});
    launch.quit();
}

// A user whose record file went missing is not opened with a new file unasked: Cancel keeps the current user
// as he was; New Record File goes through the first-password panel, where going on without a password is the
// user's own choice.
TEST_F(UsersWiring, SwitchingToAUserWhoseRecordFileIsMissingAsksFirst) {
    RealUser home;
    const QString bruno = addUser(home, "bruno", "lion-42", {"kilo"});
    Launch launch(home);
    ASSERT_TRUE(unlock(launch));
    MVController& c = *launch.controller;
    const QString first = launch.service.getDefaultUser();
    const QString brunoFile = launch.service.recordFilePathForUser(bruno);
    // Removed while the first user is open, so that the loss is noticed at the switch and not at
    // the launch.
    ASSERT_TRUE(QFile::remove(brunoFile));
    QAction* brunoItem = nullptr;
    for (QAction* a : c.users().usersMenu()->actions())
        if (a->text() == "bruno")
            brunoItem = a;
    ASSERT_TRUE(brunoItem);

    ModalDriver cancelled;
    // Found by its class, not by an object name. The text given at the end names the awaited
    // panel.
    cancelled.onType<MVMissingRecordFilePanel>(
        [&](MVMissingRecordFilePanel* panel) {
            EXPECT_EQ(panel->leaveButton()->text(), "Cancel");
            EXPECT_TRUE(panel->messageLabel()->text().contains("bruno"));
            EXPECT_EQ(launch.rows(), 0) << "nothing of the leaving user shows meanwhile";
            panel->leaveButton()->click();
        },
        "the missing record file panel");
    brunoItem->trigger();
    EXPECT_TRUE(cancelled.finished());
    // Cancel restores the first user completely: his 6 rows, which were hidden while the panel was
    // up, and his password, without asking him for it again.
    EXPECT_EQ(launch.service.getDefaultUser(), first);
    EXPECT_EQ(launch.rows(), 6);
    EXPECT_EQ(c.mPassword(), kPassword);
    // Asking must have no side effect: a file created before the answer would make bruno's lost
    // records look like an empty but valid set.
    EXPECT_FALSE(QFileInfo::exists(brunoFile));

    ModalDriver made;
    // Two panels follow each other: the choice of a new record file, then the first password. The
    // box for going without a password must start unticked, so that an unprotected file takes a
    // deliberate step.
    made.onType<MVMissingRecordFilePanel>([](MVMissingRecordFilePanel* panel) { panel->newRecordFileButton()->click(); },
                                          "the missing record file panel")
        .onType<MVPasswordPanel>(
            [](MVPasswordPanel* panel) {
                EXPECT_FALSE(panel->noPasswordBox()->isChecked());
                panel->noPasswordBox()->setChecked(true);
                panel->passwordPanelOK();
            },
            "the first-password panel");
    // Looked up again because the menu may have been rebuilt during the cancelled switch, which
    // would leave the earlier pointer pointing at a deleted action.
    brunoItem = nullptr;
    for (QAction* a : c.users().usersMenu()->actions())
        if (a->text() == "bruno")
            brunoItem = a;
    ASSERT_TRUE(brunoItem);
    brunoItem->trigger();
    EXPECT_TRUE(made.finished());
    EXPECT_EQ(launch.service.getDefaultUser(), bruno);
    EXPECT_TRUE(QFileInfo(brunoFile).isFile());
    // Bruno's old password went with his file. The new one has none, since the box was ticked, and
    // holds no records.
    EXPECT_FALSE(launch.service.hasPasswordDB());
    EXPECT_EQ(launch.rows(), 0);
    EXPECT_TRUE(c.mPassword().isEmpty());
    launch.quit();
}

#include "UsersWiringTest.moc"

// The earlier generation's database on the first run is imported in place of
// the first-password panel, and the launch goes on with its records.
TEST_F(UsersWiring, OldDatabaseIsImportedOnTheFirstRun) {
    // A home without a user, so that the launch counts as the first run.
    RealUser home(false);
    {
        // Written and released before the Launch is made, which reads the preferences from disk
        // through an object of its own.
        auto defaults = home.makeDefaults();
        defaults->setValue(true, "ImportOldDatabaseAtLaunch");
        defaults->synchronize();
    }
    const QString old = KevrolinDataBaseWrapper::oldDatabasePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(old).absolutePath()));
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Builds the old file in memory from four entries. Only the two with a first argument of 0
    // come out as records, alice and bob; "Home" and "Logins" do not appear among the items.
    file.write(kvtest::OldImage()
                   .add(2, 0, 0x11, 0, 0x21, 0, 0, 0, {"Home"})
                   .add(1, 0, 0x12, 0, 0x31, 0, 7, 0x02, {"Logins", "User", "", "", "", "", ""})
                   .add(0, 0, 0x14, 0, 0x31, 0x21, 9, 0x02, {"alice", "secret", "", "", "", "", "a note"})
                   .add(0, 0, 0x15, 0, 0x31, 0x21, 9, 0, {"bob", "", "", "", "", "", ""})
                   .bytes());
    // Closing flushes the buffered bytes, so the import finds the whole file.
    file.close();

    Launch launch(home);
    // Makes sure the old file is found at all; otherwise the launch below would stop at the
    // first-password panel.
    ASSERT_TRUE(launch.controller->users().checkForOldDBFile());
    // No driver is set up, so a modal panel would block here. That the call returns shows that the
    // import took the panel's place.
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    QStringList names;
    for (const QVariant& item : launch.service.mItems())
        names << item.toMap().value(keys::kField1).toString();
    names.sort();
    EXPECT_EQ(names, (QStringList{"alice", "bob"}));
    // These two values keep the import from being repeated: the update is marked as done and the
    // first run as over.
    EXPECT_TRUE(launch.defaults->valueForKey("DatabaseUpdated").toBool());
    EXPECT_FALSE(launch.defaults->valueForKey("Kevrolin First Run").toBool());
    launch.quit();

    // The next start offers nothing again: it is no longer the first run.
    Launch again(home);
    ASSERT_TRUE(again.controller->applicationDidFinishLaunching());
    // Still 2 records. A second import of the old file, which is still there, would have doubled
    // them.
    EXPECT_EQ(again.service.mItems().size(), 2);
    again.quit();
}

// A record file that went missing while Kevrolin was closed, over real files:
// the launch says so and offers a restore, a new record file through the
// first-password panel, or Quit; no file without a password is made unasked.
#include "app/RealApp.h"
#include "app/PatternDrawing.h"
#include "app/exchange/ExchangeController.h"
#include "app/exchange/ImportExportSupport.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/lock/KVLPatternSetPasswordWindowController.h"
#include "panels/lock/KVLPatternView.h"
#include "panels/lock/MVMissingRecordFilePanel.h"
#include "panels/lock/MVPasswordPanel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

using namespace kv;
using namespace kvtest;

namespace {

using MissingRecordFile = RealAppTest;

struct BackupDialogs : ExchangeFileDialogs {
    QString open;
    int asked = 0;
    QString chooseFileToOpen(const QString&, const QStringList&) override {
        ++asked;
        return open;
    }
    QString chooseSavePath(const QString&, const QString&, const QString&, const QString&,
                           const QStringList&) override {
        return {};
    }
};

// A user with six records under kPassword, rotating backups of them (under that password, or of the file
// while it had none for a moment), and then no record file.
struct LostRecordFile {
    RealUser home;
    QString backup;
    QString backups;
    QString dataFolder;
    explicit LostRecordFile(bool unprotectedBackup = false, int backupCount = 1) {
        {
            Launch launch(home);
            EXPECT_TRUE(launchUnlocked(launch, kPassword));
            if (unprotectedBackup)
                EXPECT_EQ(launch.service.storePassword(QString()), 0);
            for (int n = 0; n < backupCount; ++n) {
                if (n > 0) // a backup is written of a record file that changed
                    EXPECT_EQ(launch.service.addNewItem(
                                  {{QString(keys::kTypeUID), kWebLogins},
                                   {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                                   {QString(keys::kField1), QStringLiteral("later %1").arg(n)}}),
                              0);
                EXPECT_EQ(launch.service.doBackup(), 0);
            }
            if (unprotectedBackup)
                EXPECT_EQ(launch.service.storePassword(kPassword), 0);
            backups = launch.service.getBackupFolderNameForUser(launch.service.getDefaultUser());
            backup = backups + "/Backup 0.kvx";
            launch.quit();
        }
        dataFolder = QFileInfo(home.recordFile).absolutePath();
        EXPECT_TRUE(QFile::remove(home.recordFile));
    }
    // The backups' kVX files, by entry.
    QMap<QString, QByteArray> backupContents() const {
        QMap<QString, QByteArray> contents;
        for (const QString& entry : QDir(backups).entryList({"Backup *.kvx"}, QDir::Dirs)) {
            QFile file(backups + "/" + entry + "/" + entry);
            contents.insert(entry, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        return contents;
    }
    // Every entry of the data and backup folders, for "nothing was written" checks.
    QStringList onDisk() const {
        QStringList entries;
        QDirIterator it(home.root.path() + "/.local/share", QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            entries << entry.filePath() + " " + QString::number(entry.size()) + " " +
                           entry.lastModified().toString(Qt::ISODateWithMs);
        }
        entries.sort();
        return entries;
    }
};

// The panel is up, says what is missing, and nothing was written meanwhile.
ModalDriver::Step onMissingPanel(const LostRecordFile& lost, std::function<QAbstractButton*(MVMissingRecordFilePanel*)> choice,
                                 QString leaveTitle = QStringLiteral("Quit")) {
    return [&lost, choice, leaveTitle](QWidget* modal) {
        auto* panel = qobject_cast<MVMissingRecordFilePanel*>(modal);
        if (!panel || !panel->isVisible())
            return false;
        EXPECT_TRUE(panel->messageLabel()->text().contains("is missing")) << panel->messageLabel()->text().toStdString();
        EXPECT_TRUE(panel->messageLabel()->text().contains(QDir::toNativeSeparators(lost.home.recordFile)));
        EXPECT_EQ(panel->leaveButton()->text(), leaveTitle);
        EXPECT_FALSE(QFileInfo::exists(lost.home.recordFile)) << "no file was made before the choice";
        choice(panel)->click();
        return true;
    };
}

// Types the backup's password; with `thenCancel` (a wrong one, refused by the panel) cancels after it.
ModalDriver::Step typeBackupPassword(const QString& password, bool thenCancel = false) {
    return [password, thenCancel](QWidget* modal) {
        auto* panel = qobject_cast<MVImportPasswordPanel*>(modal);
        if (!panel || !panel->isVisible())
            return false;
        panel->passwordField()->setText(password);
        panel->okButton()->click();
        if (thenCancel)
            panel->cancelButton()->click();
        return true;
    };
}

// The records of the record file on disk as a fresh start reads them with `password` (none: without).
QStringList titlesOnDisk(const RealUser& home, const QString& password, bool* hasPassword = nullptr) {
    auto defaults = home.makeDefaults();
    KevrolinDataBaseWrapper service(defaults.get());
    service.setNoticePoster([](const QString&) {});
    service.init();
    if (hasPassword)
        *hasPassword = service.hasPasswordDB();
    if (!password.isEmpty() && !service.decryptWrapperWithPassword(password))
        return {"<password refused>"};
    QStringList titles;
    for (const QVariant& item : service.mItems())
        titles << item.toMap().value(keys::kField1).toString();
    titles.sort();
    return titles;
}

using kvtest::drawPattern;

} // namespace

// Quit writes nothing; a restore goes through the File menu's restore and leaves a file that opens only with the
// backup's password.
TEST_F(MissingRecordFile, LaunchTellsOfTheMissingFileAndQuitOrRestoreWritesNothingUnprotected) {
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "Restore from Backup" : "Quit");
        LostRecordFile lost;
        const QStringList before = lost.onDisk();
        Launch launch(lost.home);
        EXPECT_EQ(launch.service.database(), nullptr) << "nothing was opened or made";
        auto dialogs = std::make_unique<BackupDialogs>();
        BackupDialogs* files = dialogs.get();
        files->open = lost.backup;
        launch.controller->exchange().setExchangeFileDialogs(std::move(dialogs));
        alerts->answers = {-1, 1, -1}; // "Yes" to the restore's question, each time
        ModalDriver driver;
        if (restore) {
            // A wrong password is refused; a cancelled restore comes back to the choices.
            driver.then(onMissingPanel(lost, [](auto* p) { return p->restoreButton(); }))
                .then(typeBackupPassword("wrong", true))
                .then(onMissingPanel(lost, [](auto* p) { return p->restoreButton(); }))
                .then(typeBackupPassword(kPassword));
        } else {
            driver.then(onMissingPanel(lost, [](auto* p) { return p->leaveButton(); }));
        }
        const bool launched = launch.controller->applicationDidFinishLaunching();
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(launched, restore);
        if (!restore) {
            launch.quit();
            EXPECT_EQ(lost.onDisk(), before) << "Quit wrote nothing";
            EXPECT_EQ(files->asked, 0);
            continue;
        }
        EXPECT_EQ(alerts->messages.filter("could not be restored"), QStringList());
        EXPECT_EQ(files->asked, 2);
        EXPECT_EQ(launch.rows(), 6);
        EXPECT_EQ(launch.controller->mPassword(), kPassword);
        launch.quit();
        bool hasPassword = false;
        EXPECT_EQ(titlesOnDisk(lost.home, QString(), &hasPassword), QStringList());
        EXPECT_TRUE(hasPassword);
        EXPECT_EQ(titlesOnDisk(lost.home, kPassword),
                  QStringList({"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"}));
        alerts->messages.clear();
    }
}

// New Record File goes through the first-password panel, and nothing is written before the user has chosen
// there: leaving the panel (or a crash while it is up) leaves the file missing; the file is made under the
// password chosen, or without one when the user says so on the panel.
TEST_F(MissingRecordFile, NewRecordFileIsMadeThroughTheFirstPasswordPanel) {
    enum Choice { Leave, Password, NoPassword, Pattern };
    for (const Choice choice : {Leave, Password, NoPassword, Pattern}) {
        SCOPED_TRACE(choice == Leave      ? "Quit on the first-password panel"
                     : choice == Password ? "password set"
                     : choice == Pattern  ? "pattern drawn"
                                          : "no password");
        LostRecordFile lost;
        Launch launch(lost.home);
        ModalDriver driver;
        driver.then(onMissingPanel(lost, [](auto* p) { return p->newRecordFileButton(); }))
            .then([&](QWidget* modal) {
                auto* panel = qobject_cast<MVPasswordPanel*>(modal);
                if (!panel || !panel->isVisible())
                    return false;
                EXPECT_FALSE(panel->noPasswordBox()->isChecked());
                EXPECT_FALSE(QFileInfo::exists(lost.home.recordFile))
                    << "no file before the password is chosen";
                EXPECT_EQ(QDir(lost.dataFolder).entryList({"*.kvd"}, QDir::Files | QDir::Hidden),
                          QStringList());
                if (choice == Leave) {
                    panel->passwordPanelCancel();
                    return true;
                }
                if (choice == Pattern) { // the pattern window's steps run inside this click
                    QTest::mouseClick(panel->findChild<QPushButton*>("mPatternButton"), Qt::LeftButton);
                    return true;
                }
                if (choice == NoPassword) {
                    panel->noPasswordBox()->setChecked(true);
                } else {
                    panel->newPasswordField()->setText("Fresh-12");
                    panel->confirmPasswordField()->setText("Fresh-12");
                }
                panel->passwordPanelOK();
                return true;
            });
        if (choice == Pattern)
            driver.then([&](QWidget* modal) {
                auto* window = qobject_cast<KVLPatternSetPasswordWindowController*>(modal);
                if (!window || !window->isVisible())
                    return false;
                EXPECT_FALSE(QFileInfo::exists(lost.home.recordFile))
                    << "no file before the pattern is chosen";
                for (int drawn = 0; drawn < 2; ++drawn) { // drawn, then drawn again to confirm
                    drawPattern(*window, {1, 4, 7, 8, 9});
                    QTest::mouseClick(window->findChild<QPushButton*>("mContinueButton"), Qt::LeftButton);
                }
                return true;
            });
        const bool launched = launch.controller->applicationDidFinishLaunching();
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(launched, choice != Leave);
        launch.quit();
        if (choice == Leave) {
            EXPECT_FALSE(QFileInfo::exists(lost.home.recordFile));
            // Still missing at the next start: the choice comes again.
            Launch again(lost.home);
            EXPECT_EQ(again.service.missingRecordFile(), lost.home.recordFile);
            continue;
        }
        const QString password = choice == Password ? "Fresh-12" : choice == Pattern ? "14789" : "";
        EXPECT_EQ(launch.controller->mPassword(), password);
        bool hasPassword = false;
        EXPECT_EQ(titlesOnDisk(lost.home, QString(), &hasPassword), QStringList());
        EXPECT_EQ(hasPassword, !password.isEmpty());
        EXPECT_EQ(titlesOnDisk(lost.home, password), QStringList());
        EXPECT_EQ(lost.onDisk().filter(".kevrolin-build"), QStringList()) << "the build folder went";
    }
}

// A restore of a backup without a password in place of the missing file of a user who had one never leaves
// him without one unasked: the confirmation says the backup has none, the first-password panel chooses the
// restored file's password, and going on without one takes a question that names it.
TEST_F(MissingRecordFile, ARestoreOfABackupWithoutPasswordTakesThePasswordTheUserChooses) {
    enum Choice { Password, NoneAfterTheQuestion, NoneRefusedThenCancelled };
    for (const Choice choice : {Password, NoneAfterTheQuestion, NoneRefusedThenCancelled}) {
        SCOPED_TRACE(choice == Password               ? "a password chosen"
                     : choice == NoneAfterTheQuestion ? "none, said Yes"
                                                      : "none, said No");
        LostRecordFile lost(true);
        const QStringList before = lost.onDisk();
        Launch launch(lost.home);
        auto dialogs = std::make_unique<BackupDialogs>();
        dialogs->open = lost.backup;
        launch.controller->exchange().setExchangeFileDialogs(std::move(dialogs));
        // "Yes" to the restore; then, to the question about no master password, "Yes" or "No".
        alerts->answers = {-1, choice == NoneAfterTheQuestion ? -1 : 1};
        const auto onPasswordPanel = [&](bool noPassword, bool cancel) -> ModalDriver::Step {
            return [&, noPassword, cancel](QWidget* modal) {
                auto* panel = qobject_cast<MVPasswordPanel*>(modal);
                if (!panel || !panel->isVisible())
                    return false;
                EXPECT_EQ(panel->windowTitle(), "Master Password for the Restored Record File");
                EXPECT_FALSE(panel->sampleRecordsBox()->isVisible());
                EXPECT_FALSE(QFileInfo::exists(lost.home.recordFile))
                    << "nothing is restored before the choice";
                if (cancel) {
                    panel->passwordPanelCancel();
                    return true;
                }
                if (noPassword) {
                    panel->noPasswordBox()->setChecked(true);
                } else {
                    panel->newPasswordField()->setText("Restored-9");
                    panel->confirmPasswordField()->setText("Restored-9");
                    panel->hintField()->setText("the restore");
                }
                panel->passwordPanelOK();
                return true;
            };
        };
        ModalDriver driver;
        driver.then(onMissingPanel(lost, [](auto* p) { return p->restoreButton(); }))
            .then(onPasswordPanel(choice != Password, false));
        if (choice == NoneRefusedThenCancelled)
            driver.then(onPasswordPanel(false, true)).then(onMissingPanel(lost, [](auto* p) {
                return p->leaveButton();
            }));
        const bool launched = launch.controller->applicationDidFinishLaunching();
        EXPECT_TRUE(driver.finished());
        ASSERT_GE(alerts->messages.size(), 1);
        const QString confirmation = alerts->messages.first();
        EXPECT_TRUE(confirmation.contains("The backup has no password")) << confirmation.toStdString();
        EXPECT_FALSE(confirmation.contains("backup's password")) << confirmation.toStdString();
        if (choice != Password) {
            ASSERT_EQ(alerts->messages.size(), 2) << alerts->messages.join("|").toStdString();
            EXPECT_TRUE(alerts->messages.at(1).contains("will have no master password"))
                << alerts->messages.at(1).toStdString();
        }
        if (choice == NoneRefusedThenCancelled) {
            EXPECT_FALSE(launched);
            launch.quit();
            EXPECT_EQ(lost.onDisk(), before) << "nothing was written";
            alerts->messages.clear();
            continue;
        }
        EXPECT_TRUE(launched);
        EXPECT_EQ(alerts->messages.filter("could not be restored"), QStringList());
        EXPECT_EQ(launch.rows(), 6);
        const QString password = choice == Password ? "Restored-9" : "";
        EXPECT_EQ(launch.controller->mPassword(), password);
        if (choice == Password)
            EXPECT_EQ(launch.service.passwordHintForUserUsingAnswer(launch.service.getDefaultUser(),
                                                                    launch.service.builtInHintAnswer()),
                      "the restore");
        launch.quit();
        bool hasPassword = false;
        const QStringList six{"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
        EXPECT_EQ(titlesOnDisk(lost.home, QString(), &hasPassword), choice == Password ? QStringList() : six);
        EXPECT_EQ(hasPassword, choice == Password);
        if (choice == Password)
            EXPECT_EQ(titlesOnDisk(lost.home, password), six);
        alerts->messages.clear();
    }
}

// The user's data folder and all his backups removed: the preference file still lists him with the number
// of his next backup, so the launch tells him his record file is missing instead of making one without a
// password; Quit writes nothing.
TEST_F(MissingRecordFile, ADataFolderRemovedWithItsBackupsIsAMissingRecordFile) {
    LostRecordFile lost;
    ASSERT_TRUE(QDir(lost.dataFolder).removeRecursively());
    ASSERT_TRUE(QDir(lost.backups).removeRecursively());
    const QStringList before = lost.onDisk();
    Launch launch(lost.home);
    EXPECT_EQ(launch.service.missingRecordFile(), lost.home.recordFile);
    ModalDriver driver;
    driver.then(onMissingPanel(lost, [](auto* p) { return p->leaveButton(); }));
    EXPECT_FALSE(launch.controller->applicationDidFinishLaunching());
    EXPECT_TRUE(driver.finished());
    launch.quit();
    EXPECT_EQ(lost.onDisk(), before) << "nothing was written";
}

// A new record file without a password, then launches and quits: the backups of the lost records are not
// pushed out (quits without a change write nothing, and the newest backup of the records stays).
TEST_F(MissingRecordFile, QuitsOfANewFileWithoutPasswordKeepTheBackupsOfTheRecords) {
    LostRecordFile lost(false, 5);
    const QMap<QString, QByteArray> before = lost.backupContents();
    ASSERT_EQ(before.size(), 5);
    {
        Launch launch(lost.home);
        ModalDriver driver;
        driver.then(onMissingPanel(lost, [](auto* p) { return p->newRecordFileButton(); }))
            .then([](QWidget* modal) {
                auto* panel = qobject_cast<MVPasswordPanel*>(modal);
                if (!panel || !panel->isVisible())
                    return false;
                panel->noPasswordBox()->setChecked(true);
                panel->passwordPanelOK();
                return true;
            });
        EXPECT_TRUE(launch.controller->applicationDidFinishLaunching());
        EXPECT_TRUE(driver.finished());
        launch.quit();
    }
    for (int n = 0; n < 5; ++n) {
        Launch launch(lost.home);
        EXPECT_TRUE(launch.controller->applicationDidFinishLaunching());
        EXPECT_EQ(launch.rows(), 0);
        launch.quit();
    }
    const QMap<QString, QByteArray> after = lost.backupContents();
    int kept = 0;
    for (auto it = before.begin(); it != before.end(); ++it)
        kept += after.value(it.key()) == it.value();
    EXPECT_EQ(kept, 4) << "one backup of the new file in place of the oldest";
    EXPECT_EQ(after.value("Backup 4.kvx"), before.value("Backup 4.kvx"))
        << "the newest backup of the records";
}

// A record file that went missing while Kevrolin was closed, over real files:
// the launch says so and offers a restore, a new record file through the
// first-password panel, or Quit; no file without a password is made unasked.
#include "app/RealApp.h"
#include "app/exchange/ImportExportSupport.h"
#include "app/exchange/ExchangeController.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/lock/MVMissingRecordFilePanel.h"
#include "panels/lock/MVPasswordPanel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDirIterator>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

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

// A user with six records under kPassword, a rotating backup of them, and then no record file.
struct LostRecordFile {
    RealUser home;
    QString backup;
    QString dataFolder;
    LostRecordFile() {
        {
            Launch launch(home);
            EXPECT_TRUE(launchUnlocked(launch, kPassword));
            EXPECT_EQ(launch.service.doBackup(), 0);
            backup = launch.service.getBackupFolderNameForUser(launch.service.getDefaultUser()) + "/Backup 0.kvx";
            launch.quit();
        }
        dataFolder = QFileInfo(home.recordFile).absolutePath();
        EXPECT_TRUE(QFile::remove(home.recordFile));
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

// New Record File goes through the first-password panel; leaving that panel leaves no file behind.
TEST_F(MissingRecordFile, NewRecordFileIsMadeThroughTheFirstPasswordPanel) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "password set" : "Quit on the first-password panel");
        LostRecordFile lost;
        Launch launch(lost.home);
        ModalDriver driver;
        driver.then(onMissingPanel(lost, [](auto* p) { return p->newRecordFileButton(); }))
            .then([&](QWidget* modal) {
                auto* panel = qobject_cast<MVPasswordPanel*>(modal);
                if (!panel || !panel->isVisible())
                    return false;
                EXPECT_FALSE(panel->noPasswordBox()->isChecked());
                if (!keep) {
                    panel->passwordPanelCancel();
                    return true;
                }
                panel->newPasswordField()->setText("Fresh-12");
                panel->confirmPasswordField()->setText("Fresh-12");
                panel->passwordPanelOK();
                return true;
            });
        const bool launched = launch.controller->applicationDidFinishLaunching();
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(launched, keep);
        launch.quit();
        if (!keep) {
            EXPECT_FALSE(QFileInfo::exists(lost.home.recordFile));
            // Still missing at the next start: the choice comes again.
            Launch again(lost.home);
            EXPECT_EQ(again.service.missingRecordFile(), lost.home.recordFile);
            continue;
        }
        EXPECT_EQ(launch.controller->mPassword(), "Fresh-12");
        bool hasPassword = false;
        EXPECT_EQ(titlesOnDisk(lost.home, QString(), &hasPassword), QStringList());
        EXPECT_TRUE(hasPassword);
        EXPECT_EQ(titlesOnDisk(lost.home, "Fresh-12"), QStringList());
    }
}

// The record file written on a really full file system (run by tests/app/full-disk.sh with the home folder on
// a small tmpfs of its own): a restore from a backup, and a new record file in place of a missing one, fail,
// say the disk is full, and leave the data folder as it was.
#include "app/RealApp.h"
#include "app/exchange/ExchangeController.h"
#include "app/exchange/ImportExportSupport.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/lock/MVMissingRecordFilePanel.h"
#include "panels/lock/MVPasswordPanel.h"
#include "support/MenuCommand.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>

using namespace kv;
using namespace kvtest;

namespace {

using RecordFileFullDisk = RealAppTest;

struct ChosenBackup : ExchangeFileDialogs {
    QString open;
    QString chooseFileToOpen(const QString&, const QStringList&) override { return open; }
    QString chooseSavePath(const QString&, const QString&, const QString&, const QString&,
                           const QStringList&) override {
        return {};
    }
};

// Everything the file system has left goes to one file.
bool fillDisk(const QString& filler) {
    QFile f(filler);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    while (f.write(block) == block.size()) {
    }
    const QByteArray byte(1, 'x');
    while (f.write(byte) == 1) {
    }
    return true;
}

// The data folder's entries with their digests, for "left as it was" checks.
QStringList dataOnDisk(const RealUser& user) {
    QStringList entries;
    QDirIterator it(user.root.path() + "/.local/share",
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        QFile file(entry.filePath());
        entries << entry.filePath() + " " +
                       (entry.isFile() && file.open(QIODevice::ReadOnly)
                            ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                            : QByteArray("dir"));
    }
    entries.sort();
    return entries;
}

ModalDriver::Step typeBackupPassword() {
    return [](QWidget* modal) {
        auto* panel = qobject_cast<MVImportPasswordPanel*>(modal);
        if (!panel || !panel->isVisible())
            return false;
        panel->passwordField()->setText(kPassword);
        panel->okButton()->click();
        return true;
    };
}

} // namespace

// The open record file replaced by File > Restore from Backup..., and a missing one replaced from its panel:
// on a full disk both say so, never that a file could not be found.
TEST_F(RecordFileFullDisk, ARestoreOnAFullDiskSaysTheDiskIsFull) {
    const QByteArray mounted = qgetenv("KV_FULL_DISK_DIR");
    if (mounted.isEmpty())
        GTEST_SKIP() << "needs a small file system of its own: run by the full_disk_restore test "
                        "(tests/app/full-disk.sh)";
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing record file, restored from its panel"
                             : "File > Restore from Backup...");
        RealUser user;
        ASSERT_TRUE(user.root.path().startsWith(QFile::decodeName(mounted)));
        QString backup;
        {
            Launch launch(user);
            ASSERT_TRUE(launchUnlocked(launch, kPassword));
            ASSERT_EQ(launch.service.doBackup(), 0);
            backup =
                launch.service.getBackupFolderNameForUser(launch.service.getDefaultUser()) + "/Backup 0.kvx";
            launch.quit();
        }
        if (missing)
            ASSERT_TRUE(QFile::remove(user.recordFile));
        alerts->messages.clear();
        alerts->answers = {-1}; // "Yes" to the restore
        Launch launch(user);
        auto dialogs = std::make_unique<ChosenBackup>();
        dialogs->open = backup;
        launch.controller->exchange().setExchangeFileDialogs(std::move(dialogs));
        const QString filler = user.root.filePath("filler");
        ModalDriver driver;
        if (missing) {
            const auto onPanel = [](bool restore) -> ModalDriver::Step {
                return [restore](QWidget* modal) {
                    auto* panel = qobject_cast<MVMissingRecordFilePanel*>(modal);
                    if (!panel || !panel->isVisible())
                        return false;
                    (restore ? panel->restoreButton() : panel->leaveButton())->click();
                    return true;
                };
            };
            ASSERT_TRUE(fillDisk(filler));
            const QStringList before = dataOnDisk(user);
            driver.then(onPanel(true)).then(typeBackupPassword()).then(onPanel(false));
            EXPECT_FALSE(launch.controller->applicationDidFinishLaunching());
            EXPECT_TRUE(driver.finished());
            launch.quit();
            EXPECT_EQ(dataOnDisk(user), before) << "nothing was written";
        } else {
            ASSERT_TRUE(launchUnlocked(launch, kPassword));
            ASSERT_TRUE(fillDisk(filler));
            const QStringList before = dataOnDisk(user);
            driver.then(typeBackupPassword());
            ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kRestoreMenuItemTag"));
            EXPECT_TRUE(driver.finished());
            EXPECT_EQ(launch.rows(), 6);
            EXPECT_EQ(dataOnDisk(user), before) << "the record file and its folder as they were";
            QFile::remove(filler);
            launch.quit();
        }
        const QStringList failures = alerts->messages.filter("could not be restored");
        ASSERT_EQ(failures.size(), 1) << alerts->messages.join("|").toStdString();
        EXPECT_TRUE(failures.first().contains("The disk is full.")) << failures.first().toStdString();
        EXPECT_FALSE(failures.first().contains("could not be found")) << failures.first().toStdString();
        QFile::remove(filler);
    }
}

// New Record File in place of a missing one on a full disk: OK on the first-password panel says the disk is
// full and keeps the panel; nothing is written, and the next launch still finds the file missing.
TEST_F(RecordFileFullDisk, ANewRecordFileOnAFullDiskSaysTheDiskIsFull) {
    const QByteArray mounted = qgetenv("KV_FULL_DISK_DIR");
    if (mounted.isEmpty())
        GTEST_SKIP() << "needs a small file system of its own: run by the full_disk_restore test "
                        "(tests/app/full-disk.sh)";
    RealUser user;
    {
        Launch launch(user);
        ASSERT_TRUE(launchUnlocked(launch, kPassword));
        ASSERT_EQ(launch.service.doBackup(), 0);
        launch.quit();
    }
    ASSERT_TRUE(QFile::remove(user.recordFile));
    const QString filler = user.root.filePath("filler");
    ASSERT_TRUE(fillDisk(filler));
    const QStringList before = dataOnDisk(user);
    alerts->messages.clear();
    Launch launch(user);
    bool keptOpen = false;
    ModalDriver driver;
    driver
        .then([](QWidget* modal) {
            auto* panel = qobject_cast<MVMissingRecordFilePanel*>(modal);
            if (!panel || !panel->isVisible())
                return false;
            panel->newRecordFileButton()->click();
            return true;
        })
        .then([&](QWidget* modal) {
            auto* panel = qobject_cast<MVPasswordPanel*>(modal);
            if (!panel || !panel->isVisible())
                return false;
            panel->newPasswordField()->setText("Fresh-12");
            panel->confirmPasswordField()->setText("Fresh-12");
            panel->passwordPanelOK();
            keptOpen = panel->isVisible();
            panel->passwordPanelCancel(); // Quit
            return true;
        });
    EXPECT_FALSE(launch.controller->applicationDidFinishLaunching());
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(keptOpen) << "the panel stays after the failure";
    launch.quit();
    ASSERT_EQ(alerts->messages.size(), 1) << alerts->messages.join("|").toStdString();
    EXPECT_TRUE(alerts->messages.first().contains("No new record file could be made: The disk is full."))
        << alerts->messages.first().toStdString();
    EXPECT_EQ(dataOnDisk(user), before) << "nothing was written";
    QFile::remove(filler);
    Launch again(user);
    EXPECT_EQ(again.service.missingRecordFile(), user.recordFile);
}

// The buttons of the sync results sheet after a real device sync: Done closes
// it and changes nothing; Restore puts the record file back from a backup,
// taking back what the sync brought.
#include "app/exchange/ExchangeController.h"
#include "app/exchange/ImportExportSupport.h"
#include "app/sync/SyncController.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/sync/PhoneSyncPanels.h"
#include "sync/KCServer.h"
#include "sync/KVLBlackBerryServer.h"
#include "sync/PhoneSyncController.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "BlackBerryTestPeer.h"
#include "app/RealApp.h"
#include "app/SyncLoopback.h"
#include "support/WaitFor.h"

using namespace kv;
using namespace kvtest;

namespace {

// Answers the application's file dialogs without showing any. A request to open gets the preset
// path and is counted, so the test can tell whether a button led to choosing a backup; a request
// to save gets an empty path and is not counted.
struct BackupChooser : ExchangeFileDialogs {
    QString backup;
    int asked = 0;
    QString chooseFileToOpen(const QString&, const QStringList&) override {
        ++asked;
        return backup;
    }
    QString chooseSavePath(const QString&, const QString&, const QString&, const QString&,
                           const QStringList&) override {
        return {};
    }
};

// Takes the names from the running application's service, sorted, so that two lists are equal when
// they hold the same records in whatever order.
QStringList names(Launch& launch) {
    QStringList out;
    for (const QVariant& v : launch.service.mItems())
        out << v.toMap().value(keys::kField1).toString();
    out.sort();
    return out;
}

TEST_F(RealAppTest, SyncResultsDoneClosesTheSheetAndRestorePutsTheBackupBack) {
    RealUser user;
    KCServer server(loopbackSyncSettings(user)); // outlives the application, which stops it at its end
    Launch launch(user);
    launch.defaults->setValue(true, SyncController::kPhoneSyncEnabledKey);
    launch.defaults->setValue(2, PhoneSyncController::kSelectedSyncModeKey);
    launch.controller->sync().setPhoneSyncServer(&server, server.settings());
    auto chooser = std::make_unique<BackupChooser>();
    // The reference is taken before the move: ownership goes to the exchange controller, but the
    // object stays where it is, and the test still sets its path and reads its count.
    BackupChooser& dialogs = *chooser;
    launch.controller->exchange().setExchangeFileDialogs(std::move(chooser));
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    const QStringList original = names(launch);
    ASSERT_EQ(original.size(), 6);
    // A backup of the six records, as Back Up writes it.
    dialogs.backup = user.root.filePath("backups/before-sync.kvx");
    // Written before the first sync, so it holds neither phone record. Its password differs from
    // the master password, which shows later which of the two opens what.
    ASSERT_EQ(launch.service.exportAsKVXFile({}, true, dialogs.backup, "bk-pw", 2), 0);

    // A Windows Phone's two-way sync bringing one record; its results sheet once the device has gone.
    const auto syncOneRecord = [&](int id, const QString& name) -> KVLSyncResultsWindowController* {
        // Checks inside this lambda are EXPECT ones, since an ASSERT cannot be used where a value
        // is returned; callers therefore assert the returned sheet themselves.
        BlackBerryPeerScript script;
        script.kind = SyncDeviceKind::WindowsPhone;
        const QVariantMap record{{"RecordUniqueID", id},
                                 {"TypeUID", "0000000000000000"},
                                 {"CategoryUID", "0000000000000000"},
                                 {"Field 1", name},
                                 {"Field 10", "2030-01-01 10:00:00 +0000"},
                                 {"timestamp", 2e9}};
        // Made for the desktop's default user under the same master password; the test has no step
        // that would answer a question about a different user.
        script.database = blackBerryExchangeFile({{"Records", QVariantList{record}}},
                                                 launch.service.getDefaultUser(), kPassword);
        const std::uint16_t port = launch.controller->sync().blackBerrySyncServer().windowsPort();
        // The peer blocks until its sync ends, while the application needs its event loop to serve
        // it, hence the helper that does both.
        const BlackBerryPeerResult result =
            runPeerWhileServing([&] { return runBlackBerryPeer("127.0.0.1", port, script); });
        EXPECT_TRUE(result.completed) << result.error.toStdString();
        KVLSyncResultsWindowController* sheet = launch.controller->sync().syncResultsWindowController();
        // The pointer is tested first, so a missing sheet fails here without being dereferenced.
        EXPECT_TRUE(sheet && waitFor([&] { return sheet->isVisible(); })) << "no results sheet";
        EXPECT_TRUE(names(launch).contains(name));
        return sheet;
    };

    KVLSyncResultsWindowController* sheet = syncOneRecord(901, "first from the phone");
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet->findChild<QPushButton*>("mDoneButton"), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !sheet->isVisible(); })) << "Done left the sheet up";
    // Runs whatever the click may have queued, so that a count of 0 below really means Done asked
    // for no backup.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.asked, 0);
    EXPECT_TRUE(names(launch).contains("first from the phone"));

    // After this sync the application has 8 records, the original six and both from the phone,
    // because Done kept the first. A different id makes this one a separate record.
    sheet = syncOneRecord(902, "second from the phone");
    ASSERT_TRUE(sheet);
    // Earlier messages are dropped so that the first one checked below is the restore question.
    alerts->messages.clear();
    alerts->answers = {-1}; // "Yes" to the restore question
    // Set up before the click on Restore, which brings up the modal password panel that this step
    // answers.
    ModalDriver driver;
    driver.then(
        [](QWidget* modal) {
            auto* panel = qobject_cast<MVImportPasswordPanel*>(modal);
            // A panel that exists but is not visible yet is left for a later try, since the mouse
            // click is meant for a shown button.
            if (!panel || !panel->isVisible())
                return false;
            panel->passwordField()->setText("bk-pw");
            QTest::mouseClick(panel->okButton(), Qt::LeftButton);
            return true;
        },
        "the backup's password panel");
    QTest::mouseClick(sheet->findChild<QPushButton*>("mRestoreButton"), Qt::LeftButton);
    // Waits for both the answered panel and the finished restore. Equality with the first list
    // means 8 records went back to 6, so the record kept by Done is gone too, not just the latest
    // one.
    EXPECT_TRUE(waitFor([&] { return driver.finished() && names(launch) == original; }))
        << names(launch).join(", ").toStdString();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(dialogs.asked, 1);
    ASSERT_FALSE(alerts->messages.isEmpty());
    EXPECT_TRUE(alerts->messages.first().startsWith("This operation will destroy the current contents"))
        << alerts->messages.first().toStdString();
    EXPECT_EQ(launch.controller->mainWindow()->statusBar()->currentMessage(),
              "Restored from " + dialogs.backup);
    // The application quits before the file is opened again, so the check below reads what was
    // saved and not its memory.
    launch.quit();
    // The record file on disk is the backup's, still under the master password.
    OwnService saved(user);
    ASSERT_TRUE(saved.service.decryptWrapperWithPassword(kPassword));
    EXPECT_EQ(saved.service.mItems().size(), 6);
}

} // namespace

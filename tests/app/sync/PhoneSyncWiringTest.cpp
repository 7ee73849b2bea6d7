// Phone sync in the application: the switch opens and closes the listeners,
// and a sync over loopback shows the progress panel, refreshes the list and
// ends with the results sheet, all through the real controller and windows.
#include "app/MVController.h"
#include "app/views/RecordListModel.h"
#include "app/users/UsersController.h"
#include "app/sync/SyncController.h"
#include "panels/sync/PhoneSyncPanels.h"
#include "sync/KCServer.h"
#include "sync/PhoneSyncController.h"
#include "sync/SyncWorkFolder.h"

#include "handheld/DamagedHandheldFiles.h"
#include "handheld/HandheldFixture.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>

#include <atomic>
#include <thread>

#include "app/RealApp.h"
#include "app/SyncLoopback.h"
#include "SyncTestPeer.h"
#include "support/MenuCommand.h"
#include "support/WaitFor.h"

using namespace kv;
using namespace kvtest;

namespace {

struct PhoneSyncWiring : RealAppTest {
    void saveShot(QWidget* widget, const char* name) {
        const QByteArray shots = qgetenv("KV_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            widget->grab().save(QFile::decodeName(shots) + "/" + name);
    }
};

TEST_F(PhoneSyncWiring, TheSwitchDecidesWhetherAnythingListens) {
    RealUser user;
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        Launch launch(user);
        launch.defaults->setValue(enabled, SyncController::kPhoneSyncEnabledKey);
        KCServer server(loopbackSyncSettings(user));
        launch.controller->sync().setPhoneSyncServer(&server, server.settings());
        ModalDriver driver;
        driver.then(typePassword(kPassword));
        ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
        EXPECT_EQ(server.isRunning(), enabled);
        EXPECT_EQ(server.androidDiscoveryRunning(), enabled);
        launch.quit();
        EXPECT_FALSE(server.isRunning());
        EXPECT_FALSE(server.androidDiscoveryRunning());
    }
}

// "Sync Listen Address" keeps every listener to one address; a value that is
// not an IPv4 address leaves them on the configured one.
// What a sync killed half-way left in its own folder (the received files, the
// backup copy of the record file and its attachments) goes at the next launch;
// the folders of a sync that runs meanwhile and anything else there stay.
TEST_F(PhoneSyncWiring, ALaunchRemovesWhatAKilledSyncLeftInItsFolder) {
    RealUser user;
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(user.root.filePath(".cache")));
    const QString root = user.root.filePath(".cache/kevrolin/sync");
    ASSERT_TRUE(ensurePrivateFolder(root));
    for (const char* file : {"sync-Ab12Cd/KevrolinDataBase.db", "sync-Ab12Cd/Files/1a.kva",
                             "backup-Ef34Gh/KevrolinBackupFile.kvd", "backup-Ef34Gh/Desktop/Files/1a.kva",
                             "backup-Ij56Kl/KevrolinBackupFile.kvd", "notes.txt"})
    {
        const QString path = root + "/" + file;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("left by a sync");
    }
    const auto running = SyncWorkFolder::create(root);
    ASSERT_TRUE(running);
    {
        Launch launch(user);
        const QStringList kept{QFileInfo(running->backupFolder()).fileName(), "notes.txt",
                               QFileInfo(running->receivedFolder()).fileName()};
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name).join(", ").toStdString(),
                  kept.join(", ").toStdString());
    }
    qputenv("XDG_CACHE_HOME", savedCache);
}

TEST_F(PhoneSyncWiring, TheListenAddressSettingKeepsTheListenersToOneAddress) {
    RealUser user;
    for (const char* wanted : {"127.0.0.1", "not an address"}) {
        SCOPED_TRACE(wanted);
        Launch launch(user);
        launch.defaults->setValue(true, SyncController::kPhoneSyncEnabledKey);
        launch.defaults->setValue(QString::fromLatin1(wanted), SyncController::kSyncListenAddressKey);
        SyncListenerSettings settings = loopbackSyncSettings(user);
        settings.bindAddress = "127.0.0.2"; // also loopback: the tests never listen beyond this machine
        KCServer server(settings);
        launch.controller->sync().setPhoneSyncServer(&server, server.settings());
        ModalDriver driver;
        driver.then(typePassword(kPassword));
        ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
        ASSERT_TRUE(server.isRunning());
        const bool valid = std::string_view(wanted) == "127.0.0.1";
        EXPECT_EQ(server.settings().bindAddress, valid ? "127.0.0.1" : "127.0.0.2");
        EXPECT_NE(server.iPhonePort(), 0);
        launch.quit();
    }
}

// The first-run wizard's sync step: its switch is the preferences' one, and a
// finished phone sync lets the user go on.
TEST_F(PhoneSyncWiring, TheWizardSwitchOpensTheListenersAndASyncEndsItsStep) {
    RealUser user;
    Launch launch(user);
    KCServer server(loopbackSyncSettings(user));
    launch.controller->sync().setPhoneSyncServer(&server, server.settings());
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    ASSERT_FALSE(server.isRunning());

    MVController& c = *launch.controller;
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kSetupWizardMenuItem"));
    QWidget* wizard = c.users().startupWizardWindow();
    ASSERT_NE(wizard, nullptr);
    auto* next = wizard->findChild<QPushButton*>("mNextButton");
    auto* allow = wizard->findChild<QCheckBox*>("mPhoneSyncSwitch");
    ASSERT_TRUE(next && allow);
    next->click();
    EXPECT_FALSE(allow->isChecked());
    EXPECT_FALSE(next->isEnabled());
    allow->click();
    EXPECT_TRUE(launch.defaults->valueForKey(SyncController::kPhoneSyncEnabledKey).toBool());
    EXPECT_TRUE(server.isRunning());

    c.sync().completeWizardSyncStep(launch.service.getDefaultUser());
    EXPECT_TRUE(next->isEnabled());
    allow->click();
    EXPECT_FALSE(server.isRunning());
    wizard->close();
    launch.quit();
}

TEST_F(PhoneSyncWiring, AnIPhoneSyncShowsProgressThenResults) {
    RealUser user;
    Launch launch(user);
    launch.defaults->setValue(true, SyncController::kPhoneSyncEnabledKey);
    launch.defaults->setValue(2, PhoneSyncController::kSelectedSyncModeKey);
    KCServer server(loopbackSyncSettings(user));
    launch.controller->sync().setPhoneSyncServer(&server, server.settings());
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(launch.rows(), 6);

    // The phone of the same user, under the same password, with one record of its own.
    const QString phoneFile = user.root.filePath("phone/KevrolinDataBase.db");
    QDir().mkpath(QFileInfo(phoneFile).absolutePath());
    {
        test::FixtureFile f(phoneFile, kPassword);
        f.schema();
        f.info(9, launch.service.getDefaultUser(), launch.service.getDefaultUser());
        f.record({.uid = "P1", .duid = 901, .category = "", .type = "0000000000000000", .value1 = "from the phone",
                  .stamp = 2e9});
    }
    QFile phone(phoneFile);
    ASSERT_TRUE(phone.open(QIODevice::ReadOnly));
    SyncPeerScript script;
    script.databaseFiles = {{"KevrolinDataBase.db", phone.readAll()}};
    SyncPeerResult result;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        result = runSyncPeer("127.0.0.1", server.iPhonePort(), script);
        done = true;
    });
    QString statusSeen;
    // Generous: the peer thread needs this loop until it ends, and is joined only then.
    const QDeadlineTimer deadline(90000);
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        MVSyncProgressPanel* panel = launch.controller->sync().syncProgressPanel();
        if (panel && panel->isVisible() && statusSeen.isEmpty()) {
            statusSeen = panel->statusLine();
            EXPECT_EQ(launch.rows(), 0); // the merge owns the records meanwhile
            saveShot(panel, "phone-sync-progress.png");
        }
    }
    EXPECT_TRUE(done) << "the peer did not end";
    peer.join();
    QCoreApplication::processEvents();
    ASSERT_TRUE(result.completed) << result.error.toStdString();
    EXPECT_FALSE(statusSeen.isEmpty());
    EXPECT_FALSE(launch.controller->sync().syncProgressPanel()->isVisible());
    EXPECT_EQ(launch.rows(), 7);

    KVLSyncResultsWindowController* sheet = launch.controller->sync().syncResultsWindowController();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->addedLabel()->text(), "1");
    EXPECT_EQ(sheet->deletedLabel()->text(), "0");
    saveShot(sheet, "phone-sync-results.png");
    sheet->didPressDone();
    EXPECT_FALSE(sheet->isVisible());
    bool logged = false;
    for (const QVariant& e : launch.eventLog.logArray())
        logged = logged || e.toMap().values().contains("Sync Completed");
    EXPECT_TRUE(logged);
    launch.quit();
}

SyncPeerResult runPeerWhileServing(std::uint16_t port, const SyncPeerScript& script) {
    return kvtest::runPeerWhileServing([&] { return runSyncPeer("127.0.0.1", port, script); });
}

QByteArray strangersPhone(const RealUser& user) {
    const QString path = user.root.filePath("stranger/KevrolinDataBase.db");
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        test::FixtureFile f(path, "phone pw");
        f.schema();
        f.info(9, "Stranger", "Stranger");
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A phone of a user this desktop does not know brings up the sync lock panel
// and the sync waits for it. When the phone walks away, or the whole sync's
// deadline passes, the panel goes by itself, the sync's files are removed and
// the next phone is served.
TEST_F(PhoneSyncWiring, TheSyncLockPanelGoesWithItsPhoneOrItsDeadline) {
    RealUser user;
    Launch launch(user);
    phoneSyncWithOneMinuteDeadline(launch);
    MovableSyncClock syncClock;
    KCServer server(syncClock.settings(user));
    launch.controller->sync().setPhoneSyncServer(&server, server.settings());
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(server.settings().syncDeadline, std::chrono::minutes(1));
    const QByteArray phone = strangersPhone(user);
    const auto syncOver = [&] {
        return !launch.controller->sync().phoneSync().syncRunning() &&
               !launch.controller->sync().syncProgressPanel()->isVisible();
    };

    for (const bool walksAway : {true, false}) {
        SCOPED_TRACE(walksAway ? "the phone walks away" : "the deadline passes");
        syncClock.aheadMs = 0;
        std::atomic<bool> leave{false};
        SyncPeerScript script;
        script.databaseFiles = {{"KevrolinDataBase.db", phone}};
        script.leave = &leave;
        script.timeout = std::chrono::seconds(60); // only the desktop ends the wait
        SyncLockPanelWatch watch(*launch.controller, [&] {
            if (walksAway)
                leave = true;
            else
                syncClock.aheadMs = 81000;
        });
        const SyncPeerResult result = runPeerWhileServing(server.iPhonePort(), script);
        EXPECT_TRUE(waitFor(syncOver));
        watch.stop();
        EXPECT_TRUE(watch.seen);
        EXPECT_FALSE(watch.stayed) << "the panel stayed after its sync had ended";
        EXPECT_FALSE(shownSyncLockPanel());
        EXPECT_FALSE(result.completed);
        // The sync's files are gone and its new user with them.
        EXPECT_FALSE(watch.workFolder.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(watch.workFolder));
        EXPECT_TRUE(QDir(server.settings().workingFolderRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_FALSE(launch.service.getUsers().contains("Stranger"));
        EXPECT_TRUE(waitFor([&] { return server.androidDiscoveryRunning(); })) << "the other kinds listen again";

        // The next phone gets an answer.
        SyncPeerScript next;
        next.cancelAtDatabase = true;
        const SyncPeerResult served = runPeerWhileServing(server.iPhonePort(), next);
        EXPECT_TRUE(served.transcript.contains("SendiPhoneDatabase")) << served.error.toStdString();
        EXPECT_TRUE(waitFor(syncOver));
    }
    launch.quit();
}

// Handheld files that are damaged, of another program, missing a part the
// sync reads, or with SQL planted in them: the desktop says the phone's file
// could not be read (only a whole file of an earlier version asks for a newer
// phone application), before any password is asked for it, for the phone of
// the desktop's own user and for one it does not know; the record file keeps
// every byte.
void tellEveryDamagedFileBeforeAnyPanel(bool ownersPhone) {
    RealUser user;
    Launch launch(user);
    launch.defaults->setValue(true, SyncController::kPhoneSyncEnabledKey);
    launch.defaults->setValue(2, PhoneSyncController::kSelectedSyncModeKey);
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    KCServer server(loopbackSyncSettings(user));
    launch.controller->sync().setPhoneSyncServer(&server, server.settings());
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    const auto recordFileBytes = [&] {
        QFile f(launch.service.databasePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = recordFileBytes();
    const QStringList users = launch.service.getUsers();
    const auto failures = [&] {
        int n = 0;
        for (const QVariant& e : launch.eventLog.logArray())
            n += e.toMap().values().contains("Sync Failed") ? 1 : 0;
        return n;
    };

    const QString owner = ownersPhone ? launch.service.getDefaultUser() : QStringLiteral("Stranger");
    test::HandheldFileMaker maker(user.root.filePath("phone"), owner,
                                  ownersPhone ? QString(kPassword) : QStringLiteral("phone pw"));
    std::vector<test::HandheldFileCase> files = maker.all();
    // The file's header kept and every page after the first overwritten.
    QByteArray overwritten = maker.make({});
    for (qsizetype at = 100; at < overwritten.size(); ++at)
        overwritten[at] = char((at * 37) & 0xff);
    files.push_back({"every page after the first overwritten", overwritten});
    for (const test::HandheldFileCase& file : files) {
        SCOPED_TRACE(file.what);
        const int failedBefore = failures();
        QString told;
        bool panelAsked = false;
        ModalDriver driver;
        driver.then(
            [&](QWidget* modal) {
                if (auto* panel = qobject_cast<MVSyncLockPanel*>(modal)) {
                    panelAsked = true;
                    panel->syncLockPanelQuit();
                    return false;
                }
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!box || !box->isVisible())
                    return false;
                told = box->text();
                box->accept();
                return true;
            },
            "the message about the phone's database");
        SyncPeerScript script;
        script.databaseFiles = {{"KevrolinDataBase.db", file.data}};
        const SyncPeerResult result = runPeerWhileServing(server.iPhonePort(), script);
        ASSERT_TRUE(waitFor([&] { return driver.finished(); })) << result.error.toStdString();
        ASSERT_TRUE(waitFor([&] { return !launch.controller->sync().phoneSync().syncRunning(); }));
        EXPECT_FALSE(panelAsked);
        if (file.earlierVersion) {
            EXPECT_TRUE(told.contains("update the handheld version to 6.2")) << told.toStdString();
        } else {
            EXPECT_EQ(told, "The database the handheld sent could not be read. Nothing was changed.");
        }
        EXPECT_EQ(result.failureCode, "00000007") << result.error.toStdString();
        EXPECT_EQ(failures(), failedBefore + 1);
        EXPECT_TRUE(recordFileBytes() == before) << "the record file changed";
        EXPECT_EQ(launch.service.getUsers(), users);
    }
    launch.quit();
}

TEST_F(PhoneSyncWiring, DamagedAndForeignFilesOfTheUsersPhoneAreToldBeforeAnyPanel) {
    tellEveryDamagedFileBeforeAnyPanel(true);
}

TEST_F(PhoneSyncWiring, DamagedAndForeignFilesOfAnUnknownPhoneAreToldBeforeAnyPanel) {
    tellEveryDamagedFileBeforeAnyPanel(false);
}

} // namespace

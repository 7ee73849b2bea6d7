// BlackBerry and Windows Phone sync in the application: the phone sync
// switch opens and closes their listeners and discovery sockets too, and a
// device's two-way sync runs through the real controller and windows.
#include "app/MVController.h"
#include "app/sync/SyncController.h"
#include "panels/sync/PhoneSyncPanels.h"
#include "sync/KCServer.h"
#include "sync/KVLBlackBerryServer.h"
#include "sync/PhoneSyncController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <atomic>
#include <thread>

#include "BlackBerryTestPeer.h"
#include "app/RealApp.h"
#include "app/SyncLoopback.h"
#include "support/WaitFor.h"

using namespace kv;
using namespace kvtest;

namespace {

// Runs the application once with the switch off and once with it on, for the same user. Each pass
// compares the listener state with the switch after launch, then checks that all of it is gone
// after quit.
TEST_F(RealAppTest, BlackBerryListenersFollowThePhoneSyncSwitch) {
    RealUser user;
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        Launch launch(user);
        // The switch is stored and the server handed over before applicationDidFinishLaunching, so
        // both are in place when the launch decides what to open.
        launch.defaults->setValue(enabled, SyncController::kPhoneSyncEnabledKey);
        KCServer server(loopbackSyncSettings(user));
        launch.controller->sync().setPhoneSyncServer(&server, server.settings());
        ModalDriver driver;
        // The password step is queued ahead of the launch call, because the test gets no turn of
        // its own until that call returns.
        driver.then(typePassword(kPassword));
        ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
        KVLBlackBerryServer& blackBerry = launch.controller->sync().blackBerrySyncServer();
        // Comparing with enabled lets the same lines prove both states: with false a discovery
        // port has to be 0, with true it has to be something else.
        EXPECT_EQ(blackBerry.isRunning(), enabled);
        EXPECT_EQ(blackBerry.blackBerryDiscoveryPort() != 0, enabled);
        EXPECT_EQ(blackBerry.windowsDiscoveryPort() != 0, enabled);
        EXPECT_EQ(blackBerry.blackBerryPort() != 0 && blackBerry.windowsPort() != 0, enabled);
        if (enabled) {
            // A port number alone does not show that anything answers on it, so a real discovery
            // request is sent and the reply has to carry the name of this desktop's default user.
            const QByteArray reply = blackBerryDiscoveryRequest("127.0.0.1", blackBerry.blackBerryDiscoveryPort(),
                                                                std::chrono::seconds(30));
            EXPECT_TRUE(reply.contains("$#*6.0," + launch.service.getDefaultUser().toUtf8()));
        }
        launch.quit();
        // Checked in both passes. After the enabled pass these lines show that quit() itself
        // closes the sockets, which were open a moment before.
        EXPECT_FALSE(blackBerry.isRunning());
        EXPECT_EQ(blackBerry.blackBerryDiscoveryPort(), 0);
        EXPECT_EQ(blackBerry.windowsDiscoveryPort(), 0);
        EXPECT_EQ(blackBerry.blackBerryPort(), 0);
        EXPECT_EQ(blackBerry.windowsPort(), 0);
    }
}

// The peer thread plays the phone while the test thread runs the application's event loop. One
// record goes in, so the list has to grow by one row and the results sheet has to count one added.
TEST_F(RealAppTest, AWindowsPhoneSyncShowsProgressThenResults) {
    RealUser user;
    Launch launch(user);
    launch.defaults->setValue(true, SyncController::kPhoneSyncEnabledKey);
    launch.defaults->setValue(2, PhoneSyncController::kSelectedSyncModeKey);
    KCServer server(loopbackSyncSettings(user));
    launch.controller->sync().setPhoneSyncServer(&server, server.settings());
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    // Taken before the peer starts, as the baseline for the rows + 1 check.
    const int rows = launch.rows();

    BlackBerryPeerScript script;
    script.kind = SyncDeviceKind::WindowsPhone;
    const QVariantMap record{{"RecordUniqueID", 901},  {"TypeUID", "0000000000000000"}, {"CategoryUID", "0000000000000000"},
                             {"Field 1", "from the phone"}, {"Field 10", "2030-01-01 10:00:00 +0000"},
                             {"timestamp", 2e9}};
    // Built for the default user with the right password, so the sync needs no answer from a sync
    // lock panel.
    script.database = blackBerryExchangeFile({{"Records", QVariantList{record}}}, launch.service.getDefaultUser(),
                                             kPassword);
    BlackBerryPeerResult result;
    // The flag is atomic because the peer thread sets it while this thread polls it. The plain
    // result needs no lock: it is written before done is set and read only after join().
    std::atomic<bool> done{false};
    std::thread peer([&] {
        result = runBlackBerryPeer("127.0.0.1", launch.controller->sync().blackBerrySyncServer().windowsPort(), script);
        done = true;
    });
    // Latched, because the panel is expected to show only while the sync runs; looking once at the
    // end could miss it.
    bool progressSeen = false;
    // Generous: the peer thread needs this loop until it ends, and is joined only then.
    const QDeadlineTimer deadline(90000);
    // The application gets its turns on this thread only through this call. Slices of at most
    // about 10 ms keep the look at the progress panel frequent.
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        MVSyncProgressPanel* panel = launch.controller->sync().syncProgressPanel();
        progressSeen = progressSeen || (panel && panel->isVisible());
    }
    // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
    // terminates the whole test program.
    EXPECT_TRUE(done) << "the peer did not end";
    peer.join();
    // One more pass delivers events that arrived between the last turn of the loop and the end of
    // the peer, before the windows are inspected.
    QCoreApplication::processEvents();
    ASSERT_TRUE(result.completed) << result.error.toStdString();
    EXPECT_EQ(result.code, "00000000");
    ASSERT_TRUE(result.returnedDatabase);
    EXPECT_TRUE(progressSeen);
    EXPECT_EQ(launch.rows(), rows + 1);
    KVLSyncResultsWindowController* sheet = launch.controller->sync().syncResultsWindowController();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->addedLabel()->text(), "1");
    sheet->didPressDone();
    launch.quit();
}

// Every way a BlackBerry or Windows Phone sync ends reaches the delegate: the
// progress panel goes, the other kinds listen again (the next sync connects),
// and the record file is as it was.
TEST_F(RealAppTest, EveryEndOfABlackBerryOrWindowsPhoneSyncEndsItForTheApplication) {
    RealUser user;
    Launch launch(user);
    launch.defaults->setValue(true, SyncController::kPhoneSyncEnabledKey);
    KCServer server(loopbackSyncSettings(user));
    launch.controller->sync().setPhoneSyncServer(&server, server.settings());
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    KVLBlackBerryServer& blackBerry = launch.controller->sync().blackBerrySyncServer();
    const QString owner = launch.service.getDefaultUser();
    const QString recordFile = launch.service.databasePath();
    // Reads the file afresh on each call. Contents are compared, not file times, so rewriting the
    // same bytes would count as unchanged.
    const auto bytes = [&] {
        QFile f(recordFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // A record the desktop does not have yet: if a merge went through and were kept, it would show
    // as an extra row and as changed bytes.
    const QVariantMap record{{"RecordUniqueID", 902},
                             {"TypeUID", "0000000000000000"},
                             {"CategoryUID", "0000000000000000"},
                             {"Field 1", "from the device"},
                             {"Field 10", "2030-01-01 10:00:00 +0000"},
                             {"timestamp", 2e9}};
    const QVariantMap snapshot{{"Records", QVariantList{record}}};

    // A row states only how it differs from a sync that could succeed. adjust edits a script
    // already filled with the right kind and a valid database, and cancelPanel adds the keystroke
    // for the sync lock panel.
    struct Row {
        const char* name;
        SyncDeviceKind kind;
        int mode;
        std::function<void(BlackBerryPeerScript&)> adjust;
        bool cancelPanel = false;
    };
    // All rows share one launch and one server, so each row also depends on the previous one
    // having ended properly and reopened the listeners.
    const std::vector<Row> rows = {
        {"refused: a wrong password", SyncDeviceKind::BlackBerry, 2,
         [&](BlackBerryPeerScript& s) {
             s.database = blackBerryExchangeFile(snapshot, owner, "not the password");
         }},
        {"cancelled: Escape on the sync lock panel of a new user", SyncDeviceKind::WindowsPhone, 2,
         [&](BlackBerryPeerScript& s) {
             s.database = blackBerryExchangeFile(snapshot, "Stranger", kPassword);
         },
         true},
        {"error: a damaged exchange file", SyncDeviceKind::WindowsPhone, 2,
         [](BlackBerryPeerScript& s) {
             // The text stops inside the DBInfo tag, so there is no complete element to read.
             s.database = "<Kevrolin6.2><DBInfo PasswordCrib=\"\" UserName=\"a\"";
         }},
        {"lost connection before the merge", SyncDeviceKind::BlackBerry, 2,
         [](BlackBerryPeerScript& s) { s.closeMidFile = true; }},
        {"lost connection after the merge", SyncDeviceKind::WindowsPhone, 2,
         [](BlackBerryPeerScript& s) { s.closeAtAttachments = true; }},
        {"answer other than OK: an older desktop", SyncDeviceKind::BlackBerry, 2,
         [](BlackBerryPeerScript& s) { s.versionAnswer = "DesktopVersionIsOlder"; }},
        {"a stored mode the flow does not know", SyncDeviceKind::WindowsPhone, 7,
         [](BlackBerryPeerScript&) {}},
        {"a stored mode the flow does not know", SyncDeviceKind::BlackBerry, 7, [](BlackBerryPeerScript&) {}},
    };
    for (const Row& row : rows) {
        const bool bb = row.kind == SyncDeviceKind::BlackBerry;
        SCOPED_TRACE(std::string(row.name) + (bb ? " (BlackBerry)" : " (Windows Phone)"));
        // Stored for every row, since the value stays in the defaults from one row to the next.
        launch.defaults->setValue(row.mode, PhoneSyncController::kSelectedSyncModeKey);
        const QByteArray before = bytes();
        const int shown = launch.rows();
        BlackBerryPeerScript script;
        script.kind = row.kind;
        script.database = blackBerryExchangeFile(snapshot, owner, kPassword);
        // Has to follow the assignment of the valid database, which would otherwise overwrite the
        // row's own file.
        row.adjust(script);
        ModalDriver driver;
        if (row.cancelPanel)
            driver.onType<MVSyncLockPanel>(
                [](MVSyncLockPanel* panel) { QTest::keyClick(panel->passwordField(), Qt::Key_Escape); },
                "the sync lock panel");
        BlackBerryPeerResult result;
        std::atomic<bool> done{false};
        // Read anew for each row, because the listeners close and open again between syncs and the
        // number may change.
        const std::uint16_t port = bb ? blackBerry.blackBerryPort() : blackBerry.windowsPort();
        // Asserted before the thread exists; a failed ASSERT returns from the test, and a joinable
        // thread must not be left behind.
        ASSERT_NE(port, 0) << "the listener is back for this kind";
        std::thread peer([&] {
            result = runBlackBerryPeer("127.0.0.1", port, script);
            done = true;
        });
        // The outcome is kept and asserted only after join(), so that a timeout cannot leave the
        // function with the thread still joinable.
        const bool peerDone = waitFor([&] { return done.load(); }, 60000);
        peer.join();
        ASSERT_TRUE(peerDone);
        // Either half may fail. A peer cut off has completed false; one that completes with a code
        // such as 00000001 passes too. Only a completed sync with 00000000 is wrong here.
        EXPECT_FALSE(result.completed && result.code == "00000000") << result.error.toStdString();
        if (row.cancelPanel)
            EXPECT_TRUE(driver.finished());
        // The end reached the application: no panel, no sync, the other kinds listening again.
        EXPECT_TRUE(waitFor([&] {
            // Polled, since the peer can finish before the application has handled the end. The
            // panel object has to exist but be hidden, and the last condition looks at the kind
            // that did not sync: the Windows port after a BlackBerry, BlackBerry discovery after a
            // Windows Phone.
            MVSyncProgressPanel* panel = launch.controller->sync().syncProgressPanel();
            return !launch.controller->sync().phoneSync().syncRunning() && panel && !panel->isVisible() &&
                   server.androidDiscoveryRunning() &&
                   (bb ? blackBerry.windowsPort() != 0 : blackBerry.blackBerryDiscoveryPort() != 0);
        })) << result.error.toStdString();
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(launch.rows(), shown);
        EXPECT_FALSE(launch.service.getUsers().contains("Stranger"));
    }
    launch.quit();
}

// Serves the application until the peer ends and returns its result. The qualified name is needed:
// this function hides the kvtest one of the same name, and an unqualified call with one argument
// would not compile.
BlackBerryPeerResult runPeerWhileServing(std::uint16_t port, const BlackBerryPeerScript& script) {
    return kvtest::runPeerWhileServing([&] { return runBlackBerryPeer("127.0.0.1", port, script); });
}

// A device of a user this desktop does not know brings up the sync lock panel.
// When it walks away, or the whole sync's deadline passes, the panel goes by
// itself, the sync's files are removed and the next device is served.
TEST_F(RealAppTest, TheSyncLockPanelGoesWithItsBlackBerryOrWindowsPhone) {
    RealUser user;
    Launch launch(user);
    phoneSyncWithOneMinuteDeadline(launch);
    // Declared before the server, whose settings come from it, so it is destroyed after the
    // server.
    MovableSyncClock syncClock;
    KCServer server(syncClock.settings(user));
    launch.controller->sync().setPhoneSyncServer(&server, server.settings());
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    KVLBlackBerryServer& blackBerry = launch.controller->sync().blackBerrySyncServer();
    ASSERT_TRUE(blackBerry.isRunning());
    // The 81000 ms jump below relies on this one minute.
    EXPECT_EQ(blackBerry.settings().common.syncDeadline, std::chrono::minutes(1));
    const QString owner = launch.service.getDefaultUser();
    const auto syncOver = [&] {
        return !launch.controller->sync().phoneSync().syncRunning() &&
               !launch.controller->sync().syncProgressPanel()->isVisible();
    };

    // The four rows pair both kinds with both endings, alternating, so each sync follows one of
    // the other kind.
    const struct {
        const char* name;
        SyncDeviceKind kind;
        bool walksAway;
    } rows[] = {{"a BlackBerry walks away", SyncDeviceKind::BlackBerry, true},
                {"the deadline passes for a Windows Phone", SyncDeviceKind::WindowsPhone, false},
                {"a Windows Phone walks away", SyncDeviceKind::WindowsPhone, true},
                {"the deadline passes for a BlackBerry", SyncDeviceKind::BlackBerry, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto port = [&] {
            return row.kind == SyncDeviceKind::BlackBerry ? blackBerry.blackBerryPort() : blackBerry.windowsPort();
        };
        ASSERT_TRUE(waitFor([&] { return port() != 0; }));
        // A deadline row leaves the clock 81 seconds ahead; the next row starts from zero again.
        syncClock.aheadMs = 0;
        std::atomic<bool> leave{false};
        BlackBerryPeerScript script;
        script.kind = row.kind;
        script.database = blackBerryExchangeFile({}, "Stranger", "phone pw");
        script.leave = &leave;
        script.timeout = std::chrono::seconds(60); // only the desktop ends the wait
        // Created before the peer runs, because that call blocks. The callback then brings about
        // the row's ending: the device leaves, or the clock jumps 81 seconds, past the 60-second
        // deadline, without a real minute of waiting.
        SyncLockPanelWatch watch(*launch.controller, [&] {
            if (row.walksAway)
                leave = true;
            else
                syncClock.aheadMs = 81000;
        });
        const BlackBerryPeerResult result = runPeerWhileServing(port(), script);
        EXPECT_TRUE(waitFor(syncOver));
        watch.stop();
        EXPECT_TRUE(watch.seen);
        EXPECT_FALSE(watch.stayed) << "the panel stayed after its sync had ended";
        EXPECT_FALSE(shownSyncLockPanel());
        // The sync ended while the panel was still waiting for a password, so the device got no
        // result code.
        EXPECT_TRUE(result.code.isEmpty()) << result.code.toStdString();
        // Guards the next line: an empty path does not exist either, so without a recorded folder
        // the removal check would pass for nothing.
        EXPECT_FALSE(watch.workFolder.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(watch.workFolder));
        EXPECT_TRUE(QDir(server.settings().workingFolderRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_FALSE(launch.service.getUsers().contains("Stranger"));
        EXPECT_TRUE(waitFor([&] { return server.androidDiscoveryRunning(); })) << "the other kinds listen again";

        // The next device gets an answer (here: its password is refused).
        ASSERT_TRUE(waitFor([&] { return port() != 0; }));
        BlackBerryPeerScript next;
        next.kind = row.kind;
        // A known user with a wrong password gives a definite answer, 00000001, without adding
        // anything to the desktop.
        next.database = blackBerryExchangeFile({}, owner, "not the password");
        const BlackBerryPeerResult served = runPeerWhileServing(port(), next);
        EXPECT_EQ(served.code, "00000001") << served.error.toStdString();
        // Lets this sync finish too, so the next row does not begin while it is still running.
        EXPECT_TRUE(waitFor(syncOver));
    }
    launch.quit();
}

// A device user name that cannot be a user on this desktop ends the sync
// before the sync lock panel would ask anyone for its password.
TEST_F(RealAppTest, ADeviceUserNameThatCannotBeAUserBringsNoPanel) {
    RealUser user;
    Launch launch(user);
    launch.defaults->setValue(true, SyncController::kPhoneSyncEnabledKey);
    launch.defaults->setValue(2, PhoneSyncController::kSelectedSyncModeKey);
    KCServer server(loopbackSyncSettings(user));
    launch.controller->sync().setPhoneSyncServer(&server, server.settings());
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    KVLBlackBerryServer& blackBerry = launch.controller->sync().blackBerrySyncServer();
    const QStringList usersBefore = launch.service.getUsers();

    // Apart from the blank one, the names would act as paths if used for a folder: the parent, a
    // climb of two levels, and a subfolder.
    const struct {
        const char* userName;
        SyncDeviceKind kind;
    } rows[] = {{"", SyncDeviceKind::BlackBerry},
                {"..", SyncDeviceKind::WindowsPhone},
                {"../../outside", SyncDeviceKind::BlackBerry},
                {"someone/else", SyncDeviceKind::WindowsPhone}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.userName + "\"");
        const auto port = [&] {
            return row.kind == SyncDeviceKind::BlackBerry ? blackBerry.blackBerryPort() : blackBerry.windowsPort();
        };
        ASSERT_TRUE(waitFor([&] { return port() != 0; }));
        BlackBerryPeerScript script;
        script.kind = row.kind;
        script.database = blackBerryExchangeFile({}, QString::fromUtf8(row.userName), "phone pw");
        bool panelSeen = false;
        QTimer watch;
        // Fires while runPeerWhileServing lets events through. If a panel does appear it is quit
        // at once, so the test fails on panelSeen instead of waiting for someone to answer the
        // panel.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (MVSyncLockPanel* panel = shownSyncLockPanel()) {
                panelSeen = true;
                panel->syncLockPanelQuit();
            }
        });
        watch.start(20);
        const BlackBerryPeerResult result = runPeerWhileServing(port(), script);
        EXPECT_TRUE(waitFor([&] { return !launch.controller->sync().phoneSync().syncRunning(); }));
        watch.stop();
        EXPECT_FALSE(panelSeen);
        // Differs from the 00000001 of a wrong password, so the refusal is seen to be about the
        // name.
        EXPECT_EQ(result.code, "00000007") << result.error.toStdString();
        EXPECT_EQ(launch.service.getUsers(), usersBefore);
    }
    // Taken as a path, "../../outside" climbs two levels; nothing of that name may have appeared
    // in the user's root after all the rows.
    EXPECT_FALSE(QFileInfo::exists(user.root.filePath("outside")));
    launch.quit();
}

} // namespace

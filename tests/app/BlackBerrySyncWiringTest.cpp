// BlackBerry and Windows Phone sync in the application: the phone sync
// switch opens and closes their listeners and discovery sockets too, and a
// device's two-way sync runs through the real controller and windows.
#include "app/MVController.h"
#include "panels/PhoneSyncPanels.h"
#include "sync/KCServer.h"
#include "sync/KVLBlackBerryServer.h"
#include "sync/PhoneSyncController.h"

#include <QLabel>

#include <thread>

#include "BlackBerryTestPeer.h"
#include "RealApp.h"
#include "SyncLoopback.h"

using namespace kv;
using namespace kvtest;

namespace {

// Each pass is a fresh launch of the same user with the switch stored the other way. A closed
// listener or discovery socket reports port 0, so comparing "port is not 0" with `enabled` checks
// both directions with the same lines.
TEST_F(RealAppTest, BlackBerryListenersFollowThePhoneSyncSwitch) {
    RealUser user;
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        Launch launch(user);
        // The ports are read straight after launching, with no wait in between, so the switch has
        // to be in the preferences before applicationDidFinishLaunching runs.
        launch.defaults->setValue(enabled, MVController::kPhoneSyncEnabledKey);
        KCServer server(loopbackSyncSettings(user));
        launch.controller->setPhoneSyncServer(&server, server.settings());
        ModalDriver driver;
        // Queued before launching because the password prompt is modal: it runs inside
        // applicationDidFinishLaunching, which does not return until someone has answered it.
        driver.then(typePassword(kPassword));
        ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
        KVLBlackBerryServer& blackBerry = launch.controller->blackBerrySyncServer();
        EXPECT_EQ(blackBerry.isRunning(), enabled);
        EXPECT_EQ(blackBerry.blackBerryDiscoveryPort() != 0, enabled);
        EXPECT_EQ(blackBerry.windowsDiscoveryPort() != 0, enabled);
        EXPECT_EQ(blackBerry.blackBerryPort() != 0 && blackBerry.windowsPort() != 0, enabled);
        if (enabled) {
            const QByteArray reply = blackBerryDiscoveryRequest("127.0.0.1", blackBerry.blackBerryDiscoveryPort(),
                                                                std::chrono::seconds(30));
            EXPECT_TRUE(reply.contains("$#*6.0," + launch.service.getDefaultUser().toUtf8()));
        }
        // Quits while `server` still exists: it is declared after `launch` and so is destroyed
        // before it. Afterwards all four ports must read 0 in both passes, whether or not they
        // were ever opened.
        launch.quit();
        EXPECT_FALSE(blackBerry.isRunning());
        EXPECT_EQ(blackBerry.blackBerryDiscoveryPort(), 0);
        EXPECT_EQ(blackBerry.windowsDiscoveryPort(), 0);
        EXPECT_EQ(blackBerry.blackBerryPort(), 0);
        EXPECT_EQ(blackBerry.windowsPort(), 0);
    }
}

TEST_F(RealAppTest, AWindowsPhoneSyncShowsProgressThenResults) {
    RealUser user;
    Launch launch(user);
    launch.defaults->setValue(true, MVController::kPhoneSyncEnabledKey);
    launch.defaults->setValue(2, PhoneSyncController::kSelectedSyncModeKey);
    KCServer server(loopbackSyncSettings(user));
    launch.controller->setPhoneSyncServer(&server, server.settings());
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    // Counted after launching and before the peer starts, so the one extra row expected later can
    // only come from the sync.
    const int rows = launch.rows();

    BlackBerryPeerScript script;
    script.kind = SyncDeviceKind::WindowsPhone;
    const QVariantMap record{{"RecordUniqueID", 901},  {"TypeUID", "0000000000000000"}, {"CategoryUID", "0000000000000000"},
                             {"Field 1", "from the phone"}, {"Field 10", "2030-01-01 10:00:00 +0000"},
                             {"timestamp", 2e9}};
    script.database = blackBerryExchangeFile({{"Records", QVariantList{record}}}, launch.service.getDefaultUser(),
                                             kPassword);
    BlackBerryPeerResult result;
    // `result` is a plain struct written by the peer thread. The loop below looks at this flag
    // alone, and `result` is read only after join().
    std::atomic<bool> done{false};
    std::thread peer([&] {
        result = runBlackBerryPeer("127.0.0.1", launch.controller->blackBerrySyncServer().windowsPort(), script);
        done = true;
    });
    bool progressSeen = false;
    // Generous: the peer thread needs this loop until it ends, and is joined only then.
    const QDeadlineTimer deadline(90000);
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        MVSyncProgressPanel* panel = launch.controller->syncProgressPanel();
        // Latched, because the panel may be created late and gone again by the end of the
        // exchange; one visible moment in any turn of the loop is enough.
        progressSeen = progressSeen || (panel && panel->isVisible());
    }
    EXPECT_TRUE(done) << "the peer did not end";
    peer.join();
    // One more turn of the loop handles what the exchange left queued for this thread before the
    // rows and the results sheet are checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(result.completed) << result.error.toStdString();
    EXPECT_EQ(result.code, "00000000");
    ASSERT_TRUE(result.returnedDatabase);
    EXPECT_TRUE(progressSeen);
    EXPECT_EQ(launch.rows(), rows + 1);
    KVLSyncResultsWindowController* sheet = launch.controller->syncResultsWindowController();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->addedLabel()->text(), "1");
    sheet->didPressDone();
    launch.quit();
}

} // namespace

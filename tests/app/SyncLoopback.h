#pragma once
// Phone sync listeners for application tests: loopback, ports chosen by the
// system, the working folder inside the test's home, and no real sleeps.
#include "RealApp.h"
#include "app/MVController.h"
#include "app/sync/SyncController.h"
#include "panels/sync/PhoneSyncPanels.h"
#include "support/WaitFor.h"
#include "sync/PhoneSyncController.h"
#include "sync/SyncServerSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace kvtest {

inline kv::SyncListenerSettings loopbackSyncSettings(const RealUser& user) {
    kv::SyncListenerSettings s;
    s.bindAddress = "127.0.0.1";
    s.iPhonePort = s.androidPort = s.androidDiscoveryPort = 0;
    s.workingFolderRoot = user.root.filePath("run/kevrolin");
    s.sleep = [](std::chrono::milliseconds) {};
    return s;
}

// Phone sync on in mode 2 with a whole-sync deadline of one minute.
inline void phoneSyncWithOneMinuteDeadline(Launch& launch) {
    launch.defaults->setValue(true, kv::SyncController::kPhoneSyncEnabledKey);
    launch.defaults->setValue(2, kv::PhoneSyncController::kSelectedSyncModeKey);
    launch.defaults->setValue(1, "Sync Deadline Minutes");
}

// Loopback settings whose clock the test moves ahead, past a deadline, without waiting for it.
struct MovableSyncClock {
    std::atomic<std::int64_t> aheadMs{0};

    kv::SyncListenerSettings settings(const RealUser& user) {
        kv::SyncListenerSettings s = loopbackSyncSettings(user);
        s.clock = [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(aheadMs.load()); };
        return s;
    }
};

// A device's run (`run`, returning its result) on its own thread while the
// main thread serves the windows of its sync.
template <class Run> auto runPeerWhileServing(Run run) {
    decltype(run()) result;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        result = run();
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }, 90000)) << "the device did not end";
    peer.join();
    return result;
}

// The sync lock panel on the screen, when it is up.
inline kv::MVSyncLockPanel* shownSyncLockPanel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<kv::MVSyncLockPanel*>(w); panel && panel->isVisible())
            return panel;
    return nullptr;
}

// Watches, inside the panel's own loop, for the sync lock panel: when it comes
// up it notes the sync's working folder and runs `onShown` once (the device
// goes, or the clock moves past the deadline); a panel that outlives that by
// far is cancelled and counted as stayed.
class SyncLockPanelWatch {
public:
    SyncLockPanelWatch(kv::MVController& controller, std::function<void()> onShown) {
        QObject::connect(&timer_, &QTimer::timeout, [this, &controller, onShown = std::move(onShown)] {
            kv::MVSyncLockPanel* panel = shownSyncLockPanel();
            if (!panel)
                return;
            if (!seen) {
                seen = true;
                workFolder = controller.sync().phoneSync().workingFolder();
                shownFor_.start();
                onShown();
            } else if (shownFor_.elapsed() > 30000) {
                stayed = true;
                panel->syncLockPanelQuit();
            }
        });
        timer_.start(20);
    }
    void stop() { timer_.stop(); }

    QString workFolder;
    bool seen = false;
    bool stayed = false;

private:
    QTimer timer_;
    QElapsedTimer shownFor_;
};

} // namespace kvtest

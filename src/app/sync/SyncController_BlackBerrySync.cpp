// The BlackBerry and Windows Phone server in the application: started and
// stopped with the phone sync server by the "Phone Sync Enabled" switch,
// with the same controller as its delegate.
#include "app/sync/SyncController.h"
#include "app/MVController.h"
#include "platform/LocalNotice.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "sync/KCServer.h"
#include "sync/KVLBlackBerryServer.h"
#include "sync/PhoneSyncController.h"

#include <memory>
#include <mutex>

namespace kv {

namespace {

// The current user's name for the BlackBerry discovery reply, kept by the
// main thread for the discovery thread (which never touches the service).
struct DiscoveryName {
    std::mutex mutex;
    QString name;
    void set(const QString& value) {
        std::lock_guard lock(mutex);
        name = value;
    }
    QString get() {
        std::lock_guard lock(mutex);
        return name;
    }
};

} // namespace

KVLBlackBerryServer& SyncController::blackBerrySyncServer() {
    if (!mBlackBerryServer) {
        const SyncListenerSettings& phone = mPhoneServer ? mPhoneServer->settings() : KCServer::sharedServer().settings();
        if (!mPhoneServer || mPhoneServer == &KCServer::sharedServer()) {
            // The application's own: the devices' fixed ports.
            mBlackBerryServer = std::shared_ptr<KVLBlackBerryServer>(&KVLBlackBerryServer::sharedServer(),
                                                                     [](KVLBlackBerryServer*) {});
        } else {
            // Beside a server of the caller's: its address and folders, and ports the system chooses
            // when it asked for them.
            BlackBerryListenerSettings settings;
            settings.common = phone;
            if (phone.iPhonePort == 0) {
                settings.blackBerryDiscoveryPort = settings.blackBerryPort = 0;
                settings.windowsDiscoveryPort = settings.windowsPort = 0;
            }
            if (phone.bindAddress != QLatin1String("0.0.0.0"))
                settings.windowsMulticastInterface = phone.bindAddress;
            mBlackBerryServer = std::make_shared<KVLBlackBerryServer>(settings);
        }
    }
    return *mBlackBerryServer;
}

void SyncController::registerBlackBerrySync(PhoneSyncController& sync) {
    KVLBlackBerryServer* server = &blackBerrySyncServer();
    server->setDelegate(&sync);
    sync.setBlackBerryDriver(server->mergeDriver());

    auto name = std::make_shared<DiscoveryName>();
    const auto refresh = [this, name] {
        name->set(
            KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(mApp.service().getDefaultUser()));
    };
    refresh();
    connect(&LocalNoticeCenter::shared(), &LocalNoticeCenter::posted, this, [refresh](const QString& notice) {
        if (notice == QLatin1String(kNoticePreferenceChanged))
            refresh();
    });
    server->setCurrentUserNameSource([name] { return name->get(); });

    SyncListenerRegistry& registry = sync.listeners();
    registry.addServer({[server] { return server->startListener(); }, [server] { server->stopServer(); }});
    registry.addKind({SyncDeviceKind::BlackBerry, [server] { server->startBBListener(); },
                      [server] { server->stopBBListener(); }});
    // While another kind syncs the Windows Phone listener pauses; its discovery goes on.
    registry.addKind({SyncDeviceKind::WindowsPhone, [server] { server->startWINListener(); },
                      [server] { server->stopWindowsListener(); }});
}

} // namespace kv

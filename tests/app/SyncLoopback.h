#pragma once
// Phone sync listeners for application tests: loopback, ports chosen by the
// system, the working folder inside the test's home, and no real sleeps.
#include "RealApp.h"
#include "sync/SyncServerSettings.h"

namespace kvtest {

inline kv::SyncListenerSettings loopbackSyncSettings(const RealUser& user) {
    kv::SyncListenerSettings s;
    s.bindAddress = "127.0.0.1";
    s.iPhonePort = s.androidPort = s.androidDiscoveryPort = 0;
    s.workingFolderRoot = user.root.filePath("run/kevrolin");
    s.sleep = [](std::chrono::milliseconds) {};
    return s;
}

} // namespace kvtest

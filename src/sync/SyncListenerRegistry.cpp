/*
 * Runs start and stop callbacks for servers and discovery, with one flag that turns a repeated
 * start or stop into a no-op. Each operation copies the list it needs under the mutex and makes
 * the calls after letting it go, so a callback may call back into the registry without a deadlock.
 */
#include "sync/SyncListenerRegistry.h"

namespace kv {

void SyncListenerRegistry::addServer(Server server) {
    std::lock_guard lock(mMutex);
    mServers.push_back(std::move(server));
}

void SyncListenerRegistry::addKind(Kind kind) {
    std::lock_guard lock(mMutex);
    mKinds.push_back(std::move(kind));
}

bool SyncListenerRegistry::startAll() {
    std::vector<Server> servers;
    {
        std::lock_guard lock(mMutex);
        if (mRunning)
            return true;
        // Set before the first start call and kept even when a server fails, so stopAll still
        // reaches the servers that did open.
        mRunning = true;
        servers = mServers;
    }
    bool all = true;
    for (const Server& s : servers)
        if (s.start && !s.start())
            all = false;
    return all;
}

void SyncListenerRegistry::stopAll() {
    std::vector<Server> servers;
    {
        std::lock_guard lock(mMutex);
        if (!mRunning)
            return;
        mRunning = false;
        servers = mServers;
    }
    for (const Server& s : servers)
        if (s.stop)
            s.stop();
}

bool SyncListenerRegistry::running() const {
    std::lock_guard lock(mMutex);
    return mRunning;
}

void SyncListenerRegistry::kindAccepted(SyncDeviceKind kind) {
    std::vector<Kind> kinds;
    {
        std::lock_guard lock(mMutex);
        kinds = mKinds;
    }
    for (const Kind& k : kinds)
        if (k.kind != kind && k.stopDiscovery)
            k.stopDiscovery();
}

void SyncListenerRegistry::rearm(SyncDeviceKind last, bool all) {
    std::vector<Kind> kinds;
    {
        std::lock_guard lock(mMutex);
        // A sync that ends after stopAll must not bring discovery back.
        if (!mRunning)
            return;
        kinds = mKinds;
    }
    for (const Kind& k : kinds)
        if ((all || k.kind != last) && k.startDiscovery)
            k.startDiscovery();
}

} // namespace kv

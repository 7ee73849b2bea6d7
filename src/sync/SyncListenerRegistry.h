#pragma once
// Every device sync server of the application, and its discovery per device
// kind: the phone sync switch starts and stops them all; while one kind
// syncs the discovery of the others is paused, and it is re-armed when the
// sync ends (all of it after a broken transfer). A new kind of device plugs
// in by adding its server and its kinds here.
#include "sync/SyncServerSettings.h"

#include <functional>
#include <mutex>
#include <vector>

namespace kv {

class SyncListenerRegistry {
public:
    struct Server {
        std::function<bool()> start; // listeners and discovery; false when none could be opened
        std::function<void()> stop;  // closes every socket and ends its threads
    };
    struct Kind {
        SyncDeviceKind kind;
        std::function<void()> startDiscovery; // publish / listen for discovery again
        std::function<void()> stopDiscovery;
    };

    void addServer(Server server);
    void addKind(Kind kind);

    // Starts every server; false when one of them opened nothing.
    bool startAll();
    void stopAll();
    bool running() const;

    // A connection of `kind` was accepted: the other kinds' discovery pauses.
    void kindAccepted(SyncDeviceKind kind);
    // After a sync of `last`: the other kinds again, or every kind.
    void rearm(SyncDeviceKind last, bool all);

private:
    mutable std::mutex mMutex;
    std::vector<Server> mServers;
    std::vector<Kind> mKinds;
    bool mRunning = false;
};

} // namespace kv

#pragma once
// What every device sync server shares: the device kinds, the listener
// settings (ports, bind address, working-folder root, size caps, timeouts)
// and the sleep seam of the progress steps. Tests use 127.0.0.1, port 0,
// temporary folders and no sleeps.
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace kv {

// The kind of device of one connection, carried with it from the accept on.
enum class SyncDeviceKind : int { IPhone = 0, Android = 1, BlackBerry = 2, WindowsPhone = 3 };

const char* syncDeviceKindName(SyncDeviceKind kind);

struct SyncListenerSettings {
    // Listening and discovery sockets bind here.
    QString bindAddress = QStringLiteral("0.0.0.0");
    // The phone applications' fixed ports; 0 lets the system choose (tests).
    std::uint16_t iPhonePort = 6674;
    std::uint16_t androidPort = 5698;
    std::uint16_t androidDiscoveryPort = 4998;
    // Whether the second, system-chosen listener is made (the iPhone's is the
    // one announced by DNS-SD; the Android's is announced nowhere).
    bool iPhoneDynamicListener = true;
    bool androidDynamicListener = false;
    // Private working folders are made below this folder; empty: the user's
    // runtime folder ("kevrolin" inside $XDG_RUNTIME_DIR), else a private
    // folder under the system's temporary folder.
    QString workingFolderRoot;
    // Caps on what a device may send.
    std::int64_t maxDatabaseBytes = 64LL * 1024 * 1024;
    std::int64_t maxAttachmentBytes = 1048576 - 1; // each attachment under 1,048,576 bytes
    int maxFilesPerSync = 10000;
    // Every receive ends after this long without data.
    std::chrono::milliseconds receiveTimeout{30000};
    // A whole sync, from the accept on, ends after this long whatever the
    // device does (one that sends a byte just before every timeout included).
    std::chrono::milliseconds syncDeadline{std::chrono::minutes(10)};
    // File data must come at least this fast once this much time was spent
    // waiting for it; a slower device ends the sync.
    std::int64_t minTransferBytesPerSecond = 1024;
    std::chrono::milliseconds transferRateGrace{10000};
    // What a device may send before the sync password was checked (its
    // database and attachment files together).
    std::int64_t maxBytesBeforePassword = 256LL * 1024 * 1024;
    // The pauses that let the user read a progress step (one second each);
    // tests make them instant.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The clock the whole-sync deadline is measured on; tests move it on.
    std::function<std::chrono::steady_clock::time_point()> clock;

    void pause(std::chrono::milliseconds duration) const;
    // The working-folder root as configured or by the default rule.
    QString effectiveWorkingFolderRoot() const;
};

} // namespace kv

#pragma once
// The desktop end of the local-network sync with the iPhone and Android
// applications: the listeners (iPhone on its fixed port and on a system-chosen
// one announced by DNS-SD; Android on its fixed port), the Android discovery
// socket, and the command protocol and file transfers of a sync. One sync at
// a time in the whole process (SyncLock); folders, the merge, progress and
// results come from the delegate.
#include "sync/SyncServerSettings.h"
#include "platform/ServicePublisher.h"
#include "sync/SyncSocket.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace kv {

class SyncServerDelegate;

class KCServer {
public:
    // The protocol's fixed texts.
    static constexpr char kDesktopVersion[] = "Kevrolinv6.2db9";
    static constexpr char kServiceType[] = "_kvsync._tcp";
    static constexpr int kChunkSize = 4096;
    // The DNS-SD TXT record: a length byte of 13 and "Kevrolinv6db9".
    static QByteArray txtRecord();
    // The Android discovery reply: the host name, "$#", zero bytes to 100.
    static QByteArray discoveryReply(const QByteArray& hostName);
    // The decimal number after the first "|" (as C atoi); 0 without one.
    static int getRemotePort(const QByteArray& text);

    // The application's server (default settings, the Avahi publisher).
    static KCServer& sharedServer();

    explicit KCServer(SyncListenerSettings settings = {}, std::unique_ptr<ServicePublisher> publisher = nullptr);
    ~KCServer();
    KCServer(const KCServer&) = delete;
    KCServer& operator=(const KCServer&) = delete;

    const SyncListenerSettings& settings() const { return mSettings; }
    // The address the listeners and the discovery socket bind to, taken by
    // the next start (ignored while running).
    void setBindAddress(const QString& address);
    // A whole sync's deadline, the slowest transfer taken (bytes per second,
    // 0: none) and what a device may send before its password was checked;
    // taken by the next start, like the address.
    void setSyncLimits(std::chrono::milliseconds deadline, std::int64_t minBytesPerSecond,
                       std::int64_t maxBytesBeforePassword);
    // Not owned; set before the listeners start.
    void setDelegate(SyncServerDelegate* delegate) { mDelegate = delegate; }
    SyncServerDelegate* delegate() const { return mDelegate; }

    // Opens the listeners and the discovery socket and starts their threads;
    // false when no socket at all could be opened (reported on stderr).
    bool startListener();
    // Ends a running sync ("EndConnection"), closes every socket, ends the
    // threads and withdraws the publication. The listeners may start again.
    void stopServer();
    bool isRunning() const { return mRunning; }

    // The DNS-SD publication of the iPhone listener.
    void startiPhoneNetService();
    void stopiPhoneNetService();
    // The Android discovery socket.
    void startAndroidDiscovery();
    void stopAndroidListener();
    bool androidDiscoveryRunning() const;

    // Ports in use (0: not open); tests listen on port 0.
    std::uint16_t iPhonePort() const { return mIPhoneStaticPort; }
    std::uint16_t iPhoneDynamicPort() const { return mIPhoneDynamicPort; }
    std::uint16_t androidPort() const { return mAndroidStaticPort; }
    std::uint16_t androidDiscoveryPort() const { return mDiscoveryPort; }

    // The kind of the running or last sync, and the peer address of the last iPhone.
    bool isAndroidSync() const;
    QString ipAddress() const;
    // Closes the connection of the running sync (its steps then fail).
    void closeConnection();

private:
    struct Listener;
    void listenerThread(Listener& listener);
    void runSync(Listener& listener, int fd, const QString& peer);
    void discoveryThread();
    void serve(SyncConnection& connection);

    // ---- The sync's steps ----
    struct Sync;
    void sendDesktopAppVersion(Sync& s);
    void sendApplicationVersion(Sync& s);
    bool requestDatabase(Sync& s);
    void doSynchronization(Sync& s);
    void performDesktopOveridesiPhone(Sync& s);
    void performiPhoneOveridesDesktop(Sync& s);
    void performSynchronization(Sync& s);
    bool receiveNewAndModifiedAttachments(Sync& s);
    enum class FileKind { Database, Attachment, Icon };
    bool receiveiPhoneFilesToPath(Sync& s, const QString& folder, FileKind kind);
    void receiveFileToPath(Sync& s, const QString& folder, FileKind kind);
    bool sendFilesToiPhone(Sync& s);
    bool sendFiles(Sync& s, const QStringList& paths);
    bool performIconSync(Sync& s, int mode);
    void performHintSync(Sync& s);
    void sendFailureReport(Sync& s, int result);
    void senCloseCommand(Sync& s);

    SyncListenerSettings mSettings;
    std::unique_ptr<ServicePublisher> mPublisher;
    SyncServerDelegate* mDelegate = nullptr;

    std::unique_ptr<Listener> mIPhone;
    std::unique_ptr<Listener> mAndroid;
    std::atomic<std::uint16_t> mIPhoneStaticPort{0};
    std::atomic<std::uint16_t> mIPhoneDynamicPort{0};
    std::atomic<std::uint16_t> mAndroidStaticPort{0};
    std::atomic<std::uint16_t> mDiscoveryPort{0};

    mutable std::mutex mMutex; // guards what follows
    SyncListeningSocket mUdp;
    std::unique_ptr<SyncStopSignal> mUdpStop;
    std::thread mUdpThread;
    SyncConnection* mConnection = nullptr; // of the running sync
    QString mIPString;
    bool mRunning = false;
};

} // namespace kv

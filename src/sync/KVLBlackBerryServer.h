#pragma once
// The desktop end of the local-network sync with the BlackBerry and Windows
// Phone applications: BlackBerry discovery (UDP, a unicast reply to the
// port the device names) and listener, Windows Phone discovery (a UDP
// multicast group, the reply sent to the group) and listener. A device sends
// its database as the XML exchange file; after the merge the desktop sends
// the rewritten file back (modes 0 and 2) and the attachment files go both
// ways, in the devices' fixed-width fields. One sync at a time in the whole
// process (SyncLock); folders, the merge and the ends of a sync come from
// the delegate.
#include "sync/SyncServerSettings.h"
#include "sync/SyncSocket.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kv {

class KevrolinDataBaseSync;
class SyncServerDelegate;

struct BlackBerryListenerSettings {
    // Bind address, working folders, caps and the receive timeout.
    SyncListenerSettings common;
    // The device applications' fixed ports; 0 lets the system choose (tests).
    std::uint16_t blackBerryDiscoveryPort = 4999;
    std::uint16_t blackBerryPort = 6676;
    std::uint16_t windowsDiscoveryPort = 4789;
    std::uint16_t windowsPort = 6677;
    QString windowsMulticastGroup = QStringLiteral("239.0.0.222");
    // The interface (its IPv4 address) that joins the group and sends the
    // replies; 0.0.0.0 lets the system choose.
    QString windowsMulticastInterface = QStringLiteral("0.0.0.0");
};

class KVLBlackBerryServer {
public:
    static constexpr char kDesktopVersion[] = "Kevrolinv6.2db9";
    static constexpr char kBlackBerryRequest[] = "BlackBerrySyncRequest";
    static constexpr char kWindowsRequest[] = "WindowsPhone7Sync";
    static constexpr int kChunkSize = 4096;
    static constexpr int kCountFieldSize = 10;
    static constexpr int kNameFieldSize = 260;
    static constexpr int kDiscoveryReplySize = 100;

    // The code text sent for a merge result; empty for codes without one.
    static QByteArray stringForErrorCode(int code);
    // "%d" in a 10-byte zero-filled field.
    static QByteArray countField(qint64 number);
    // A file name in a 260-byte zero-filled field.
    static QByteArray nameField(const QString& name);
    // Host name, "$#*6.0," and the user's name, cut and zero-filled to 100 bytes.
    static QByteArray blackBerryDiscoveryReply(const QByteArray& hostName, const QString& userName);
    // The host name, zero-filled to 100 bytes.
    static QByteArray windowsDiscoveryReply(const QByteArray& hostName);

    // The application's server (default settings).
    static KVLBlackBerryServer& sharedServer();

    explicit KVLBlackBerryServer(BlackBerryListenerSettings settings = {});
    ~KVLBlackBerryServer();
    KVLBlackBerryServer(const KVLBlackBerryServer&) = delete;
    KVLBlackBerryServer& operator=(const KVLBlackBerryServer&) = delete;

    const BlackBerryListenerSettings& settings() const { return mSettings; }
    // The address the listeners bind to (and the Windows Phone group's
    // interface unless all addresses), taken by the next start.
    void setBindAddress(const QString& address);
    // A whole sync's deadline, the slowest transfer taken and what a device
    // may send before its password was checked; taken by the next start.
    void setSyncLimits(std::chrono::milliseconds deadline, std::int64_t minBytesPerSecond,
                       std::int64_t maxBytesBeforePassword);
    // Not owned; set before the listeners start.
    void setDelegate(SyncServerDelegate* delegate) { mDelegate = delegate; }
    // The current desktop user's name for the BlackBerry discovery reply;
    // called on the discovery thread.
    void setCurrentUserNameSource(std::function<QString()> source);

    // BlackBerry discovery and listener; Windows Phone discovery and
    // listener. False when none of their sockets could be opened (reported
    // on stderr).
    bool startBlackBerryListener();
    bool startWindowsDiscoveryAndListener();
    // Both kinds.
    bool startListener();
    // Ends a running sync, closes every socket and ends the threads.
    void stopServer();
    bool isRunning() const;

    // The pauses while another kind syncs: the BlackBerry discovery, and the
    // Windows Phone listener (its discovery stays).
    void stopBBListener();
    void startBBListener();
    void stopWindowsListener();
    void startWINListener();

    // Ports in use (0: not open).
    std::uint16_t blackBerryDiscoveryPort() const { return mBBDiscoveryPort; }
    std::uint16_t blackBerryPort() const { return mBBPort; }
    std::uint16_t windowsDiscoveryPort() const { return mWPDiscoveryPort; }
    std::uint16_t windowsPort() const { return mWPPort; }

    // What the merge of the running sync hands over: the attachment files to
    // fetch from the device and to send to it, by record ID, and the folder
    // they are read from and written to (made when missing).
    void setRequiredAttachmentInSrc(const QList<quint32>& ids);
    void setRequiredAttachmentInDest(const QList<quint32>& ids);
    void setSourcePath(const QString& path);
    QString sourcePath() const;

    // The merge of a BlackBerry or Windows Phone sync for the delegate: the
    // engine's driver, handing this server its attachment lists.
    std::function<int(KevrolinDataBaseSync& engine, int mode, QString* userName)> mergeDriver();

    // Closes the connection of the running sync (its steps then fail).
    void closeConnection();

private:
    struct Listener;
    struct Discovery;
    struct Sync;
    bool startListener(std::unique_ptr<Listener>& slot, SyncDeviceKind kind, std::uint16_t port,
                       std::atomic<std::uint16_t>& portOut);
    void stopListener(std::unique_ptr<Listener>& slot, std::atomic<std::uint16_t>& portOut);
    bool startBlackBerryDiscovery();
    bool startWindowsDiscovery();
    void stopDiscovery(std::unique_ptr<Discovery>& slot, std::atomic<std::uint16_t>& portOut);
    void listenerThread(Listener& listener);
    void blackBerryDiscoveryThread(Discovery& discovery);
    void windowsDiscoveryThread(Discovery& discovery);
    void sendData(const QByteArray& reply, int discoveryFd);
    void serve(SyncConnection& connection);

    // ---- The sync's steps ----
    void requestDatabase(Sync& s);
    void receiveFileToPath(Sync& s, const QString& path, std::int64_t cap);
    void doSynchronization(Sync& s);
    void performDesktopOveridesiPhone(Sync& s);
    void performiPhoneOveridesDesktop(Sync& s);
    bool finishMerge(Sync& s, int result);
    void finish(Sync& s);
    void sendFile(Sync& s, const QString& path);
    void sendReceiveAttachments(Sync& s);

    BlackBerryListenerSettings mSettings;
    QString mConfiguredMulticastInterface; // the group's interface when listening on every address
    SyncServerDelegate* mDelegate = nullptr;
    std::function<QString()> mUserName;

    std::atomic<std::uint16_t> mBBDiscoveryPort{0};
    std::atomic<std::uint16_t> mBBPort{0};
    std::atomic<std::uint16_t> mWPDiscoveryPort{0};
    std::atomic<std::uint16_t> mWPPort{0};

    mutable std::mutex mMutex; // guards what follows
    std::unique_ptr<Listener> mBBListener;
    std::unique_ptr<Listener> mWPListener;
    std::unique_ptr<Discovery> mBBDiscovery;
    std::unique_ptr<Discovery> mWPDiscovery;
    bool mBlackBerryOn = false;
    bool mWindowsOn = false;
    SyncConnection* mConnection = nullptr; // of the running sync
    QList<quint32> mRequiredAttachmentInSrc;
    QList<quint32> mRequiredAttachmentInDest;
    QString mSourcePath;
};

} // namespace kv

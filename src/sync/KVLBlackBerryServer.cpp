// The BlackBerry and Windows Phone sync server: discovery, listeners and the
// protocol of a sync.
#include "sync/KVLBlackBerryServer.h"

#include "sync/KCServer.h"
#include "sync/KevrolinDataBaseSync.h"
#include "sync/KVLBBDataBase.h"
#include "sync/SyncLock.h"
#include "sync/SyncServerDelegate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace kv {

namespace {

void report(const char* what, const QString& detail) {
    std::fprintf(stderr, "kevrolin: %s %s\n", what, qPrintable(detail));
}

QByteArray hostName() {
    // One byte more than gethostname may fill, so the text ends in a zero even when a long name is
    // cut.
    char host[101] = {};
    ::gethostname(host, 100);
    return QByteArray(host);
}

// Pads with zero bytes or cuts to exactly the width. "12" in a field of 8 becomes the two digits
// and six zero bytes; a text as long as the field has no zero at its end.
QByteArray zeroFilled(const QByteArray& text, int width) {
    QByteArray field(width, '\0');
    std::memcpy(field.data(), text.constData(), static_cast<std::size_t>(std::min<qsizetype>(text.size(), width)));
    return field;
}

// Lower-case hexadecimal without leading zeros: ID 26 gives "1a.kva". Both directions of the
// transfer use this name, on the wire and in the folder.
QString attachmentFileName(quint32 id) {
    return QString::number(id, 16) + QStringLiteral(".kva");
}

// inet_pton returns 1 only for a full dotted address; host names and empty text give false.
bool ipv4(const QString& text, in_addr* out) {
    return ::inet_pton(AF_INET, text.toLatin1().constData(), out) == 1;
}

} // namespace

// One TCP listener and its thread. The thread works on a reference to this object, so the object
// has to stay at its address while the thread runs; moving the owning pointer does not move it.
struct KVLBlackBerryServer::Listener {
    SyncDeviceKind kind;
    SyncListeningSocket socket;
    SyncStopSignal stop;
    std::thread thread;
};

// One discovery responder, for either kind of device: BlackBerry uses the socket member, Windows
// Phone the two descriptors, and -1 means not open. The thread must be joined before this is
// destroyed, as stopDiscovery does, because destroying a joinable std::thread ends the process.
struct KVLBlackBerryServer::Discovery {
    SyncListeningSocket socket; // BlackBerry: the discovery socket
    int fd = -1;
    int replyFd = -1; // Windows Phone: the socket replies go out from
    SyncStopSignal stop;
    std::thread thread;
    ~Discovery() {
        for (const int f : {fd, replyFd})
            if (f >= 0)
                ::close(f);
    }
};

// The state of one sync, living on the stack of serve. The two flags together decide whether an
// exception there still has to be reported with SyncFailed.
struct KVLBlackBerryServer::Sync {
    SyncConnection& connection;
    SyncDeviceKind kind;
    bool merged = false;  // the delegate's merge ran: a later failure restores its backup
    bool finished = false; // the delegate was told how the sync ended
    int files = 0;
    bool blackBerry() const { return kind == SyncDeviceKind::BlackBerry; }
};

// ---- Fixed texts and fields ----

QByteArray KVLBlackBerryServer::stringForErrorCode(int code) {
    // Only these four results have a text. finishMerge goes on after 0 and 10, sends the texts of
    // 8 and 9 as it ends the sync, and for any other code sends nothing.
    switch (code) {
    case 0:
        return "00000000";
    case 9:
        return "00000001";
    case 10:
        return "00000004";
    case 8:
        return "00000007";
    default:
        return {};
    }
}

// The number as decimal digits, then zero bytes to the field's width. Used for file sizes as well
// as for the numbers of attachments.
QByteArray KVLBlackBerryServer::countField(qint64 number) {
    return zeroFilled(QByteArray::number(number), kCountFieldSize);
}

QByteArray KVLBlackBerryServer::nameField(const QString& name) {
    // The names are the desktop's own ("<hex>.kva"), plain ASCII.
    return zeroFilled(name.toLatin1(), kNameFieldSize);
}

QByteArray KVLBlackBerryServer::blackBerryDiscoveryReply(const QByteArray& host, const QString& userName) {
    // Host "desk" and user "home" give "desk$#*6.0,home" and zero bytes after it. The host comes
    // first and the whole is cut to the field, so a very long host name pushes out the user name.
    QByteArray text = host.left(kDiscoveryReplySize);
    text += QStringLiteral("$#*6.0,%1").arg(userName).toUtf8();
    return zeroFilled(text, kDiscoveryReplySize);
}

QByteArray KVLBlackBerryServer::windowsDiscoveryReply(const QByteArray& host) {
    return zeroFilled(host, kDiscoveryReplySize);
}

KVLBlackBerryServer& KVLBlackBerryServer::sharedServer() {
    // Made on first use and never deleted, so the destructor, which joins the threads, does not
    // run for it at exit.
    static KVLBlackBerryServer* server = new KVLBlackBerryServer();
    return *server;
}

// The interface is read from the member because the argument has been moved from by then. The copy
// lets setBindAddress return to the configured interface later.
KVLBlackBerryServer::KVLBlackBerryServer(BlackBerryListenerSettings settings)
    : mSettings(std::move(settings)), mConfiguredMulticastInterface(mSettings.windowsMulticastInterface) {}

KVLBlackBerryServer::~KVLBlackBerryServer() {
    stopServer();
}

// The discovery thread calls the source with mMutex held, so a slow source holds up everything
// else that takes that lock.
void KVLBlackBerryServer::setCurrentUserNameSource(std::function<QString()> source) {
    std::lock_guard lock(mMutex);
    mUserName = std::move(source);
}

// ---- Listeners and discovery ----

bool KVLBlackBerryServer::startListener(std::unique_ptr<Listener>& slot, SyncDeviceKind kind, std::uint16_t port,
                                        std::atomic<std::uint16_t>& portOut) {
    std::lock_guard lock(mMutex);
    // A filled slot means the listener is there already, which makes repeated starts harmless.
    if (slot)
        return true;
    auto listener = std::make_unique<Listener>();
    listener->kind = kind;
    QString error;
    listener->socket = SyncListeningSocket::openTcp(mSettings.common.bindAddress, port, &error);
    if (!listener->socket.isOpen()) {
        report(kind == SyncDeviceKind::BlackBerry ? "Socket in startTCPServer method:"
                                                  : "Socket in startWindowsServer method:",
               error);
        return false;
    }
    // The port actually opened, which differs from the one asked for when the system chooses it.
    portOut = listener->socket.port();
    // The raw pointer stays valid when the owning pointer moves into the slot. The slot is filled
    // before the thread starts, all under one lock.
    Listener* l = listener.get();
    slot = std::move(listener);
    l->thread = std::thread([this, l] { listenerThread(*l); });
    return true;
}

void KVLBlackBerryServer::stopListener(std::unique_ptr<Listener>& slot, std::atomic<std::uint16_t>& portOut) {
    std::unique_ptr<Listener> listener;
    {
        // Only the slot is emptied under the lock. Joining with it held would deadlock, because
        // the listener thread takes mMutex before and after each sync.
        std::lock_guard lock(mMutex);
        listener = std::move(slot);
    }
    if (!listener)
        return;
    listener->stop.raise();
    // A listener never stops itself: its own sync holds the lock the others wait for.
    if (listener->thread.joinable() && listener->thread.get_id() != std::this_thread::get_id())
        listener->thread.join();
    else if (listener->thread.joinable())
        listener->thread.detach();
    portOut = 0;
}

bool KVLBlackBerryServer::startBlackBerryDiscovery() {
    std::lock_guard lock(mMutex);
    if (mBBDiscovery)
        return true;
    QString error;
    SyncListeningSocket socket =
        SyncListeningSocket::openUdp(mSettings.common.bindAddress, mSettings.blackBerryDiscoveryPort, &error);
    if (!socket.isOpen()) {
        report("BlackBerry discovery:", error);
        return false;
    }
    auto discovery = std::make_unique<Discovery>();
    // Read before the socket is moved into the Discovery object.
    mBBDiscoveryPort = socket.port();
    discovery->socket = std::move(socket);
    Discovery* d = discovery.get();
    mBBDiscovery = std::move(discovery);
    d->thread = std::thread([this, d] { blackBerryDiscoveryThread(*d); });
    return true;
}

bool KVLBlackBerryServer::startWindowsDiscovery() {
    std::lock_guard lock(mMutex);
    if (mWPDiscovery)
        return true;
    // Reports before closing, since close may change errno. Until a Discovery object owns the
    // descriptors, each failure after the first socket must go through here or that descriptor
    // leaks.
    const auto fail = [](const char* what, int fd) {
        report(what, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    };
    in_addr group{};
    in_addr interface{};
    if (!ipv4(mSettings.windowsMulticastGroup, &group) || !ipv4(mSettings.windowsMulticastInterface, &interface)) {
        report("Windows Phone discovery:", QStringLiteral("the group or interface is not an IPv4 address"));
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket in createWindowsServerSocketForDiscovery method:", -1);
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return fail("setsockopt (SO_BROADCAST) in createWindowsServerSocketForDiscovery method:", fd);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Bound to the group: only its datagrams arrive here.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = group;
    addr.sin_port = htons(mSettings.windowsDiscoveryPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("binding error in createWindowsServerSocketForDiscovery method:", fd);
    // Binding to the group's address does not join the group; without the membership on this
    // interface the requests would not be delivered.
    ip_mreq membership{};
    membership.imr_multiaddr = group;
    membership.imr_interface = interface;
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        return fail("joining the multicast group in createWindowsServerSocketForDiscovery method:", fd);
    // Reads back the bound port. sendData addresses its replies to it, so it has to be known
    // before the thread starts, also when the configured port is 0.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Replies leave from a socket of their own, set to send through the same interface on which
    // the group was joined.
    const int replyFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (replyFd < 0)
        return fail("socket in sendData method:", fd);
    ::setsockopt(replyFd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
    // From here the Discovery object owns both descriptors and closes them.
    auto discovery = std::make_unique<Discovery>();
    discovery->fd = fd;
    discovery->replyFd = replyFd;
    mWPDiscoveryPort = ntohs(addr.sin_port);
    Discovery* d = discovery.get();
    mWPDiscovery = std::move(discovery);
    d->thread = std::thread([this, d] { windowsDiscoveryThread(*d); });
    return true;
}

void KVLBlackBerryServer::stopDiscovery(std::unique_ptr<Discovery>& slot, std::atomic<std::uint16_t>& portOut) {
    std::unique_ptr<Discovery> discovery;
    {
        // As in stopListener, the slot is emptied under the lock and the thread joined outside it:
        // the BlackBerry thread takes mMutex to ask for the user name.
        std::lock_guard lock(mMutex);
        discovery = std::move(slot);
    }
    if (!discovery)
        return;
    discovery->stop.raise();
    if (discovery->thread.joinable())
        discovery->thread.join();
    portOut = 0;
}

bool KVLBlackBerryServer::startBlackBerryListener() {
    {
        std::lock_guard lock(mMutex);
        // Records that this side is wanted. startBBListener re-arms discovery only while it is
        // set.
        mBlackBerryOn = true;
    }
    // Both results are taken before the "or", so a successful discovery does not keep the listener
    // from being started. One of the two is enough for true.
    const bool discovery = startBlackBerryDiscovery();
    const bool listener = startListener(mBBListener, SyncDeviceKind::BlackBerry, mSettings.blackBerryPort, mBBPort);
    return discovery || listener;
}

bool KVLBlackBerryServer::startWindowsDiscoveryAndListener() {
    {
        std::lock_guard lock(mMutex);
        // Lets startWINListener bring the listener back after stopWindowsListener.
        mWindowsOn = true;
    }
    const bool discovery = startWindowsDiscovery();
    const bool listener = startListener(mWPListener, SyncDeviceKind::WindowsPhone, mSettings.windowsPort, mWPPort);
    return discovery || listener;
}

void KVLBlackBerryServer::setBindAddress(const QString& address) {
    // isRunning takes mMutex itself, so it is asked before the lock is taken here.
    if (isRunning())
        return;
    std::lock_guard lock(mMutex);
    mSettings.common.bindAddress = address;
    // A specific address also becomes the multicast interface, so discovery uses the same network
    // as the listeners. The any-address names no interface, so the configured one is used again.
    mSettings.windowsMulticastInterface =
        address != QLatin1String("0.0.0.0") ? address : mConfiguredMulticastInterface;
}

void KVLBlackBerryServer::setSyncLimits(std::chrono::milliseconds deadline, std::int64_t minBytesPerSecond,
                                        std::int64_t maxBytesBeforePassword) {
    if (isRunning())
        return;
    std::lock_guard lock(mMutex);
    mSettings.common.syncDeadline = deadline;
    mSettings.common.minTransferBytesPerSecond = minBytesPerSecond;
    mSettings.common.maxBytesBeforePassword = maxBytesBeforePassword;
}

bool KVLBlackBerryServer::startListener() {
    // Both sides are started before the results are combined; BlackBerry success must not skip
    // Windows Phone.
    const bool blackBerry = startBlackBerryListener();
    const bool windows = startWindowsDiscoveryAndListener();
    return blackBerry || windows;
}

void KVLBlackBerryServer::stopServer() {
    {
        std::lock_guard lock(mMutex);
        // Cleared first, so that a delegate re-arming the listeners while its sync fails finds
        // both sides off and starts nothing.
        mBlackBerryOn = mWindowsOn = false;
        // A running sync fails at its next step; the delegate restores what it changed.
        if (mConnection)
            mConnection->abort();
    }
    // These come after the abort: a sync runs on its listener's thread, which looks at the stop
    // signal only between syncs, so joining it would otherwise wait for the whole sync.
    stopDiscovery(mBBDiscovery, mBBDiscoveryPort);
    stopDiscovery(mWPDiscovery, mWPDiscoveryPort);
    stopListener(mBBListener, mBBPort);
    stopListener(mWPListener, mWPPort);
}

bool KVLBlackBerryServer::isRunning() const {
    std::lock_guard lock(mMutex);
    return mBlackBerryOn || mWindowsOn;
}

// Ends discovery only. The TCP listener stays open and mBlackBerryOn stays set, so startBBListener
// can undo this.
void KVLBlackBerryServer::stopBBListener() {
    stopDiscovery(mBBDiscovery, mBBDiscoveryPort);
}

void KVLBlackBerryServer::startBBListener() {
    {
        std::lock_guard lock(mMutex);
        // The flag is read in a block of its own, because startBlackBerryDiscovery takes the lock
        // again.
        if (!mBlackBerryOn)
            return;
    }
    startBlackBerryDiscovery();
}

// The counterpart of stopBBListener works on the other half: the TCP listener ends and discovery
// goes on answering.
void KVLBlackBerryServer::stopWindowsListener() {
    stopListener(mWPListener, mWPPort);
}

void KVLBlackBerryServer::startWINListener() {
    {
        std::lock_guard lock(mMutex);
        if (!mWindowsOn)
            return;
    }
    startListener(mWPListener, SyncDeviceKind::WindowsPhone, mSettings.windowsPort, mWPPort);
}

void KVLBlackBerryServer::blackBerryDiscoveryThread(Discovery& discovery) {
    // Read once per thread, so a changed host name shows only after discovery is started again.
    const QByteArray host = hostName();
    const int fd = discovery.socket.fd();
    for (;;) {
        const int fds[] = {fd};
        // The result is the index of the readable descriptor; with one descriptor anything but 0
        // ends the thread, the stop signal included.
        if (waitForReadable(fds, discovery.stop) != 0)
            return;
        // One byte more than recvfrom may write, all zero, so the text handed to getRemotePort is
        // always terminated.
        char buffer[kDiscoveryReplySize + 1] = {};
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer, kDiscoveryReplySize, 0,
                                       reinterpret_cast<sockaddr*>(&from), &len);
        if (got <= 0)
            continue;
        const QByteArray text(buffer, got);
        if (!text.contains(kBlackBerryRequest))
            continue;
        QString user;
        {
            std::lock_guard lock(mMutex);
            // Without a source the user name stays empty and the reply ends after the comma.
            if (mUserName)
                user = mUserName();
        }
        const QByteArray reply = blackBerryDiscoveryReply(host, user);
        // The reply goes to the sender's address but to the port named in the request: a text
        // ending in "|5000" is answered on port 5000, whatever port it was sent from. Without a
        // "|" the port is 0.
        from.sin_port = htons(static_cast<std::uint16_t>(KCServer::getRemotePort(QByteArray(buffer))));
        ::sendto(fd, reply.constData(), static_cast<std::size_t>(reply.size()), 0, reinterpret_cast<sockaddr*>(&from),
                 sizeof from); // a failed reply is not retried
    }
}

void KVLBlackBerryServer::windowsDiscoveryThread(Discovery& discovery) {
    const QByteArray reply = windowsDiscoveryReply(hostName());
    for (;;) {
        const int fds[] = {discovery.fd};
        if (waitForReadable(fds, discovery.stop) != 0)
            return;
        char buffer[256];
        // A datagram longer than the buffer is cut, so the request text has to lie within the
        // first 256 bytes.
        const ssize_t got = ::recv(discovery.fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            std::perror("recvfrom in createWindowsServerSocketForDiscovery method:");
            continue;
        }
        const QByteArray text(buffer, got);
        // Our own reply comes back to the group: it is no request, whatever the host is called.
        if (text == reply || !text.contains(kWindowsRequest))
            continue;
        // Goes out on the reply socket to the whole group rather than to the device that asked.
        sendData(reply, discovery.replyFd);
    }
}

void KVLBlackBerryServer::sendData(const QByteArray& reply, int replyFd) {
    sockaddr_in to{};
    // The destination is the group and the port this server listens on, which is why
    // windowsDiscoveryThread also receives the reply.
    to.sin_family = AF_INET;
    ipv4(mSettings.windowsMulticastGroup, &to.sin_addr);
    to.sin_port = htons(mWPDiscoveryPort);
    ::sendto(replyFd, reply.constData(), static_cast<std::size_t>(reply.size()), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
}

// Serves devices one after another on this thread: accept, take the process-wide lock, run the
// sync, let go. The next device is accepted only when the sync before it has ended.
void KVLBlackBerryServer::listenerThread(Listener& listener) {
    for (;;) {
        QString peer;
        const int fd = listener.socket.accept(listener.stop, &peer);
        if (fd < 0) {
            // A negative descriptor means either a stop or a failed accept; only the stop ends the
            // thread.
            if (listener.stop.raised())
                return;
            continue;
        }
        // One sync in the whole process: a device that comes while another syncs is turned away.
        SyncLock::Guard guard(SyncLock::shared(), listener.kind);
        if (!guard) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            continue;
        }
        SyncConnection connection(fd, listener.kind, peer, mSettings.common.receiveTimeout);
        connection.setSyncLimits(mSettings.common);
        {
            std::lock_guard lock(mMutex);
            mConnection = &connection;
            // The merge fills these during the sync. Emptied here, so that a sync whose merge
            // hands nothing over does not transfer the attachments of the one before.
            mRequiredAttachmentInSrc.clear();
            mRequiredAttachmentInDest.clear();
            mSourcePath.clear();
        }
        // Runs without mMutex held, because the hand-over setters, closeConnection and stopServer
        // need the lock while the sync goes on.
        serve(connection);
        std::lock_guard lock(mMutex);
        // Cleared before the connection goes out of scope, so closeConnection and stopServer
        // cannot abort one that no longer exists. The sync lock is released last, after the
        // connection is gone.
        mConnection = nullptr;
    }
}

// Aborts without waiting: the step in progress fails with an exception and serve does the clearing
// up.
void KVLBlackBerryServer::closeConnection() {
    std::lock_guard lock(mMutex);
    if (mConnection)
        mConnection->abort();
}

// ---- Attachment hand-over ----

void KVLBlackBerryServer::setRequiredAttachmentInSrc(const QList<quint32>& ids) {
    std::lock_guard lock(mMutex);
    mRequiredAttachmentInSrc = ids;
}

void KVLBlackBerryServer::setRequiredAttachmentInDest(const QList<quint32>& ids) {
    // Files to send to the device.
    std::lock_guard lock(mMutex);
    mRequiredAttachmentInDest = ids;
}

void KVLBlackBerryServer::setSourcePath(const QString& path) {
    // Creates the last folder of the path only; its parent must exist. An empty path is stored as
    // it is and means no folder.
    if (!path.isEmpty() && !QFileInfo(path).isDir())
        QDir().mkdir(path);
    std::lock_guard lock(mMutex);
    mSourcePath = path;
}

QString KVLBlackBerryServer::sourcePath() const {
    std::lock_guard lock(mMutex);
    return mSourcePath;
}

std::function<int(KevrolinDataBaseSync&, int, QString*)> KVLBlackBerryServer::mergeDriver() {
    // The function keeps a pointer to this server, which must outlive it.
    return [this](KevrolinDataBaseSync& engine, int mode, QString* userName) {
        // Set before the merge runs, because it is the merge that delivers the two lists and the
        // folder. The first list is received from the device, the second sent to it.
        engine.setAttachmentHandOver(
            [this](const QList<quint32>& fromDevice, const QList<quint32>& toDevice, const QString& folder) {
                setRequiredAttachmentInSrc(fromDevice);
                setRequiredAttachmentInDest(toDevice);
                setSourcePath(folder);
            });
        return engine.syncWithBlackBerryDatabase(mode, KevrolinDataBaseSync::kLatestWins, userName);
    };
}

// ---- A sync ----

void KVLBlackBerryServer::serve(SyncConnection& connection) {
    if (!mDelegate)
        return;
    Sync s{connection, connection.kind()};
    // The callback refers to a connection on the listener's stack, so it must be replaced before
    // this method returns; the last line does that.
    mDelegate->watchConnection([&connection] { return connection.hasEnded(); });
    mDelegate->connectionReceived(connection.kind());
    try {
        requestDatabase(s);
        doSynchronization(s);
    } catch (const std::exception& e) {
        report("sync:", QString::fromStdString(e.what()));
        // Every listener is re-armed; what the merge changed goes back.
        mDelegate->setForSyncCanelled();
        // A restore is due only if the merge may have changed something and no end was reported.
        // Losing the connection while the database arrives leaves merged false, so nothing is
        // restored; losing it among the attachments calls SyncFailed.
        if (s.merged && !s.finished)
            mDelegate->SyncFailed();
    }
    // The device has every answer it waits for, or no more is sent.
    connection.close();
    // However the sync ended (a mode the flow does not know, a refusal that
    // reported nothing), the delegate ends it: the panel goes and the
    // listeners come back. After a reported end this does nothing.
    mDelegate->connectionClosed();
    mDelegate->watchConnection({});
}

void KVLBlackBerryServer::requestDatabase(Sync& s) {
    // Before the first byte is sent, so a folder that cannot be prepared ends the sync without
    // starting the exchange.
    if (!mDelegate->cleanUpiPhonesDBDirectory())
        throw SyncIOError(SyncIOError::Reason::Failed, "the sync folder cannot be prepared");
    s.connection.send(kDesktopVersion);
    // 21 is the length of "DesktopVersionIsOlder", the one answer that ends the sync; any other
    // lets it go on.
    const QByteArray answer = s.connection.receiveMessage(21);
    if (answer == "DesktopVersionIsOlder")
        throw SyncIOError(SyncIOError::Reason::Refused, "the device application needs a newer desktop");
    s.connection.send("sendDatabase");
    const QString folder = mDelegate->getPathToStoreiPhoneDocs();
    if (folder.isEmpty())
        throw SyncIOError(SyncIOError::Reason::Failed, "no folder for the device's database");
    // Sent before the sync password is checked: within that cap too.
    receiveFileToPath(s, KVLBBDataBase::databasePath(folder),
                      std::min(mSettings.common.maxDatabaseBytes, mSettings.common.maxBytesBeforePassword));
}

// One file from the device: its size as text, "OK", the bytes, "OK". A size of 0 ends after the
// first "OK" and writes no file.
void KVLBlackBerryServer::receiveFileToPath(Sync& s, const QString& path, std::int64_t cap) {
    // Counts the database and the attachments together. With a limit of 3, the fourth file is
    // refused before its size is read.
    if (++s.files > mSettings.common.maxFilesPerSync)
        throw SyncIOError(SyncIOError::Reason::TooLarge, "too many files");
    const std::optional<std::int64_t> size = parseSyncSize(QByteArrayView(s.connection.receiveMessage(32)), cap);
    if (!size)
        throw SyncIOError(SyncIOError::Reason::TooLarge, "a file above the size limit");
    s.connection.send("OK");
    if (*size <= 0)
        return;
    // Written under a temporary name, in place only when every byte came.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw SyncIOError(SyncIOError::Reason::Failed, "cannot write " + QFile::encodeName(path).toStdString());
    std::vector<char> chunk(kChunkSize);
    // The last step may take the count below zero, which ends the loop; n has been cut to what is
    // left. With chunks of 4096, 10000 bytes arrive as 4096, 4096 and 1808.
    for (std::int64_t left = *size; left > 0; left -= kChunkSize) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunkSize));
        s.connection.receiveExact(chunk.data(), n);
        if (file.write(chunk.data(), static_cast<qint64>(n)) != static_cast<qint64>(n))
            throw SyncIOError(SyncIOError::Reason::Failed, "cannot write a received file");
    }
    // The closing "OK" follows the commit, so the device hears it only when the file is in place.
    // An exception before this point discards the temporary file.
    if (!file.commit())
        throw SyncIOError(SyncIOError::Reason::Failed, "cannot write a received file");
    s.connection.send("OK");
}

void KVLBlackBerryServer::doSynchronization(Sync& s) {
    // Set for Windows Phone as well; both kinds share this flow.
    mDelegate->setMIsBlackBerrySync(true);
    const int mode = mDelegate->syncMode();
    if (mode == 0 || mode == 2)
        performDesktopOveridesiPhone(s);
    else if (mode == 1)
        performiPhoneOveridesDesktop(s);
}

// The code text, and on a failure the delegate's restore. False when the sync ends here.
bool KVLBlackBerryServer::finishMerge(Sync& s, int result) {
    const QByteArray code = stringForErrorCode(result);
    // 0 and 10 let the sync go on. Result 8 sends "00000007" and ends it; result 1 has no text and
    // ends it silently.
    if (result != 0 && result != 10) {
        // Marked before the delegate is told, so serve does not report the same failure again.
        s.finished = true;
        mDelegate->SyncFailed();
        // A code without a text leaves the device nothing to wait for: the connection closes.
        if (!code.isEmpty()) {
            // The failure has been reported by now, so a device that is already gone changes
            // nothing.
            try {
                s.connection.send(QByteArrayView(code));
            } catch (const SyncIOError&) {
            }
        }
        return false;
    }
    // Not caught here: if this fails, serve finds merged set and finished unset and has the
    // delegate restore.
    s.connection.send(QByteArrayView(code));
    return true;
}

// merged is set before doSync is called, so a merge that throws halfway is restored too. The
// device expects the rewritten database first and the attachments after it.
void KVLBlackBerryServer::performDesktopOveridesiPhone(Sync& s) {
    // Modes 0 and 2: the rewritten exchange file goes back.
    s.merged = true;
    if (!finishMerge(s, mDelegate->doSync()))
        return;
    sendFile(s, KVLBBDataBase::databasePath(mDelegate->getPathToStoreiPhoneDocs()));
    sendReceiveAttachments(s);
    finish(s);
}

// Every file came: the desktop's side goes in place, or the sync failed.
void KVLBlackBerryServer::finish(Sync& s) {
    // Set before the outcome is reported, so serve adds no second SyncFailed.
    s.finished = true;
    if (mDelegate->finalizeTheSync())
        mDelegate->SyncHasSuccessfullyCompleted();
    else
        mDelegate->SyncFailed();
}

void KVLBlackBerryServer::performiPhoneOveridesDesktop(Sync& s) {
    // The backup comes before merged is set: until it exists there is nothing to restore from.
    // This direction sends no exchange file back, just the result code and the attachments.
    if (!mDelegate->backupDocument()) {
        s.finished = true;
        mDelegate->SyncFailed();
        return;
    }
    s.merged = true;
    if (!finishMerge(s, mDelegate->doSync()))
        return;
    sendReceiveAttachments(s);
    finish(s);
}

void KVLBlackBerryServer::sendFile(Sync& s, const QString& path) {
    QFile file(path);
    // A file that cannot be opened is announced with size 0 instead of ending the sync.
    const qint64 size = file.open(QIODevice::ReadOnly) ? file.size() : 0;
    s.connection.send(QByteArrayView(countField(size)));
    if (size <= 0) {
        // The device answers an empty file twice as well, to the size and to the end; both must be
        // read or the next step would take a stale answer for its own.
        s.connection.receiveMessage(2);
        s.connection.receiveMessage(2);
        return;
    }
    // The device refuses a file with any answer but "ok": it is skipped.
    if (s.connection.receiveMessage(2).toLower() != "ok")
        return;
    std::vector<char> chunk(kChunkSize);
    // Sends exactly the announced number of bytes: growth of the file is ignored, and a shorter
    // file has to end the sync, because the device would go on waiting for the rest.
    for (qint64 left = size; left > 0;) {
        const qint64 n = file.read(chunk.data(), std::min<qint64>(left, kChunkSize));
        if (n <= 0)
            throw SyncIOError(SyncIOError::Reason::Failed, "a file to send got shorter");
        s.connection.send(QByteArrayView(chunk.data(), n));
        left -= n;
        // Windows Phone acknowledges every chunk.
        if (!s.blackBerry())
            s.connection.receiveMessage(2);
    }
    // The answer to the whole file. On Windows Phone it comes on top of the one for the last
    // chunk, so a file of two chunks brings three answers after the "ok".
    s.connection.receiveMessage(2);
}

void KVLBlackBerryServer::sendReceiveAttachments(Sync& s) {
    QList<quint32> send;
    QList<quint32> receive;
    QString folder;
    {
        // Copied so that the lock is free during the transfers; closeConnection and stopServer
        // need it to abort them.
        std::lock_guard lock(mMutex);
        send = mRequiredAttachmentInDest;
        receive = mRequiredAttachmentInSrc;
        folder = mSourcePath;
    }
    // Checked before the first count is sent. Two empty lists need no folder.
    if ((!send.isEmpty() || !receive.isEmpty()) && folder.isEmpty())
        throw SyncIOError(SyncIOError::Reason::Failed, "no folder for the attachment files");
    // Sent even when it is 0, like the second count below: the device waits for both and answers
    // each.
    s.connection.send(QByteArrayView(countField(send.size())));
    s.connection.receiveMessage(2);
    for (const quint32 id : send) {
        const QString name = attachmentFileName(id);
        s.connection.send(QByteArrayView(nameField(name)));
        s.connection.receiveMessage(2);
        // A missing attachment goes out as an empty file, so the number of files still matches the
        // count sent.
        sendFile(s, QDir(folder).filePath(name));
    }
    s.connection.send(QByteArrayView(countField(receive.size())));
    s.connection.receiveMessage(2);
    // Here the desktop asks: it sends the name, reads the answer, sends "OK" and then takes the
    // file. The name is built from the ID on this side, also for the path it is written to.
    for (const quint32 id : receive) {
        const QString name = attachmentFileName(id);
        s.connection.send(QByteArrayView(nameField(name)));
        s.connection.receiveMessage(2);
        s.connection.send("OK");
        receiveFileToPath(s, QDir(folder).filePath(name), mSettings.common.maxAttachmentBytes);
    }
}

} // namespace kv

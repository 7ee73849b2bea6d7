// The phone sync server: listeners, discovery and the protocol of a sync.
#include "sync/KCServer.h"

#include "core/MacRoman.h"
#include "platform/ServicePublisher.h"
#include "sync/SyncLock.h"
#include "sync/SyncServerDelegate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace kv {

namespace {

// The sync ended on a step that already told the delegate.
struct SyncEnded {};

// Turns each byte into one character through MacRomanToUnicode. The cast to an unsigned byte keeps
// values above 127 from turning negative. performHintSync uses it for the hint a phone sends.
QString macRomanText(const QByteArray& bytes) {
    QString text;
    for (const char c : bytes) {
        const char32_t u = MacRomanToUnicode(static_cast<std::uint8_t>(c));
        text += QString::fromUcs4(&u, 1);
    }
    return text;
}

// Digits followed by a lower-case .png pass: "12.png" does, "a12.png" and "12.PNG" do not.
bool isIconName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+\\.png$"));
    return pattern.match(name).hasMatch();
}

void report(const char* what, const QString& detail) {
    std::fprintf(stderr, "kevrolin: %s %s\n", what, qPrintable(detail));
}

} // namespace

// One per device kind, on the heap, because its accepting thread and its sync thread both hold a
// reference to it. It may be destroyed only after `thread` is joined, and that thread joins `sync`
// before it returns.
struct KCServer::Listener {
    SyncDeviceKind kind;
    SyncListeningSocket fixed;
    SyncListeningSocket dynamic;
    SyncStopSignal stop;
    std::thread thread;
    std::thread sync; // the running or last sync of this kind
};

// The state of one run. It lives on the stack of serve() and is handed by reference through the
// steps, so nothing in it carries over to the next sync.
struct KCServer::Sync {
    SyncConnection& connection;
    SyncDeviceKind kind;
    bool cancelled = false;
    int files = 0;
    // Until the merge has checked the sync password, what the device sends is capped.
    bool passwordChecked = false;
    // Adds up the sizes the device announces, not the bytes that have arrived, so a transfer can
    // be refused before it starts.
    std::int64_t bytesBeforePassword = 0;
    bool iPhone() const { return kind == SyncDeviceKind::IPhone; }
};

// ---- Fixed texts ----

QByteArray KCServer::txtRecord() {
    // A TXT record is a row of strings, each led by a length byte. The text has 13 characters, so
    // the result is the byte 13 followed by the text, 14 bytes in all.
    QByteArray txt("Kevrolinv6db9");
    txt.prepend(static_cast<char>(txt.size()));
    return txt;
}

// The reply has a fixed length of 100 bytes, padded with zeros: the host name "desk" gives
// "desk$#" and 94 zeros. The name is cut at its first zero byte or at 98 bytes.
QByteArray KCServer::discoveryReply(const QByteArray& hostName) {
    QByteArray reply(100, '\0');
    // Room for "$#" stays even for the longest host name.
    const QByteArray name = hostName.left(static_cast<qsizetype>(qstrnlen(hostName.constData(), 98)));
    std::memcpy(reply.data(), name.constData(), static_cast<std::size_t>(name.size()));
    std::memcpy(reply.data() + name.size(), "$#", 2);
    return reply;
}

// Reads the number after the first bar: "AndroidSyncRequest|5000" gives 5000. Without a bar or a
// usable number the answer is 0. The limit of 65535 lets discoveryThread narrow the result to 16
// bits without loss.
int KCServer::getRemotePort(const QByteArray& text) {
    const qsizetype bar = text.indexOf('|');
    if (bar < 0)
        return 0;
    const std::optional<std::int64_t> port = parseSyncSize(QByteArrayView(text).sliced(bar + 1), 65535);
    return port && *port > 0 ? static_cast<int>(*port) : 0;
}

// Made on the first call and not deleted, so the destructor, with its joining of threads, does not
// run for this server at process exit.
KCServer& KCServer::sharedServer() {
    static KCServer* server = new KCServer(SyncListenerSettings{}, makeAvahiServicePublisher());
    return *server;
}

KCServer::KCServer(SyncListenerSettings settings, std::unique_ptr<ServicePublisher> publisher)
    : mSettings(std::move(settings)), mPublisher(std::move(publisher)) {}

// The threads use `this`, and destroying a std::thread that is still joinable ends the process, so
// they have to be joined before the members go.
KCServer::~KCServer() {
    stopServer();
}

// ---- Listeners ----

void KCServer::setBindAddress(const QString& address) {
    std::lock_guard lock(mMutex);
    if (!mRunning)
        mSettings.bindAddress = address;
}

// Ignored while the server runs, because runSync reads mSettings on the sync's thread without
// holding mMutex.
void KCServer::setSyncLimits(std::chrono::milliseconds deadline, std::int64_t minBytesPerSecond,
                             std::int64_t maxBytesBeforePassword) {
    std::lock_guard lock(mMutex);
    if (mRunning)
        return;
    mSettings.syncDeadline = deadline;
    mSettings.minTransferBytesPerSecond = minBytesPerSecond;
    mSettings.maxBytesBeforePassword = maxBytesBeforePassword;
}

// Opens the sockets of both kinds and starts a thread for each kind that has at least one. A port
// that cannot be opened is logged and the others go on; the answer is true when at least one
// socket, discovery included, is open, or when the server was already running.
bool KCServer::startListener() {
    std::lock_guard lock(mMutex);
    if (mRunning)
        return true;
    const auto open = [this](SyncDeviceKind kind, std::uint16_t port, bool dynamic, const char* method) {
        auto listener = std::make_unique<Listener>();
        listener->kind = kind;
        QString error;
        listener->fixed = SyncListeningSocket::openTcp(mSettings.bindAddress, port, &error);
        if (!listener->fixed.isOpen())
            std::fprintf(stderr, "%s %s\n", method, qPrintable(error));
        if (dynamic) {
            // Port 0 lets the system choose a free port.
            listener->dynamic = SyncListeningSocket::openTcp(mSettings.bindAddress, 0, &error);
            if (!listener->dynamic.isOpen())
                std::fprintf(stderr, "%s %s\n", method, qPrintable(error));
        }
        return listener;
    };
    mIPhone = open(SyncDeviceKind::IPhone, mSettings.iPhonePort, mSettings.iPhoneDynamicListener,
                   "createServerSocket method:");
    mAndroid = open(SyncDeviceKind::Android, mSettings.androidPort, mSettings.androidDynamicListener,
                    "createAndroidServerSocket method:");
    // Read back from the sockets, since the number of a port chosen by the system is known only
    // once it is open.
    mIPhoneStaticPort = mIPhone->fixed.port();
    mIPhoneDynamicPort = mIPhone->dynamic.port();
    mAndroidStaticPort = mAndroid->fixed.port();
    bool any = false;
    for (Listener* l : {mIPhone.get(), mAndroid.get()}) {
        if (!l->fixed.isOpen() && !l->dynamic.isOpen())
            continue;
        any = true;
        // The thread gets the plain pointer. It stays valid when stopServer moves the unique_ptr,
        // as the Listener itself does not move.
        l->thread = std::thread([this, l] { listenerThread(*l); });
    }
    // Has to be set before the lock is released. A device accepted meanwhile waits for mMutex in
    // runSync, and if it then found false its connection would be aborted.
    mRunning = true;
    if (mIPhone->dynamic.isOpen() && mPublisher)
        mPublisher->publish(QString::fromLatin1(kServiceType), mIPhoneDynamicPort, txtRecord());
    if (!mUdp.isOpen()) {
        // The lock is held: the discovery start is inlined.
        QString error;
        mUdp = SyncListeningSocket::openUdp(mSettings.bindAddress, mSettings.androidDiscoveryPort, &error);
        if (mUdp.isOpen()) {
            any = true;
            mDiscoveryPort = mUdp.port();
            mUdpStop = std::make_unique<SyncStopSignal>();
            mUdpThread = std::thread([this] { discoveryThread(); });
        } else {
            report("Android discovery:", error);
        }
    }
    return any;
}

// Works in two stages: under the lock it marks the server stopped, aborts the running connection
// and takes the listeners out; without the lock it joins the threads. A second call finds mRunning
// false and returns at once.
void KCServer::stopServer() {
    std::vector<std::unique_ptr<Listener>> listeners;
    {
        std::lock_guard lock(mMutex);
        if (!mRunning)
            return;
        mRunning = false;
        // A running sync fails at its next step; the delegate restores what it changed.
        if (mConnection)
            mConnection->abort();
        listeners.push_back(std::move(mIPhone));
        listeners.push_back(std::move(mAndroid));
    }
    // The lock must be free here: a sync takes mMutex at the end of runSync, so joining with it
    // held would wait for ever. Each listener thread joins its own sync first, so after these
    // joins nothing uses the Listener objects.
    for (auto& l : listeners) {
        l->stop.raise();
        if (l->thread.joinable())
            l->thread.join();
    }
    stopAndroidListener();
    if (mPublisher)
        mPublisher->withdraw();
    mIPhoneStaticPort = mIPhoneDynamicPort = mAndroidStaticPort = 0;
}

// Announces the service again, for instance after stopiPhoneNetService. It needs the dynamic port,
// as that is the one announced.
void KCServer::startiPhoneNetService() {
    std::lock_guard lock(mMutex);
    if (mRunning && mPublisher && mIPhoneDynamicPort != 0)
        mPublisher->publish(QString::fromLatin1(kServiceType), mIPhoneDynamicPort, txtRecord());
}

// Takes back the announcement only; the listening sockets stay open and go on accepting.
void KCServer::stopiPhoneNetService() {
    if (mPublisher)
        mPublisher->withdraw();
}

void KCServer::startAndroidDiscovery() {
    std::lock_guard lock(mMutex);
    if (!mRunning || mUdp.isOpen())
        return;
    // Assigning to a std::thread that is still joinable ends the process, so an earlier discovery
    // thread is joined before the new one takes its place.
    if (mUdpThread.joinable())
        mUdpThread.join();
    QString error;
    mUdp = SyncListeningSocket::openUdp(mSettings.bindAddress, mSettings.androidDiscoveryPort, &error);
    if (!mUdp.isOpen()) {
        report("Android discovery:", error);
        return;
    }
    mDiscoveryPort = mUdp.port();
    mUdpStop = std::make_unique<SyncStopSignal>();
    mUdpThread = std::thread([this] { discoveryThread(); });
}

// Signals the discovery thread and moves it out under the lock, then joins it without the lock,
// because that thread takes mMutex itself when it starts.
void KCServer::stopAndroidListener() {
    std::thread thread;
    {
        std::lock_guard lock(mMutex);
        if (mUdpStop)
            mUdpStop->raise();
        thread = std::move(mUdpThread);
    }
    if (thread.joinable())
        thread.join();
    // The socket and the stop signal go only after the join: the discovery thread keeps using the
    // descriptor and the signal's pointer without a lock.
    std::lock_guard lock(mMutex);
    mUdp.close();
    mUdpStop.reset();
    mDiscoveryPort = 0;
}

bool KCServer::androidDiscoveryRunning() const {
    std::lock_guard lock(mMutex);
    return mUdp.isOpen();
}

// Asks the process-wide lock rather than this server's own state.
bool KCServer::isAndroidSync() const {
    return SyncLock::shared().syncingWithDevice() == SyncDeviceKind::Android;
}

// The address of the last iPhone connection. It is kept after that sync ends, and an Android sync
// does not change it.
QString KCServer::ipAddress() const {
    std::lock_guard lock(mMutex);
    return mIPString;
}

void KCServer::closeConnection() {
    // mConnection points to an object on the stack of runSync, which clears the pointer under this
    // same lock before the object goes. Holding the lock therefore keeps the connection alive
    // during abort().
    std::lock_guard lock(mMutex);
    if (mConnection)
        mConnection->abort();
}

void KCServer::discoveryThread() {
    int fd;
    SyncStopSignal* stop;
    {
        std::lock_guard lock(mMutex);
        fd = mUdp.fd();
        stop = mUdpStop.get();
    }
    // Zeroed and filled to at most one byte less than its size, so the name ends with a zero even
    // when it was cut.
    char host[100] = {};
    ::gethostname(host, sizeof host - 1);
    // Built once, so a changed host name shows only after discovery has been started again.
    const QByteArray reply = discoveryReply(QByteArray(host));
    for (;;) {
        const int fds[] = {fd};
        // With a single descriptor, 0 is the one index that means a datagram is there; other
        // answers end the thread.
        if (waitForReadable(fds, *stop) != 0)
            return;
        // One byte more than recvfrom may fill, so the text below ends with a zero whatever was
        // sent.
        char buffer[101] = {};
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer, 100, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got <= 0)
            continue;
        const QByteArray text(buffer); // up to the first zero
        if (!text.contains("AndroidSyncRequest"))
            continue;
        // The reply goes to the sender's address but to the port named in the text, not to the
        // port the datagram came from.
        from.sin_port = htons(static_cast<std::uint16_t>(getRemotePort(text)));
        ::sendto(fd, reply.constData(), static_cast<std::size_t>(reply.size()), 0,
                 reinterpret_cast<sockaddr*>(&from), sizeof from); // a failed reply is not retried
    }
}

void KCServer::listenerThread(Listener& listener) {
    // A sync runs on a thread of its own, so this one keeps accepting: a
    // device that comes meanwhile, of this kind or another, is turned away at
    // once instead of waiting in the backlog for the running sync to end.
    for (;;) {
        // Closed sockets are left out, so the two lists are filled side by side: the index
        // waitForReadable gives for `fds` picks the same entry of `sockets`.
        std::vector<int> fds;
        std::vector<SyncListeningSocket*> sockets;
        for (SyncListeningSocket* s : {&listener.fixed, &listener.dynamic})
            if (s->isOpen()) {
                fds.push_back(s->fd());
                sockets.push_back(s);
            }
        const int ready = waitForReadable(fds, listener.stop);
        if (ready < 0)
            break;
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        // SOCK_CLOEXEC keeps child programs from inheriting the connection.
        const int fd = ::accept4(sockets[static_cast<std::size_t>(ready)]->fd(), reinterpret_cast<sockaddr*>(&addr),
                                 &len, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        // One sync in the whole process.
        SyncLock::Guard guard(SyncLock::shared(), listener.kind);
        // A device turned away gets no word of the protocol, just a closed connection.
        if (!guard) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            continue;
        }
        // The lock was free, so the last sync of this kind has let it go and only returns.
        if (listener.sync.joinable())
            listener.sync.join();
        listener.sync = std::thread(
            [this, &listener, fd, peer = QString::fromLatin1(text), guard = std::move(guard)]() mutable {
                runSync(listener, fd, peer);
                // Released only after runSync has cleared mConnection. Were it released earlier,
                // the next sync could set mConnection and this one would then wipe it.
                guard.reset();
            });
    }
    if (listener.sync.joinable())
        listener.sync.join();
}

void KCServer::runSync(Listener& listener, int fd, const QString& peer) {
    SyncConnection connection(fd, listener.kind, peer, mSettings.receiveTimeout);
    connection.setSyncLimits(mSettings);
    {
        // Makes the connection known to stopServer and closeConnection, which abort it from other
        // threads.
        std::lock_guard lock(mMutex);
        mConnection = &connection;
        if (listener.kind == SyncDeviceKind::IPhone)
            mIPString = connection.peerAddress();
        // A stop that came before the connection was known ends it too.
        if (!mRunning)
            connection.abort();
    }
    // Runs without the lock, as a sync can take long and an abort from another thread needs
    // mMutex.
    serve(connection);
    std::lock_guard lock(mMutex);
    mConnection = nullptr;
}

// Runs the whole conversation: versions, the device's database, then the flow for the chosen mode.
// The steps report a broken exchange by throwing and a cancelled one by answering false, and both
// end here.
void KCServer::serve(SyncConnection& connection) {
    if (!mDelegate)
        return;
    Sync s{connection, connection.kind()};
    mDelegate->watchConnection([&connection] { return connection.hasEnded(); });
    mDelegate->connectionReceived(connection.kind());
    try {
        if (s.iPhone())
            sendDesktopAppVersion(s);
        sendApplicationVersion(s);
        if (requestDatabase(s))
            doSynchronization(s);
    } catch (const SyncEnded&) {
        // The step that threw has already called SyncFailed, so nothing is logged.
        connection.close();
    } catch (const SyncIOError& e) {
        report("sync:", QString::fromStdString(e.what()));
        connection.close();
        mDelegate->connectionClosed();
    } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the process, so other standard
        // exceptions become an ended sync too.
        report("sync:", QString::fromStdString(e.what()));
        connection.close();
        mDelegate->connectionClosed();
    }
    // Whatever way the sync ended (a mode answer other than "OK", a flow that
    // stopped without a report), the delegate ends it: the panel goes and the
    // listeners come back. After a reported end this does nothing.
    mDelegate->connectionClosed();
    // The function set above refers to the connection, which runSync destroys soon after this
    // returns.
    mDelegate->watchConnection({});
}

// ---- The sync's steps ----

void KCServer::sendDesktopAppVersion(Sync& s) {
    s.connection.send("ReceiveDesktopVersion");
    // Read to keep both sides in step; the text of the answer is not looked at.
    s.connection.receiveMessage(2);
}

void KCServer::sendApplicationVersion(Sync& s) {
    s.connection.send(kDesktopVersion);
    // 21 is the length of "DesktopVersionIsOlder", the one answer that stops the sync. Others let
    // it go on.
    const QByteArray answer = s.connection.receiveWord(21);
    if (answer == "DesktopVersionIsOlder") {
        // The phone will not sync with this desktop: the sync ends here.
        throw SyncIOError(SyncIOError::Reason::Refused, "the handheld application needs a newer desktop");
    }
}

// Answers true once the device's files are in the sync folder and false when the device cancelled;
// serve then skips doSynchronization.
bool KCServer::requestDatabase(Sync& s) {
    s.connection.send("SendiPhoneDatabase");
    s.connection.receiveMessage(2);
    s.connection.send("OK");
    const QString folder = mDelegate->getPathToStoreiPhoneDocs();
    if (!mDelegate->cleanUpiPhonesDBDirectory() || folder.isEmpty())
        throw SyncIOError(SyncIOError::Reason::Failed, "the sync folder cannot be prepared");
    return receiveiPhoneFilesToPath(s, folder, FileKind::Database);
}

// Tells the device the mode and runs its flow: with 0 the desktop's data wins, with 1 the phone's,
// and with 2 both are merged.
void KCServer::doSynchronization(Sync& s) {
    const int mode = mDelegate->syncMode();
    s.connection.send(mode == 1   ? "SyncModeIphoneOverides"
                      : mode == 2 ? "SyncModeSynchronization"
                                  : "SyncModeDesktopOverides");
    const QByteArray answer = s.connection.receiveWord(2);
    s.cancelled = false;
    // Needs both the device's consent and a known mode. Otherwise no flow runs and the device just
    // gets the closing command.
    if (answer == "OK" && mode >= 0 && mode <= 2) {
        mDelegate->setMIsBlackBerrySync(false);
        if (mode == 0)
            performDesktopOveridesiPhone(s);
        else if (mode == 1)
            performiPhoneOveridesDesktop(s);
        else
            performSynchronization(s);
    }
    // A device that cancelled gets nothing more.
    if (s.cancelled) {
        s.connection.close();
        return;
    }
    senCloseCommand(s);
}

// Each send waits for an answer before the next. The delegate is told last, so if the connection
// breaks on the way it hears of the end from serve instead.
void KCServer::sendFailureReport(Sync& s, int result) {
    s.connection.send("SyncFailed");
    s.connection.receiveMessage(2);
    s.connection.send(QByteArrayView(mDelegate->errorString(result)));
    s.connection.receiveMessage(2);
    mDelegate->SyncFailed();
}

void KCServer::performiPhoneOveridesDesktop(Sync& s) {
    // The backup comes before the device's data is taken over, and without it the sync does not go
    // on.
    if (!mDelegate->backupDocument()) {
        s.connection.send("SyncFailed");
        mDelegate->SyncFailed();
        s.connection.receiveMessage(2);
        return;
    }
    if (s.iPhone()) {
        s.connection.send("OK");
        if (!receiveiPhoneFilesToPath(s, mDelegate->getPathToStoreiPhoneAttachments(), FileKind::Attachment))
            return;
    }
    const int result = mDelegate->doSync();
    // From here on receiveFileToPath stops adding to bytesBeforePassword. Icons, which come after
    // the merge, are held to the limits on file size and file count.
    s.passwordChecked = true;
    if (result != 0)
        return sendFailureReport(s, result);
    // Done before the device confirms, unlike in the other two flows, which wait for its answer.
    mDelegate->finalizeTheSync();
    s.connection.send("SyncFinalize");
    const QByteArray answer = s.connection.receiveWord(200);
    if (answer == "SyncSuccess") {
        // False means the device cancelled, which the delegate has already been told, so neither
        // success nor failure is reported.
        if (!performIconSync(s, 1))
            return;
        if (s.iPhone() && mDelegate->isVirginSync())
            performHintSync(s);
        mDelegate->SyncHasSuccessfullyCompleted();
    } else {
        // The phone did not store the result: the desktop's side goes back too.
        mDelegate->SyncFailed();
    }
}

void KCServer::performDesktopOveridesiPhone(Sync& s) {
    if (s.cancelled)
        return;
    const int result = mDelegate->doSync();
    s.passwordChecked = true;
    if (result != 0)
        return sendFailureReport(s, result);
    s.connection.send("SyncFinalize");
    // An Android device has one more exchange here before it asks for the files.
    if (!s.iPhone()) {
        s.connection.receiveMessage(200);
        s.connection.send("OK");
    }
    if (!sendFilesToiPhone(s))
        return;
    s.connection.send("OK");
    const QByteArray answer = s.connection.receiveWord(200);
    if (answer == "SyncSuccess") {
        // Only now has the device confirmed that it stored the files, so a failure before this
        // point leaves the desktop's result unfinalized.
        mDelegate->finalizeTheSync();
        if (!performIconSync(s, 0))
            return;
        mDelegate->SyncHasSuccessfullyCompleted();
    } else {
        mDelegate->SyncFailed();
    }
}

void KCServer::performSynchronization(Sync& s) {
    if (s.cancelled)
        return;
    if (s.iPhone() && !receiveNewAndModifiedAttachments(s))
        return;
    const int result = mDelegate->doSync();
    s.passwordChecked = true;
    if (result != 0) {
        s.connection.send("SyncFailed");
        s.connection.receiveMessage(2);
        s.connection.send(QByteArrayView(mDelegate->errorString(result)));
        s.connection.receiveMessage(2);
        mDelegate->SyncFailed();
        return;
    }
    s.connection.send("SyncFinalize");
    s.connection.receiveMessage(2);
    s.connection.send("OK");
    if (!sendFilesToiPhone(s))
        return;
    s.connection.send("OK");
    const QByteArray answer = s.connection.receiveWord(12);
    // In this flow the confirming word is "SyncFinalize", not "SyncSuccess" as in the other two.
    if (answer == "SyncFinalize") {
        if (s.cancelled)
            return;
        mDelegate->finalizeTheSync();
        if (!performIconSync(s, 2))
            return;
        mDelegate->SyncHasSuccessfullyCompleted();
    } else {
        mDelegate->SyncFailed();
    }
}

bool KCServer::receiveNewAndModifiedAttachments(Sync& s) {
    s.connection.send("SendNewAndModifiedAttachments");
    if (!receiveiPhoneFilesToPath(s, mDelegate->getPathToStoreiPhoneAttachments(), FileKind::Attachment))
        return false;
    // The device sends one more message after its "EndOfFiles"; left unread, it would be taken for
    // the answer to the next step.
    s.connection.receiveMessage(2);
    return true;
}

// Takes files until "EndOfFiles", which gives true. On "SyncHasToStop" it marks the run cancelled,
// tells the delegate and gives false, so callers only have to return. Other words are answered
// with "OK" and passed over.
bool KCServer::receiveiPhoneFilesToPath(Sync& s, const QString& folder, FileKind kind) {
    for (;;) {
        const QByteArray message = s.connection.receiveWord(200);
        if (message == "SyncHasToStop") {
            s.cancelled = true;
            mDelegate->SyncHasCancelled();
            return false;
        }
        s.connection.send("OK");
        if (message == "FileSend")
            receiveFileToPath(s, folder, kind);
        else if (message == "EndOfFiles")
            return true;
    }
}

void KCServer::receiveFileToPath(Sync& s, const QString& folder, FileKind kind) {
    // Counts over the whole run, databases, attachments and icons together. With a limit of 3 the
    // third file passes and the fourth throws.
    if (++s.files > mSettings.maxFilesPerSync)
        throw SyncIOError(SyncIOError::Reason::TooLarge, "too many files");
    const QString sent = QString::fromLatin1(s.connection.receiveMessage(1024));
    const QString name = safeReceivedFileName(sent);
    if (name.isEmpty())
        throw SyncIOError(SyncIOError::Reason::Refused, "a file name that names no file");
    s.connection.send("OK");
    // Icons fall under the attachment limit.
    const std::int64_t cap = kind == FileKind::Database ? mSettings.maxDatabaseBytes : mSettings.maxAttachmentBytes;
    const std::optional<std::int64_t> size = parseSyncSize(QByteArrayView(s.connection.receiveMessage(32)), cap);
    if (!size)
        throw SyncIOError(SyncIOError::Reason::TooLarge, "a file above the size limit");
    if (!s.passwordChecked) {
        // With a limit of 100, announced sizes of 60 and 50 make 110, and the second file is
        // refused before its data is read.
        s.bytesBeforePassword += std::max<std::int64_t>(*size, 0);
        if (s.bytesBeforePassword > mSettings.maxBytesBeforePassword)
            throw SyncIOError(SyncIOError::Reason::TooLarge, "more data than is taken before the sync password");
    }
    s.connection.send("OK");

    // Written under a temporary name, in place only when every byte came.
    const bool keep = kind != FileKind::Icon || isIconName(name);
    QSaveFile file(QDir(folder).filePath(name));
    if (keep && !file.open(QIODevice::WriteOnly))
        throw SyncIOError(SyncIOError::Reason::Failed, "cannot write " + QFile::encodeName(file.fileName()).toStdString());
    std::vector<char> chunk(kChunkSize);
    QByteArray head;
    // `left` may fall below zero on the last round, which ends the loop. Were kChunkSize 1000, a
    // size of 2500 would be read as 1000, 1000 and 500.
    for (std::int64_t left = *size; left > 0; left -= kChunkSize) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunkSize));
        s.connection.receiveExact(chunk.data(), n);
        if (head.size() < 8)
            head.append(chunk.data(), static_cast<qsizetype>(std::min<std::size_t>(n, 8)));
        if (keep && file.write(chunk.data(), static_cast<qint64>(n)) != static_cast<qint64>(n))
            throw SyncIOError(SyncIOError::Reason::Failed, "cannot write a received file");
        // An iPhone waits for an "OK" after each chunk, an Android device for a single one after
        // the whole file.
        if (s.iPhone())
            s.connection.send("OK");
    }
    if (!s.iPhone())
        s.connection.send("OK");
    if (!keep)
        return;
    if (kind == FileKind::Icon && !head.startsWith("\x89PNG\r\n\x1a\n")) {
        // Drops the temporary file, so an icon already stored under this name stays as it was.
        file.cancelWriting();
        return; // not a PNG picture: dropped
    }
    if (!file.commit())
        throw SyncIOError(SyncIOError::Reason::Failed, "cannot write a received file");
}

// False only when the device cancelled. A device that does not ask for the files gets none, and
// the sync goes on.
bool KCServer::sendFilesToiPhone(Sync& s) {
    const QStringList paths = mDelegate->getFileNamesToSend();
    if (s.connection.receiveWord(200) != "SendDesktopDatabase")
        return true;
    s.connection.send("OK");
    s.connection.receiveMessage(2);
    // The first path goes as a list of its own with its own "EndOfFiles". The remaining paths
    // follow as a second list, for an iPhone only.
    if (!sendFiles(s, paths.mid(0, 1)))
        return false;
    if (s.iPhone())
        return sendFiles(s, paths.mid(1));
    return true;
}

bool KCServer::sendFiles(Sync& s, const QStringList& paths) {
    std::vector<char> chunk(kChunkSize);
    for (const QString& path : paths) {
        QFile file(path);
        // Checked before "FileSend", so the device does not wait for a file that is not there.
        if (!QFileInfo(path).isFile())
            continue;
        s.connection.send("FileSend");
        if (s.connection.receiveWord(200) == "SyncHasToStop") {
            s.cancelled = true;
            mDelegate->SyncHasCancelled();
            return false;
        }
        if (!file.open(QIODevice::ReadOnly))
            throw SyncIOError(SyncIOError::Reason::Failed, "cannot read " + QFile::encodeName(path).toStdString());
        s.connection.send(QByteArrayView(QFileInfo(path).fileName().toUtf8()));
        s.connection.receiveMessage(2);
        // The announced size rules the loop below: bytes added to the file later are not sent, and
        // a file that got shorter ends the sync, as the device would wait for the missing bytes.
        const qint64 size = file.size();
        s.connection.send(QByteArrayView(QByteArray::number(size)));
        s.connection.receiveMessage(2);
        for (qint64 left = size; left > 0;) {
            const qint64 n = file.read(chunk.data(), std::min<qint64>(left, kChunkSize));
            if (n <= 0)
                throw SyncIOError(SyncIOError::Reason::Failed, "a file to send got shorter");
            s.connection.send(QByteArrayView(chunk.data(), n));
            left -= n;
            if (s.iPhone())
                s.connection.receiveMessage(32);
        }
        if (!s.iPhone())
            s.connection.receiveMessage(2);
    }
    // Sent for an empty list too, since the device reads until this word.
    s.connection.send("EndOfFiles");
    if (s.connection.receiveWord(200) == "SyncHasToStop") {
        s.cancelled = true;
        mDelegate->SyncHasCancelled();
        return false;
    }
    return true;
}

// Mode 0 only sends icons and mode 1 only takes them; mode 2 takes an iPhone's icons first and
// then sends. False means the device cancelled.
bool KCServer::performIconSync(Sync& s, int mode) {
    if (s.cancelled)
        return false;
    if (mode == 1)
        mDelegate->removeDesktopCustomIcons();
    if (s.iPhone() && mode != 0) {
        s.connection.send("SendiPhoneCustomIcons");
        if (!receiveiPhoneFilesToPath(s, mDelegate->pathToiPhoneIcons(), FileKind::Icon))
            return false;
    }
    if (mode == 1)
        return true;
    if (s.connection.receiveWord(200) != "SendDesktopCustomIcons") {
        s.connection.close();
        mDelegate->SyncFailed();
        // Leaves all the calling steps at once, so the flow cannot go on to report success after
        // the failure just told.
        throw SyncEnded{};
    }
    return sendFiles(s, mode == 0 ? mDelegate->customIconsToiPhone() : mDelegate->customIconsForSync());
}

void KCServer::performHintSync(Sync& s) {
    s.connection.send("StartPasswordHintSync");
    s.connection.receiveMessage(2);
    s.connection.send("SendPasswordHint");
    mDelegate->setHint(macRomanText(s.connection.receiveMessage(200)));
}

// Waits for the device's answer before closing, so the connection is not cut while the command is
// still on its way.
void KCServer::senCloseCommand(Sync& s) {
    s.connection.send("EndConnection");
    s.connection.receiveMessage(2);
    s.connection.close();
}

} // namespace kv

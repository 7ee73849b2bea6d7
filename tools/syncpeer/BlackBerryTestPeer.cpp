/*
 * Plays the handheld's end of a sync conversation so that a desktop can be exercised without a
 * phone. A script fixes the answers and the early exits, and a result collects what the desktop
 * sent. Over one TCP connection the exchange runs strictly in order: greeting, database out,
 * result code, perhaps a database back, attachments both ways, close. Deviations and connection
 * failures unwind by exception and end up as error text in the result. Separate helpers build a
 * database document carrying user details and send the UDP discovery requests.
 */
#include "BlackBerryTestPeer.h"

#include "handheld/KVLDataBase.h"
#include "sync/KVLBlackBerryXMLParser.h"
#include "sync/SyncSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv {

namespace {

// Thrown from any depth of the exchange to end it, both when the desktop breaks the protocol and
// when the script asks for an early end. The text becomes the result's error.
struct Stop {
    QString why;
};

class Device {
public:
    // Script and result are held by reference, so both must outlive the device. Filling the
    // caller's result directly keeps whatever was gathered before an exception.
    Device(int fd, const BlackBerryPeerScript& script, BlackBerryPeerResult& result)
        : mConn(fd, script.kind, QString(), script.timeout), mScript(script), mResult(result) {}

    void run() {
        expectExact("Kevrolinv6.2db9");
        send(mScript.versionAnswer);
        expectExact("sendDatabase");
        sendDatabase();
        // A code text, or the desktop closes for a result without one.
        const std::optional<QByteArray> code = tryReadExact(8);
        // A close in place of the code counts as a complete run, and the code stays empty.
        if (!code) {
            mResult.completed = true;
            return;
        }
        mResult.code = *code;
        // Only these two codes lead on to the file phases. After any other, the desktop has to
        // close without sending more.
        if (*code != "00000000" && *code != "00000004") {
            expectClosed();
            return;
        }
        if (mScript.mode != 1)
            mResult.returnedDatabase = receiveFile();
        attachments();
        expectClosed();
    }

private:
    void send(const QByteArray& bytes) { mConn.send(QByteArrayView(bytes)); }

    // With a leave flag in the script, waiting happens in short polls first, because the blocking
    // receive could not notice the flag.
    QByteArray readExact(std::size_t size) {
        if (mScript.leave)
            waitOrLeave();
        QByteArray bytes(static_cast<qsizetype>(size), '\0');
        mConn.receiveExact(bytes.data(), size);
        return bytes;
    }

    // Until the desktop sends something or the timeout passes (the read then
    // says so); the device walks away once told to.
    void waitOrLeave() {
        const auto end = std::chrono::steady_clock::now() + mScript.timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (mScript.leave->load())
                throw Stop{QStringLiteral("left while waiting for the desktop")};
            // The 20 ms slice bounds how late the flag is noticed. A hang-up also makes poll
            // return above zero, and the read that follows then reports it.
            pollfd p{mConn.fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return;
        }
    }

    // Turns only a closed connection into an empty optional. Other failures, and a Stop from the
    // wait, still pass through.
    std::optional<QByteArray> tryReadExact(std::size_t size) {
        try {
            return readExact(size);
        } catch (const SyncIOError& e) {
            if (e.reason() == SyncIOError::Reason::Closed)
                return std::nullopt;
            throw;
        }
    }

    // Messages have no delimiter, so the expected length decides how much is read. Anything beyond
    // it stays for the next read.
    void expectExact(const QByteArray& text) {
        const QByteArray got = readExact(static_cast<std::size_t>(text.size()));
        if (got != text)
            throw Stop{"expected " + QString::fromLatin1(text) + ", got " + QString::fromLatin1(got)};
    }

    void expectClosed() {
        if (tryReadExact(1))
            throw Stop{QStringLiteral("the desktop sent more than the protocol has")};
        mResult.completed = true;
    }

    // Going through constData() cuts the field at its first NUL, so "1234" padded to 10 bytes
    // gives 1234. Text that is no number gives 0, which callers take as an empty file or no
    // attachments.
    static qint64 number(const QByteArray& field) { return QByteArray(field.constData()).toLongLong(); }

    // The device's side of a file transfer to the desktop: size, "OK", data, "OK".
    void sendFileData(const QByteArray& data, const std::optional<QByteArray>& sizeText, bool closeMidFile) {
        send(sizeText.value_or(QByteArray::number(data.size())));
        expectExact("OK");
        // The announced size, not the data, decides whether a body follows: a scripted "0" ends
        // the transfer after the first OK even if the database has bytes.
        const qint64 size = sizeText ? sizeText->toLongLong() : data.size();
        if (size <= 0)
            return;
        if (closeMidFile) {
            send(data.left(data.size() / 2));
            throw Stop{QStringLiteral("closed in the middle of the file")};
        }
        send(data);
        expectExact("OK");
    }

    void sendDatabase() { sendFileData(mScript.database, mScript.sizeText, mScript.closeMidFile); }

    // A file the desktop sends: its 10-byte size field, the answer, the data.
    std::optional<QByteArray> receiveFile() {
        const qint64 size = number(readExact(10));
        if (size <= 0) {
            // An empty file still gets both answers, one for the size and one for the end. The
            // empty array returned differs from the nullopt of a refused file.
            send("ok");
            send("ok");
            return QByteArray();
        }
        send(mScript.fileAnswer);
        if (mScript.fileAnswer.toLower() != "ok")
            return std::nullopt;
        QByteArray data;
        // Reads blocks of at most 4096 bytes: 10000 arrives as 4096, 4096 and 1808. WindowsPhone
        // answers each block and then the whole file, making 4 answers here; other kinds give just
        // the final one.
        for (qint64 left = size; left > 0; left -= 4096) {
            data += readExact(static_cast<std::size_t>(std::min<qint64>(left, 4096)));
            if (mScript.kind == SyncDeviceKind::WindowsPhone) {
                send("ok");
                ++mResult.chunkAnswers;
            }
        }
        send("ok");
        ++mResult.chunkAnswers;
        return data;
    }

    void attachments() {
        const qint64 toDevice = number(readExact(10));
        if (mScript.closeAtAttachments)
            throw Stop{QStringLiteral("closed at the attachments")};
        send("ok");
        for (qint64 i = 0; i < toDevice; ++i) {
            const QString name = QString::fromLatin1(readExact(260).constData());
            send("ok");
            // A refused file is left out of the list, while an empty one is recorded.
            if (std::optional<QByteArray> data = receiveFile())
                mResult.receivedAttachments.push_back({name, *data});
        }
        const qint64 fromDevice = number(readExact(10));
        send("ok");
        for (qint64 i = 0; i < fromDevice; ++i) {
            const QString name = QString::fromLatin1(readExact(260).constData());
            // Recorded before the lookup, so names the script doesn't have show up too.
            mResult.requestedNames.append(name);
            send("ok");
            expectExact("OK");
            QByteArray data;
            // An unknown name leaves the data empty and is answered with size 0. If names repeat,
            // the last match wins.
            for (const SyncPeerFile& file : mScript.attachments)
                if (file.name == name)
                    data = file.data;
            sendFileData(data, std::nullopt, false);
        }
    }

    SyncConnection mConn;
    const BlackBerryPeerScript& mScript;
    BlackBerryPeerResult& mResult;
};

// Returns a bound UDP socket that the caller must close, or -1 with boundPort untouched. Port 0
// lets the system choose, which is why the port is read back with getsockname.
int udpSocketOn(const char* address, std::uint16_t port, std::uint16_t* boundPort, bool shared = false) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Address reuse has to be set before bind to have an effect on it.
    if (shared && fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &self.sin_addr);
    socklen_t len = sizeof self;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *boundPort = ntohs(self.sin_port);
    return fd;
}

} // namespace

QByteArray blackBerryExchangeFile(const QVariantMap& snapshot, const QString& userMailID, const QString& password) {
    KVLBlackBerryXMLParser writer;
    writer.setPasswordEnabled(!password.isEmpty());
    writer.setPasswordString(password);
    QByteArray document = writer.documentForSnapshot(snapshot);
    const BlowfishWrapper cipher(password);
    const QString crib =
        password.isEmpty() ? QString()
                           : KVLBlackBerryXMLParser::encryptedStringForString(QString::fromLatin1(kPasswordCrib), cipher);
    // Both values go into one arg() call, so a percent sign in the first is not taken for a place
    // marker. Escaping keeps quotes in the mail ID from ending the attribute.
    QString info = QStringLiteral("<DBInfo PasswordCrib=\"%1\" UserName=\"%2\" UserID=\"%2\" UserMailID=\"%2\"/>")
                       .arg(crib, userMailID.toHtmlEscaped());
    const qsizetype root = document.indexOf("<Kevrolin6.2");
    const qsizetype end = document.indexOf('>', root);
    if (document.at(end - 1) == '/') // an empty root
        return document.left(end - 1) + ">" + info.toUtf8() + "</Kevrolin6.2>" + document.mid(end + 1);
    document.insert(end + 1, info.toUtf8());
    return document;
}

// Never throws for a Stop or a SyncIOError; callers look at the error text and at the completed
// flag.
BlackBerryPeerResult runBlackBerryPeer(const QString& host, std::uint16_t port, const BlackBerryPeerScript& script) {
    BlackBerryPeerResult result;
    const int fd = connectToDesktop(host, port, &result.error);
    if (fd < 0)
        return result;
    Device device(fd, script, result);
    try {
        device.run();
    } catch (const Stop& stop) {
        result.error = stop.why;
    } catch (const SyncIOError& e) {
        result.error = QString::fromStdString(e.what());
    }
    return result;
}

QByteArray blackBerryDiscoveryRequest(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    // A free port for the reply, named in the request.
    std::uint16_t replyPort = 0;
    // Bound only to learn a free port number, then closed before that number is passed on.
    const int probe = udpSocketOn("127.0.0.1", 0, &replyPort);
    if (probe < 0)
        return {};
    ::close(probe);
    return androidDiscoveryRequest(host, port, timeout, replyPort,
                                   "BlackBerrySyncRequest|" + QByteArray::number(replyPort));
}

QByteArray windowsDiscoveryRequest(const QString& group, std::uint16_t port, const QString& interface,
                                   std::chrono::milliseconds timeout) {
    // The replies go to the group at the desktop's port: the device listens there too.
    std::uint16_t ownPort = 0;
    // Shared, because the desktop may hold the same port on this machine.
    const int fd = udpSocketOn(group.toLatin1().constData(), port, &ownPort, true);
    if (fd < 0)
        return {};
    // One structure serves both the join and the outgoing interface, so the request leaves where
    // the replies are awaited.
    ip_mreq membership{};
    ::inet_pton(AF_INET, group.toLatin1().constData(), &membership.imr_multiaddr);
    ::inet_pton(AF_INET, interface.toLatin1().constData(), &membership.imr_interface);
    ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface, sizeof membership.imr_interface);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = membership.imr_multiaddr;
    const QByteArray request = "WindowsPhone7Sync";
    ::sendto(fd, request.constData(), static_cast<std::size_t>(request.size()), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    QByteArray reply;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (reply.isEmpty()) {
        // Recomputed each round so that ignored datagrams don't extend the wait: with a 500 ms
        // timeout and an echo after 100 ms, the next poll gets at most 400.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[512];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // The socket belongs to the group it sends to, so its own request can come back and must
        // not pass for a reply. If nothing else arrives in time, the result is empty.
        if (got > 0 && QByteArray(buffer, got) != request)
            reply = QByteArray(buffer, got);
    }
    ::close(fd);
    return reply;
}

} // namespace kv

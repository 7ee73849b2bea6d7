/*
 * Plays the phone's side of a sync over one TCP connection, answering the desktop's words step by
 * step. runSyncPeer connects, builds a Peer and lets run() walk through the greeting, the database
 * transfer and one of three mode flows, filling the result as it goes. Input passes through a
 * single buffer from which words, whole messages and counted byte runs are cut, so the reads must
 * follow the order in which the desktop sends. A thrown Stop ends a flow early and its text
 * becomes the run's error. Apart from this, a UDP helper sends a discovery request and waits for
 * one reply.
 */
#include "SyncTestPeer.h"

#include <thread>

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

// Thrown from any depth of a flow to abandon it. An empty text is used after a scripted cancel, so
// that run ends with `completed` false and no error text.
struct Stop {
    QString why;
};

// Waits until the desktop has sent something; false after the timeout. Throws
// once `leave` is set: the phone walks away.
bool waitForDesktop(int fd, std::chrono::milliseconds timeout, const std::atomic<bool>* leave) {
    // A fixed end time keeps the total wait bounded: the loop works out the remaining time again
    // after each short poll or interrupted call.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (leave && leave->load())
            throw Stop{QStringLiteral("left while waiting for the desktop")};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // With a `leave` flag the poll is cut into slices of at most 20 ms, so the flag is noticed
        // soon after it is set. Without one, a single poll covers all the time left.
        const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), leave ? 20 : left.count())));
        // A closed connection also makes poll return a positive value; the recv that follows in
        // fill() then tells data from the end of the stream.
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// The words that word() can recognise, spelled byte for byte as they arrive. A word missing here
// would not be split from the bytes behind it, and a partly received one would be returned as it
// stands, so a new protocol word has to be added to this list first.
const QList<QByteArray>& desktopWords() {
    static const QList<QByteArray> words{
        "ReceiveDesktopVersion",   "Kevrolinv6.2db9",         "SendiPhoneDatabase",    "FileSend",
        "EndOfFiles",              "SyncModeDesktopOverides", "SyncModeIphoneOverides", "SyncModeSynchronization",
        "SendNewAndModifiedAttachments", "SyncFailed",        "SyncFinalize",          "SendiPhoneCustomIcons",
        "StartPasswordHintSync",   "SendPasswordHint",        "EndConnection",         "OK"};
    return words;
}

// Holds references to the script and the result, so both must outlive it. The result is filled
// while the flow runs, which keeps what was gathered before a Stop.
class Peer {
public:
    Peer(int fd, const SyncPeerScript& script, SyncPeerResult& result)
        : mConn(fd, script.kind, QString(), script.timeout), mScript(script), mResult(result) {}

    void run() {
        // The iPhone flow has one more exchange at the start, which also shifts message numbers:
        // the version answer is message 2 for an iPhone and message 1 otherwise.
        const bool iPhone = mScript.kind == SyncDeviceKind::IPhone;
        if (iPhone) {
            expect("ReceiveDesktopVersion");
            send("OK");
        }
        expect("Kevrolinv6.2db9");
        send(mScript.versionAnswer);
        expect("SendiPhoneDatabase");
        send("OK");
        expect("OK");
        if (mScript.cancelAtDatabase) {
            send("SyncHasToStop");
            return drainAfterCancel();
        }
        sendFiles(mScript.databaseFiles, true);
        const QByteArray mode = word();
        send(mScript.modeAnswer);
        // Any answer but "OK" turns the mode down, so no mode flow runs and the desktop is
        // expected to close with "EndConnection".
        if (mScript.modeAnswer != "OK")
            return endConnection();
        // Every word other than these two leads to mode0(), which then judges the flow by the word
        // that follows.
        if (mode == "SyncModeIphoneOverides")
            mode1(iPhone);
        else if (mode == "SyncModeSynchronization")
            mode2(iPhone);
        else
            mode0(iPhone);
    }

private:
    void mode1(bool iPhone) {
        if (iPhone) {
            expect("OK");
            sendFiles(mScript.attachments, false);
        }
        const QByteArray w = word();
        if (w == "SyncFailed")
            return failureReport();
        if (w != "SyncFinalize")
            throw Stop{"unexpected " + QString::fromLatin1(w)};
        send(finalAnswer("SyncSuccess"));
        if (iPhone) {
            expect("SendiPhoneCustomIcons");
            sendFiles(mScript.icons, false);
        }
        // The hint exchange is optional: the word read here either starts it or is already
        // "EndConnection". That is why the word is examined here instead of calling
        // endConnection().
        QByteArray next = word();
        if (next == "StartPasswordHintSync") {
            mResult.hintAsked = true;
            send("OK");
            expect("SendPasswordHint");
            send(mScript.hint);
            next = word();
        }
        if (next != "EndConnection")
            throw Stop{"unexpected " + QString::fromLatin1(next)};
        send("OK");
        mResult.completed = true;
    }

    void mode2(bool iPhone) {
        if (iPhone) {
            expect("SendNewAndModifiedAttachments");
            sendFiles(mScript.attachments, false);
            send("OK");
        }
        const QByteArray w = word();
        if (w == "SyncFailed") {
            send("OK");
            // The code is read as exactly 8 raw bytes, not through word(), so it does not appear
            // in the transcript.
            mResult.failureCode = take(8);
            send("OK");
            return endConnection();
        }
        if (w != "SyncFinalize")
            throw Stop{"unexpected " + QString::fromLatin1(w)};
        send("OK");
        expect("OK");
        receiveDesktopFiles(iPhone);
        expect("OK");
        send(finalAnswer("SyncFinalize"));
        icons(iPhone, 2);
        endConnection();
    }

    void mode0(bool iPhone) {
        const QByteArray w = word();
        if (w == "EndConnection") { // a mode the desktop runs no flow for
            send("OK");
            mResult.completed = true;
            return;
        }
        if (w == "SyncFailed")
            return failureReport();
        if (w != "SyncFinalize")
            throw Stop{"unexpected " + QString::fromLatin1(w)};
        // Only the non-iPhone flow has this extra "OK" exchange before the desktop's files;
        // mode2() has it for both kinds.
        if (!iPhone) {
            send("OK");
            expect("OK");
        }
        receiveDesktopFiles(iPhone);
        expect("OK");
        send(finalAnswer("SyncSuccess"));
        icons(iPhone, 0);
        endConnection();
    }

    void failureReport() {
        send("OK");
        mResult.failureCode = take(8);
        send("OK");
        endConnection();
    }

    void icons(bool iPhone, int mode) {
        const char* success = mode == 2 ? "SyncFinalize" : "SyncSuccess";
        // When the script replaces the success word with another answer, both icon transfers are
        // skipped and the caller goes straight to "EndConnection".
        if (finalAnswer(success) != success)
            return;
        // In mode 0 the phone's own icons are not sent, though the desktop's may still be asked
        // for below.
        if (iPhone && mode != 0) {
            expect("SendiPhoneCustomIcons");
            sendFiles(mScript.icons, false);
        }
        if (!mScript.askDesktopIcons)
            return;
        send("SendDesktopCustomIcons");
        receiveFiles(mResult.desktopIcons, iPhone);
    }

    void receiveDesktopFiles(bool iPhone) {
        send("SendDesktopDatabase");
        expect("OK");
        send("OK");
        if (!receiveFiles(mResult.desktopFiles, iPhone))
            return;
        // An iPhone gets two lists, each with its own "EndOfFiles". Both are added to
        // desktopFiles, so the result does not show where the first one ended.
        if (iPhone)
            receiveFiles(mResult.desktopFiles, iPhone);
    }

    // One list of files from the desktop, up to its "EndOfFiles"; false when cancelled.
    bool receiveFiles(std::vector<SyncPeerFile>& into, bool iPhone) {
        for (;;) {
            const QByteArray w = word();
            if (w == "EndOfFiles") {
                send("OK");
                return true;
            }
            if (w != "FileSend")
                throw Stop{"unexpected " + QString::fromLatin1(w)};
            // Checked at "FileSend", before a name has been read, so nothing is stored for the
            // file being refused.
            if (mScript.cancelAtDesktopFiles) {
                send("SyncHasToStop");
                drainAfterCancel();
                throw Stop{QString()};
            }
            send("OK");
            SyncPeerFile file;
            // Name and size have no terminator. raw() can take all that is buffered as one of them
            // only because the desktop waits for an "OK" between the two.
            file.name = QString::fromUtf8(raw());
            send("OK");
            const qint64 size = raw().toLongLong();
            send("OK");
            qint64 left = size;
            while (left > 0) {
                // An iPhone acknowledges each chunk, the others each whole file. For 10000 bytes
                // the chunks are 4096, 4096 and 1808: three answers from an iPhone, one from an
                // Android phone. An empty file gets no chunk answer from an iPhone but still one
                // "OK" from the others.
                const qint64 chunk = std::min<qint64>(4096, left);
                file.data += take(static_cast<qsizetype>(chunk));
                left -= chunk;
                if (iPhone)
                    send("OK");
            }
            if (!iPhone)
                send("OK");
            into.push_back(std::move(file));
        }
    }

    void sendFiles(const std::vector<SyncPeerFile>& files, bool database) {
        // The fault points below apply to the first database file only; attachments and icons are
        // passed with `database` false and go out unaltered. An empty list still sends
        // "EndOfFiles".
        bool first = database;
        for (const SyncPeerFile& file : files) {
            send("FileSend");
            expect("OK");
            send((first && mScript.firstFileName ? *mScript.firstFileName : file.name).toLatin1());
            expect("OK");
            // Only the announced size is replaced. The loops below go by the real length of the
            // data, so the two can disagree as the script wants.
            send(first && mScript.firstSizeText ? *mScript.firstSizeText : QByteArray::number(file.data.size()));
            expect("OK");
            const bool iPhone = mScript.kind == SyncDeviceKind::IPhone;
            if (first && mScript.closeMidFile) {
                // The half is rounded down: of 5 bytes, 2 are sent.
                send(file.data.left(file.data.size() / 2));
                throw Stop{QStringLiteral("closed in the middle of a file")};
            }
            if (first && mScript.trickleInterval.count() > 0) {
                // Each byte is a message of its own and counts towards stopBeforeMessage. The
                // acknowledgements are not read here, and the run ends with a Stop even when all
                // bytes got through.
                for (qsizetype at = 0; at < file.data.size(); ++at) {
                    send(file.data.mid(at, 1));
                    std::this_thread::sleep_for(mScript.trickleInterval);
                }
                throw Stop{QStringLiteral("trickled the whole file")};
            }
            for (qsizetype at = 0; at < file.data.size(); at += 4096) {
                send(file.data.mid(at, 4096));
                if (iPhone)
                    expect("OK");
            }
            if (!iPhone)
                expect("OK");
            first = false;
        }
        send("EndOfFiles");
        expect("OK");
    }

    // After a cancel the desktop says nothing more: whatever it still sends
    // goes to the transcript until it closes the connection.
    void drainAfterCancel() {
        // Ends when fill() throws, which happens on a close, a timeout or the `leave` flag. The
        // Stop is swallowed because the cancel was scripted.
        try {
            for (;;)
                word();
        } catch (const Stop&) {
        }
    }

    void endConnection() {
        expect("EndConnection");
        send("OK");
        mResult.completed = true;
    }

    // Throws before the answer reaches send(), so closing here does not count as a message. The
    // fallback is the success word of the mode in progress.
    QByteArray finalAnswer(const char* fallback) const {
        if (mScript.closeAtFinalAnswer)
            throw Stop{QStringLiteral("closed instead of the final answer")};
        return mScript.finalAnswer.isEmpty() ? QByteArray(fallback) : mScript.finalAnswer;
    }

    void send(const QByteArray& bytes) {
        // Counts every call, including each "OK" and each file chunk. With stopBeforeMessage at 3,
        // two messages go out and the third call throws.
        ++mSent;
        if (mScript.stopBeforeMessage > 0 && mSent >= mScript.stopBeforeMessage)
            throw Stop{QStringLiteral("stopped before message %1").arg(mSent)};
        mConn.send(QByteArrayView(bytes));
    }

    void fill() {
        char buffer[8192];
        // A timeout is mapped to -1, so a timeout, a receive error and an orderly close all end in
        // the same Stop below.
        const ssize_t got = [&] {
            if (!waitForDesktop(mConn.fd(), mScript.timeout, mScript.leave))
                return ssize_t(-1);
            return ::recv(mConn.fd(), buffer, sizeof buffer, 0);
        }();
        if (got <= 0)
            throw Stop{QStringLiteral("the desktop closed the connection")};
        mBuffer.append(buffer, got);
    }

    // The next desktop word (the longest known word the input starts with).
    QByteArray word() {
        if (mBuffer.isEmpty())
            fill();
        // One read may hold several words or part of one. "OKSyncFinalize" yields "OK" now and
        // "SyncFinalize" on the next call, while "SyncF" could still become two different words,
        // so more input is awaited.
        for (;;) {
            QByteArray best;
            for (const QByteArray& w : desktopWords())
                if (mBuffer.startsWith(w) && w.size() > best.size())
                    best = w;
            if (!best.isEmpty()) {
                mBuffer.remove(0, best.size());
                mResult.transcript.append(best);
                return best;
            }
            // A word may still be arriving.
            bool prefix = false;
            for (const QByteArray& w : desktopWords())
                if (w.startsWith(mBuffer))
                    prefix = true;
            // Input that can no longer become a known word is handed over whole, so the caller can
            // name it in its error and the transcript shows it.
            if (!prefix) {
                QByteArray other = std::exchange(mBuffer, QByteArray());
                mResult.transcript.append(other);
                return other;
            }
            fill();
        }
    }

    void expect(const char* w) {
        const QByteArray got = word();
        if (got != w)
            throw Stop{QStringLiteral("expected %1, got %2").arg(QLatin1String(w), QString::fromLatin1(got))};
    }

    // What one message of the desktop holds (a name or a size).
    QByteArray raw() {
        if (mBuffer.isEmpty())
            fill();
        return std::exchange(mBuffer, QByteArray());
    }

    QByteArray take(qsizetype n) {
        // Bytes beyond `n` stay in the buffer, so a word that arrived together with the end of a
        // file is kept for the next word() call.
        while (mBuffer.size() < n)
            fill();
        QByteArray out = mBuffer.left(n);
        mBuffer.remove(0, n);
        return out;
    }

    SyncConnection mConn;
    const SyncPeerScript& mScript;
    SyncPeerResult& mResult;
    // Received bytes that no read has consumed yet.
    QByteArray mBuffer;
    int mSent = 0;
};

} // namespace

int connectToDesktop(const QString& host, std::uint16_t port, QString* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host.toLatin1().constData(), &addr.sin_addr);
    // connect is not tried when socket failed, so errno belongs to the call that went wrong. Its
    // text is taken before close, which may change errno.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = QStringLiteral("connect: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // The protocol consists of many tiny messages that each await an answer; without this option
    // the system may hold them back to join them.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

SyncPeerResult runSyncPeer(const QString& host, std::uint16_t port, const SyncPeerScript& script) {
    SyncPeerResult result;
    const int fd = connectToDesktop(host, port, &result.error);
    if (fd < 0)
        return result;
    // Declared outside the try block, and the result outside the Peer, so the transcript and files
    // collected so far are returned along with the error.
    Peer peer(fd, script, result);
    try {
        peer.run();
    } catch (const Stop& stop) {
        result.error = stop.why;
    } catch (const SyncIOError& e) {
        result.error = QString::fromStdString(e.what());
    }
    return result;
}

QByteArray androidDiscoveryRequest(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout,
                                   std::uint16_t replyPort, const QByteArray& text) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(replyPort);
    ::inet_pton(AF_INET, "127.0.0.1", &self.sin_addr);
    socklen_t len = sizeof self;
    QByteArray reply;
    // With port 0 the system picks a free port at bind, and getsockname reads it back into `self`.
    // If it picked 40001, the request below says "AndroidSyncRequest|40001". If either call fails,
    // the reply stays empty, just as after a timeout.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) == 0) {
        // A non-empty `text` replaces the whole request, port included, which lets a caller send
        // any other datagram.
        const QByteArray request =
            text.isEmpty() ? "AndroidSyncRequest|" + QByteArray::number(ntohs(self.sin_port)) : text;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, host.toLatin1().constData(), &to.sin_addr);
        ::sendto(fd, request.constData(), static_cast<std::size_t>(request.size()), 0,
                 reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
            char buffer[512];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0)
                reply = QByteArray(buffer, got);
        }
    }
    ::close(fd);
    return reply;
}

} // namespace kv

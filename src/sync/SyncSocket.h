#pragma once
// Socket helpers every device sync server uses: a connection whose every
// receive has a timeout and whose sends never raise SIGPIPE, exact-length
// reads, capped size parsing, listening and datagram sockets bound to the
// configured address, and a stop signal that wakes a waiting listener.
#include "sync/SyncServerSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>

namespace kv {

// A send or receive of a sync step that failed; the sync ends.
class SyncIOError : public std::runtime_error {
public:
    enum class Reason { Failed, TimedOut, Closed, TooLarge, Refused };
    SyncIOError(Reason reason, const std::string& what) : std::runtime_error(what), mReason(reason) {}
    Reason reason() const { return mReason; }

private:
    Reason mReason;
};

class SyncConnection {
public:
    SyncConnection(int fd, SyncDeviceKind kind, QString peerAddress, std::chrono::milliseconds timeout);
    ~SyncConnection();
    SyncConnection(const SyncConnection&) = delete;
    SyncConnection& operator=(const SyncConnection&) = delete;

    int fd() const { return mFd; }
    SyncDeviceKind kind() const { return mKind; }
    const QString& peerAddress() const { return mPeer; }
    bool isOpen() const { return mFd >= 0; }

    // One receive of at most `max` bytes; the text up to its first zero byte.
    // Throws when the device closed the connection, on a timeout or error.
    QByteArray receiveMessage(std::size_t max);
    // A command word: as receiveMessage, except that when the device's words
    // arrived together ("SyncSuccessSendDesktopCustomIcons") the first known
    // word is given and the rest kept for the next receive.
    QByteArray receiveWord(std::size_t max);
    // The words receiveWord separates (the device's command words).
    static const QList<QByteArray>& deviceWords();
    // Exactly `size` bytes (several receives); throws as above.
    void receiveExact(char* data, std::size_t size);
    // All bytes, without SIGPIPE; throws on failure.
    void send(QByteArrayView bytes);
    void send(const char* word) { send(QByteArrayView(word)); }

    // From any thread: makes a blocked receive or send fail at once.
    void abort();
    // Whether the sync cannot go on: the device closed or reset the
    // connection, it was aborted or closed here, or the whole sync's deadline
    // passed. Never blocks; for the sync's own thread while it waits on
    // something else (a panel).
    bool hasEnded();
    // Shuts down both directions and closes.
    void close();

    // Limits of a whole sync from now on: every receive and send fails past
    // `deadline`, and file data (receiveExact) that comes slower than
    // `minBytesPerSecond`, measured once `grace` was spent waiting for it.
    void setSyncLimits(std::chrono::milliseconds deadline, std::int64_t minBytesPerSecond,
                       std::chrono::milliseconds grace);
    void setSyncLimits(const SyncListenerSettings& settings) {
        mClock = settings.clock;
        setSyncLimits(settings.syncDeadline, settings.minTransferBytesPerSecond, settings.transferRateGrace);
    }

private:
    void waitReadable();
    void waitWritable();
    // The wait allowed now: the timeout, cut to what is left of the deadline.
    int waitBudgetMs() const;
    std::chrono::steady_clock::time_point now() const {
        return mClock ? mClock() : std::chrono::steady_clock::now();
    }
    QByteArray mPending; // bytes of a later message that came with a word
    int mFd;
    SyncDeviceKind mKind;
    QString mPeer;
    std::chrono::milliseconds mTimeout;
    std::atomic<bool> mAborted{false};
    std::optional<std::chrono::steady_clock::time_point> mDeadline;
    std::function<std::chrono::steady_clock::time_point()> mClock; // of the deadline
    std::int64_t mMinBytesPerSecond = 0;
    std::chrono::milliseconds mRateGrace{0};
    std::chrono::steady_clock::duration mTransferWait{0};
    std::int64_t mTransferBytes = 0;
};

// A size sent as decimal text, read like C atoi (leading blanks, a sign, the
// digits up to the first other character). A value above `cap` gives
// nothing; 0 or less means no data.
std::optional<std::int64_t> parseSyncSize(QByteArrayView text, std::int64_t cap);

// A file name from a device: its last path component; empty when that is
// empty, "." or "..", or holds a NUL or control character.
QString safeReceivedFileName(const QString& name);

// Wakes threads that wait on listening sockets.
class SyncStopSignal {
public:
    SyncStopSignal();
    ~SyncStopSignal();
    SyncStopSignal(const SyncStopSignal&) = delete;
    SyncStopSignal& operator=(const SyncStopSignal&) = delete;
    void raise();
    void clear();
    bool raised() const;
    int fd() const { return mFd; }

private:
    int mFd = -1;
};

// A TCP listening socket (backlog 1) or a bound UDP socket.
class SyncListeningSocket {
public:
    SyncListeningSocket() = default;
    ~SyncListeningSocket() { close(); }
    SyncListeningSocket(SyncListeningSocket&& other) noexcept;
    SyncListeningSocket& operator=(SyncListeningSocket&& other) noexcept;
    SyncListeningSocket(const SyncListeningSocket&) = delete;
    SyncListeningSocket& operator=(const SyncListeningSocket&) = delete;

    // Port 0: the system chooses. `error` gets the failing call's text.
    static SyncListeningSocket openTcp(const QString& address, std::uint16_t port, QString* error);
    static SyncListeningSocket openUdp(const QString& address, std::uint16_t port, QString* error);

    bool isOpen() const { return mFd >= 0; }
    int fd() const { return mFd; }
    std::uint16_t port() const { return mPort; }
    // The next connection, or -1 when `stop` was raised or the accept failed;
    // `peer` gets the dotted address.
    int accept(const SyncStopSignal& stop, QString* peer);
    void close();

private:
    int mFd = -1;
    std::uint16_t mPort = 0;
};

// Waits until one of `fds` is readable (its position) or `stop` is raised (-1).
int waitForReadable(std::span<const int> fds, const SyncStopSignal& stop);

} // namespace kv

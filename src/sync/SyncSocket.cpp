/*
 * Carries a device sync over IPv4 sockets: it listens, accepts, and then reads and writes one
 * connection with time limits. A listener waits in waitForReadable beside the stop signal's
 * descriptor, so raising the signal ends the wait. Receives and sends on a connection wait in
 * waitReadable or waitWritable, which take their time from waitBudgetMs and report trouble as
 * SyncIOError. Bytes that arrived behind a command word stay in mPending and are handed out before
 * the socket is read again. The deadline and the rate check do nothing until setSyncLimits was
 * called.
 */
#include "sync/SyncSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace kv {

namespace {

std::string errnoText(const char* call) {
    return std::string(call) + ": " + std::strerror(errno);
}

bool makeAddress(const QString& address, std::uint16_t port, sockaddr_in* out) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return ::inet_pton(AF_INET, address.toLatin1().constData(), &out->sin_addr) == 1;
}

// Hands its result over through fdOut and portOut, written only once every step has succeeded. On
// failure they keep the caller's values, so the socket object in openTcp or openUdp stays closed.
// The returned object is empty in both cases and owns nothing.
SyncListeningSocket openSocket(int type, const QString& address, std::uint16_t port, QString* error,
                               int* fdOut, std::uint16_t* portOut) {
    sockaddr_in addr{};
    if (!makeAddress(address, port, &addr)) {
        if (error)
            *error = QStringLiteral("bind: not an IPv4 address: %1").arg(address);
        return {};
    }
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = QString::fromStdString(errnoText("socket"));
        return {};
    }
    const auto fail = [&](const char* call) {
        // The text is made before close, which may itself change errno.
        if (error)
            *error = QString::fromStdString(errnoText(call));
        ::close(fd);
        return SyncListeningSocket();
    };
    if (type == SOCK_STREAM) {
        // A restart must not wait for the old connections' TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind");
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail("getsockname");
    if (type == SOCK_STREAM && ::listen(fd, 1) != 0)
        return fail("listen");
    *fdOut = fd;
    *portOut = ntohs(addr.sin_port);
    return {};
}

} // namespace

// ---- Connection ----

SyncConnection::SyncConnection(int fd, SyncDeviceKind kind, QString peerAddress, std::chrono::milliseconds timeout)
    : mFd(fd), mKind(kind), mPeer(std::move(peerAddress)), mTimeout(timeout) {}

SyncConnection::~SyncConnection() {
    close();
}

// The flag goes up first, so a thread woken by the shutdown finds it set at its next wait. The
// descriptor itself stays open, because a closed number could be given to another file while that
// thread still uses it.
void SyncConnection::abort() {
    mAborted = true;
    if (mFd >= 0)
        ::shutdown(mFd, SHUT_RDWR);
}

bool SyncConnection::hasEnded() {
    if (mFd < 0 || mAborted)
        return true;
    if (mDeadline && now() >= *mDeadline)
        return true;
    // Words kept from an earlier receive can still be read, even if the device has closed since.
    if (!mPending.isEmpty())
        return false;
    pollfd p{mFd, POLLIN | POLLRDHUP, 0};
    int r;
    do
        r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return false;
    // A device that shut its side can answer nothing more.
    if (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))
        return true;
    // A peek leaves the byte for the real receive. A result of 0 is an orderly close, while "would
    // block" or an interruption says nothing about the end.
    char byte;
    const ssize_t got = ::recv(mFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void SyncConnection::close() {
    if (mFd < 0)
        return;
    ::shutdown(mFd, SHUT_RDWR);
    ::close(mFd);
    mFd = -1;
}

void SyncConnection::setSyncLimits(std::chrono::milliseconds deadline, std::int64_t minBytesPerSecond,
                                   std::chrono::milliseconds grace) {
    mDeadline = now() + deadline;
    mMinBytesPerSecond = minBytesPerSecond;
    mRateGrace = grace;
    mTransferWait = {};
    mTransferBytes = 0;
}

// Gives the shorter of the timeout and the time left: with a 30 s timeout and 5 s to the deadline
// it gives 5000. Throws once the deadline has passed.
int SyncConnection::waitBudgetMs() const {
    auto budget = mTimeout;
    if (mDeadline) {
        // Rounded up, as 0.4 ms left would otherwise become 0 and count as past the deadline too
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*mDeadline - now());
        if (left.count() <= 0)
            throw SyncIOError(SyncIOError::Reason::TimedOut, "the sync went past its time limit");
        budget = std::min(budget, left);
    }
    return static_cast<int>(std::clamp<std::int64_t>(budget.count(), 0, INT32_MAX));
}

void SyncConnection::waitReadable() {
    if (mFd < 0 || mAborted)
        throw SyncIOError(SyncIOError::Reason::Closed, "connection closed");
    pollfd p{mFd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, waitBudgetMs());
        if (r > 0)
            return;
        if (r == 0) {
            waitBudgetMs(); // past the deadline: says so
            throw SyncIOError(SyncIOError::Reason::TimedOut, "receive timed out");
        }
        if (errno != EINTR)
            throw SyncIOError(SyncIOError::Reason::Failed, errnoText("poll"));
    }
}

void SyncConnection::waitWritable() {
    if (mFd < 0 || mAborted)
        throw SyncIOError(SyncIOError::Reason::Closed, "connection closed");
    pollfd p{mFd, POLLOUT, 0};
    for (;;) {
        const int r = ::poll(&p, 1, waitBudgetMs());
        if (r > 0)
            return;
        if (r == 0) {
            waitBudgetMs();
            throw SyncIOError(SyncIOError::Reason::TimedOut, "send timed out");
        }
        if (errno != EINTR)
            throw SyncIOError(SyncIOError::Reason::Failed, errnoText("poll"));
    }
}

// No word here is the start of another, so receiveWord finds the same word whatever the order of
// the list. A new word should keep to that.
const QList<QByteArray>& SyncConnection::deviceWords() {
    static const QList<QByteArray> words{"OK",         "DesktopVersionIsOlder", "FileSend",
                                         "EndOfFiles", "SyncHasToStop",         "SyncFailed",
                                         "SyncFinalize", "SyncSuccess",         "SendDesktopDatabase",
                                         "SendDesktopCustomIcons"};
    return words;
}

// Splits only when a known word is directly followed by another known one: "OKFileSend" gives "OK"
// and keeps "FileSend", while a word followed by anything else comes back whole.
QByteArray SyncConnection::receiveWord(std::size_t max) {
    QByteArray text = receiveMessage(max);
    for (const QByteArray& word : deviceWords()) {
        if (text.size() <= word.size() || !text.startsWith(word))
            continue;
        const QByteArray rest = text.mid(word.size());
        for (const QByteArray& next : deviceWords())
            if (rest.startsWith(next)) {
                // The rest goes in front, since mPending may still hold bytes that came after this
                // text.
                mPending = rest + mPending;
                return word;
            }
    }
    return text;
}

QByteArray SyncConnection::receiveMessage(std::size_t max) {
    if (!mPending.isEmpty()) {
        const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(max), mPending.size());
        QByteArray text = mPending.left(n);
        mPending.remove(0, n);
        return QByteArray(text.constData(), static_cast<qsizetype>(qstrnlen(text.constData(), static_cast<uint>(text.size()))));
    }
    waitReadable();
    // Zero-filled with room for one more byte: the text always ends.
    std::vector<char> buffer(max + 1, '\0');
    ssize_t got;
    do
        got = ::recv(mFd, buffer.data(), max, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        throw SyncIOError(SyncIOError::Reason::Failed, errnoText("recv"));
    if (got == 0)
        throw SyncIOError(SyncIOError::Reason::Closed, "the device closed the connection");
    return QByteArray(buffer.data()); // up to the first zero
}

// Empties mPending first to keep the bytes in the order they arrived, then reads the socket for
// what is missing. Kept bytes do not count towards the rate.
void SyncConnection::receiveExact(char* data, std::size_t size) {
    std::size_t done = 0;
    if (!mPending.isEmpty()) {
        done = std::min<std::size_t>(size, static_cast<std::size_t>(mPending.size()));
        std::memcpy(data, mPending.constData(), done);
        mPending.remove(0, static_cast<qsizetype>(done));
    }
    while (done < size) {
        const auto waitStart = std::chrono::steady_clock::now();
        waitReadable();
        const ssize_t got = ::recv(mFd, data + done, size - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw SyncIOError(SyncIOError::Reason::Failed, errnoText("recv"));
        if (got == 0)
            throw SyncIOError(SyncIOError::Reason::Closed, "the device closed the connection in the middle of a file");
        done += static_cast<std::size_t>(got);
        // A device that trickles its data would hold the sync for as long as it likes.
        mTransferWait += std::chrono::steady_clock::now() - waitStart;
        mTransferBytes += got;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(mTransferWait);
        // The totals run on across calls, so many small files are judged together. With a minimum
        // of 1000 bytes per second, a shorter grace and 20000 ms waited, 15000 bytes fail, as
        // 15000 * 1000 is less than 1000 * 20000.
        if (mMinBytesPerSecond > 0 && waited > mRateGrace && mTransferBytes * 1000 < mMinBytesPerSecond * waited.count())
            throw SyncIOError(SyncIOError::Reason::TimedOut, "the device sends too slowly");
    }
}

void SyncConnection::send(QByteArrayView bytes) {
    if (mFd < 0 || mAborted)
        throw SyncIOError(SyncIOError::Reason::Closed, "connection closed");
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(bytes.size())) {
        // A device that stops reading cannot hold the sync either.
        waitWritable();
        // MSG_DONTWAIT makes a full buffer return EAGAIN and go back to waitWritable, so that a
        // blocking send cannot outlast the limits. A partial send only moves done forward.
        const ssize_t sent = ::send(mFd, bytes.data() + done, static_cast<std::size_t>(bytes.size()) - done,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (sent < 0)
            throw SyncIOError(SyncIOError::Reason::Failed, errnoText("send"));
        done += static_cast<std::size_t>(sent);
    }
}

// ---- Parsing ----

std::optional<std::int64_t> parseSyncSize(QByteArrayView text, std::int64_t cap) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Without digits this stays 0, so "" and "abc" read as no data, and "12ab" reads as 12.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so a long number stops before it can overflow: with a cap of
        // 1000, "10015" ends at 1001. This needs a cap for which cap * 10 + 9 still fits in 64
        // bits.
        if (!negative && value > cap)
            return std::nullopt;
        if (negative && value > cap)
            value = cap; // any negative size is "no data"
    }
    return negative ? -value : value;
}

QString safeReceivedFileName(const QString& name) {
    // Both separators count, whichever comes last: "a/b\c.jpg" gives "c.jpg". Without one, the
    // index is -1 and the whole name is kept.
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(slash + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return {};
    for (const QChar c : last)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return {};
    return last;
}

// ---- Stop signal ----

SyncStopSignal::SyncStopSignal() : mFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SyncStopSignal::~SyncStopSignal() {
    if (mFd >= 0)
        ::close(mFd);
}

// Adds 1 to the eventfd counter, which stays readable until clear, so a thread that starts waiting
// later is stopped as well.
void SyncStopSignal::raise() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(mFd, &one, sizeof one);
}

// One read sets the counter back to 0 however often raise ran; when it was not raised, the
// non-blocking descriptor returns at once.
void SyncStopSignal::clear() {
    std::uint64_t value;
    [[maybe_unused]] const ssize_t r = ::read(mFd, &value, sizeof value);
}

bool SyncStopSignal::raised() const {
    pollfd p{mFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

int waitForReadable(std::span<const int> fds, const SyncStopSignal& stop) {
    std::vector<pollfd> polls;
    polls.push_back({stop.fd(), POLLIN, 0});
    for (const int fd : fds)
        polls.push_back({fd, POLLIN, 0});
    for (;;) {
        const int r = ::poll(polls.data(), polls.size(), -1);
        if (r < 0 && errno == EINTR)
            continue;
        // The stop is looked at before the sockets and wins when both are ready; a poll that fails
        // also ends the wait with -1.
        if (r < 0 || (polls[0].revents & POLLIN))
            return -1;
        for (std::size_t i = 1; i < polls.size(); ++i)
            if (polls[i].revents)
                return static_cast<int>(i - 1);
    }
}

// ---- Listening sockets ----

SyncListeningSocket::SyncListeningSocket(SyncListeningSocket&& other) noexcept
    : mFd(std::exchange(other.mFd, -1)), mPort(other.mPort) {}

SyncListeningSocket& SyncListeningSocket::operator=(SyncListeningSocket&& other) noexcept {
    if (this != &other) {
        close();
        mFd = std::exchange(other.mFd, -1);
        mPort = other.mPort;
    }
    return *this;
}

SyncListeningSocket SyncListeningSocket::openTcp(const QString& address, std::uint16_t port, QString* error) {
    SyncListeningSocket s;
    openSocket(SOCK_STREAM, address, port, error, &s.mFd, &s.mPort);
    return s;
}

SyncListeningSocket SyncListeningSocket::openUdp(const QString& address, std::uint16_t port, QString* error) {
    SyncListeningSocket s;
    openSocket(SOCK_DGRAM, address, port, error, &s.mFd, &s.mPort);
    return s;
}

// The descriptor returned belongs to the caller, who has to close it or pass it to an owner. peer
// is written only for an accepted connection.
int SyncListeningSocket::accept(const SyncStopSignal& stop, QString* peer) {
    const int fds[] = {mFd};
    if (waitForReadable(fds, stop) != 0)
        return -1;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(mFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd >= 0 && peer) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        *peer = QString::fromLatin1(text);
    }
    return fd;
}

void SyncListeningSocket::close() {
    if (mFd >= 0) {
        ::shutdown(mFd, SHUT_RDWR);
        ::close(mFd);
    }
    mFd = -1;
}

} // namespace kv

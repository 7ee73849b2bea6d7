// What a phone sends the sync server: command words (possibly run together),
// file names, sizes and discovery datagrams, read as the server reads them.
#include "sync/KCServer.h"
#include "sync/SyncSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)kv::KCServer::getRemotePort(bytes);
    (void)kv::parseSyncSize(QByteArrayView(bytes), 64LL * 1024 * 1024);
    (void)kv::safeReceivedFileName(QString::fromLatin1(bytes));

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fds[1], data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    kv::SyncConnection connection(fds[0], kv::SyncDeviceKind::IPhone, QString(), std::chrono::milliseconds(100));
    try {
        for (int i = 0; i < 64; ++i) {
            (void)connection.receiveWord(i % 3 == 0 ? 12 : 200);
            char chunk[7];
            connection.receiveExact(chunk, sizeof chunk);
        }
    } catch (const kv::SyncIOError&) {
    }
    return 0;
}

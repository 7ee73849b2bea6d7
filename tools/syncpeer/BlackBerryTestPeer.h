#pragma once
// A BlackBerry or Windows Phone device at the other end of a sync, for tests
// and manual checks: sends its exchange file and attachments, reads the
// desktop's fixed-width fields (sizes and counts of 10 bytes, names of 260,
// code texts of 8) by their exact length, and acknowledges as the device
// applications do (Windows Phone after every chunk of a file).
#include "SyncTestPeer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kv {

struct BlackBerryPeerScript {
    SyncDeviceKind kind = SyncDeviceKind::BlackBerry;
    // The mode both ends were set to: the exchange file comes back in 0 and 2.
    int mode = 2;
    QByteArray versionAnswer = "OK";
    // The exchange file sent after "sendDatabase".
    QByteArray database;
    // Attachment files the desktop may ask for, by name.
    std::vector<SyncPeerFile> attachments;
    // The answer to each size field of a file the desktop sends ("ok" in any case accepts it).
    QByteArray fileAnswer = "ok";

    // ---- Fault points ----
    // Sent as the database's size instead of the real one.
    std::optional<QByteArray> sizeText;
    // Sends half of the database and closes.
    bool closeMidFile = false;
    // Closes instead of answering the first attachment count.
    bool closeAtAttachments = false;
    // Closes the connection, while it waits for the desktop, once this is set.
    const std::atomic<bool>* leave = nullptr;

    std::chrono::milliseconds timeout{10000};
};

struct BlackBerryPeerResult {
    // The desktop closed the connection after the last step it had.
    bool completed = false;
    QString error;
    // The 8-digit code text (empty when the desktop sent none).
    QByteArray code;
    // The exchange file the desktop sent back, when it did.
    std::optional<QByteArray> returnedDatabase;
    // Attachments the desktop sent, and the names it asked for.
    std::vector<SyncPeerFile> receivedAttachments;
    QList<QString> requestedNames;
    // Answers this device sent after file chunks (Windows Phone: one per chunk, then one).
    int chunkAnswers = 0;
};

// A device's exchange file of the snapshot: the desktop's writer's form with
// the device's "DBInfo" first (the crib and values enciphered when the
// password is not empty).
QByteArray blackBerryExchangeFile(const QVariantMap& snapshot, const QString& userMailID,
                                  const QString& password = QString());

BlackBerryPeerResult runBlackBerryPeer(const QString& host, std::uint16_t port, const BlackBerryPeerScript& script);

// Sends "BlackBerrySyncRequest|<reply port>" to host:port from a socket on
// 127.0.0.1 and returns the reply datagram (empty after the timeout).
QByteArray blackBerryDiscoveryRequest(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout);

// Joins the group on the interface, sends "WindowsPhone7Sync" to group:port
// and returns the first datagram from the group that is not its own request.
QByteArray windowsDiscoveryRequest(const QString& group, std::uint16_t port, const QString& interface,
                                   std::chrono::milliseconds timeout);

} // namespace kv

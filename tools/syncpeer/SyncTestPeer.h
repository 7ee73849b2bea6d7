#pragma once
// A phone at the other end of a sync, for tests, benchmarks and manual
// checks: plays the iPhone or Android application's side of the protocol in
// strict lockstep from a script (answers, files to send, icons, hint), with
// fault points (stop before the Nth message, close in the middle of a file,
// a wrong or huge size, a hostile file name, a cancel, an old version).
#include "sync/SyncServerSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kv {

struct SyncPeerFile {
    QString name;
    QByteArray data;
};

struct SyncPeerScript {
    SyncDeviceKind kind = SyncDeviceKind::IPhone;
    // Answer to the version greeting ("OK", "DesktopVersionIsOlder", ...).
    QByteArray versionAnswer = "OK";
    // The database files sent after "SendiPhoneDatabase".
    std::vector<SyncPeerFile> databaseFiles;
    // Answer to the mode word.
    QByteArray modeAnswer = "OK";
    // iPhone: attachments sent in mode 1 and the new or changed ones in mode 2.
    std::vector<SyncPeerFile> attachments;
    // Final answer; empty: "SyncSuccess" in modes 0 and 1, "SyncFinalize" in mode 2.
    QByteArray finalAnswer;
    // iPhone: custom icons sent when the desktop asks for them.
    std::vector<SyncPeerFile> icons;
    // Whether the desktop's custom icons are asked for (modes 0 and 2).
    bool askDesktopIcons = true;
    // The password hint sent when the desktop asks.
    QByteArray hint = "\r      \r";

    // ---- Fault points ----
    // Closes the connection instead of sending its Nth message (1-based; 0: never).
    int stopBeforeMessage = 0;
    // Sends half of the first database file and closes.
    bool closeMidFile = false;
    // Sent as the first database file's size instead of the real one.
    std::optional<QByteArray> firstSizeText;
    // Sent as the first database file's name instead of the real one.
    std::optional<QString> firstFileName;
    // Answers "SyncHasToStop" instead of sending the first database file.
    bool cancelAtDatabase = false;
    // Closes the connection instead of giving the final answer (after the merge).
    bool closeAtFinalAnswer = false;
    // Answers "SyncHasToStop" to the desktop's first "FileSend".
    bool cancelAtDesktopFiles = false;
    // Sends the first database file's data one byte at a time, this far apart (0: at once).
    std::chrono::milliseconds trickleInterval{0};
    // Closes the connection, while it waits for the desktop, once this is set
    // (a phone that walks away whenever the test says).
    const std::atomic<bool>* leave = nullptr;

    std::chrono::milliseconds timeout{10000};
};

struct SyncPeerResult {
    // The desktop said "EndConnection" and the peer answered.
    bool completed = false;
    // Why the run ended early (empty when it did not).
    QString error;
    // The desktop's words in order (file contents and names left out).
    QList<QByteArray> transcript;
    // What the desktop sent: after "SendDesktopDatabase" and after "SendDesktopCustomIcons".
    std::vector<SyncPeerFile> desktopFiles;
    std::vector<SyncPeerFile> desktopIcons;
    // The code text after "SyncFailed".
    QByteArray failureCode;
    bool hintAsked = false;
};

// A TCP connection to host:port (no delay), or -1 with `error` set.
int connectToDesktop(const QString& host, std::uint16_t port, QString* error);

// Connects to host:port and runs the script.
SyncPeerResult runSyncPeer(const QString& host, std::uint16_t port, const SyncPeerScript& script);

// Sends "AndroidSyncRequest|<replyPort>" from a UDP socket on 127.0.0.1 (its
// own port when replyPort is 0) to host:port and returns the reply datagram
// (empty after the timeout).
QByteArray androidDiscoveryRequest(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout,
                                   std::uint16_t replyPort = 0, const QByteArray& text = {});

} // namespace kv

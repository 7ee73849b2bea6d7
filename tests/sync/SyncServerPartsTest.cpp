// The parts the device sync servers share, and the phone server's discovery.
#include "sync/KCServer.h"
#include "sync/PhoneSyncController.h"
#include "sync/SyncListenerRegistry.h"
#include "sync/SyncLock.h"
#include "sync/SyncSocket.h"
#include "sync/SyncWorkFolder.h"

#include "SyncTestPeer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv;

namespace {

// Stands in for the real service announcement and keeps what the server passed to it. Withdrawing
// clears only the flag; type, port and text keep their last values.
class FakePublisher : public ServicePublisher {
public:
    bool publish(const QString& t, std::uint16_t p, const QByteArray& x) override {
        type = t;
        port = p;
        txt = x;
        published = true;
        return true;
    }
    void withdraw() override { published = false; }
    bool isPublished() const override { return published; }
    QString type;
    std::uint16_t port = 0;
    QByteArray txt;
    bool published = false;
};

// Port 0 lets the system choose free ports, so the tests do not collide with a running program.
// The chosen ports must be asked from the server after it has started.
SyncListenerSettings loopback() {
    SyncListenerSettings s;
    s.bindAddress = "127.0.0.1";
    s.iPhonePort = s.androidPort = s.androidDiscoveryPort = 0;
    return s;
}

// Leading blanks and a sign are accepted, reading stops at the first character that is no digit,
// and text without digits gives 0. With the cap at 5000, 5000 passes and 5001 gives no value.
// Below zero the result is held at the negative cap instead, so a huge negative number gives
// -5000.
TEST(SyncServerParts, SizesAreReadLikeAtoiAndCapped) {
    const struct {
        const char* text;
        std::optional<std::int64_t> size;
    } cases[] = {{"4097", 4097}, {" +12", 12},       {"-5", -5},          {"12abc", 12},
                 {"", 0},        {"abc", 0},         {"5000", 5000},      {"5001", std::nullopt},
                 {"99999999999999999999999", std::nullopt}, {"-99999999999999999999999", -5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSyncSize(QByteArrayView(c.text), 5000), c.size);
    }
}

// A file name is cut down to its last part, with both slash and backslash as separators:
// "../../etc/passwd" is stored as "passwd". When no usable name is left the result is empty. User
// names are not repaired but accepted or refused whole.
TEST(SyncServerParts, NamesFromDevices) {
    const struct {
        const char* sent;
        const char* stored;
    } files[] = {{"KevrolinDataBase.db", "KevrolinDataBase.db"}, {"../../etc/passwd", "passwd"}, {"a\\b.kva", "b.kva"},
                 {"../", ""}, {"x/..", ""}, {".", ""}, {"", ""}, {"bad\nname", ""}};
    for (const auto& f : files)
        EXPECT_EQ(safeReceivedFileName(QString::fromLatin1(f.sent)), QString::fromLatin1(f.stored)) << f.sent;
    for (const char* good : {"Stranger", "Ann B.", "x..y"})
        EXPECT_TRUE(isSafeDeviceUserName(QString::fromUtf8(good))) << good;
    // Two dots are refused only as the entire name; "x..y" above is fine. A zero character, a tab
    // and a length of 256 are refused as well.
    for (const QString& bad : {QString(), QString("."), QString(".."), QString("a/b"), QString("a\tb"),
                               QString(QChar(0)) + "x", QString(256, 'x')})
        EXPECT_FALSE(isSafeDeviceUserName(bad)) << bad.toStdString();
}

TEST(SyncServerParts, WorkFoldersArePrivateAndSeparate) {
    QTemporaryDir root;
    const QString base = root.filePath("kevrolin");
    QString received, backup;
    {
        auto folder = SyncWorkFolder::create(base);
        ASSERT_TRUE(folder);
        received = folder->receivedFolder();
        backup = folder->backupFolder();
        // The permission bits must be exactly 0700, the root included, since access to the root
        // decides who can reach the folders below it.
        for (const QString& f : {base, received, backup, folder->attachmentFolder()}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << f.toStdString();
        }
        // The backup must not lie inside the folder that takes the device's files.
        EXPECT_FALSE(backup.startsWith(received));
        // The temporary QFile closes at the end of the statement and leaves an empty file for
        // clean() to remove; the "Files" folder has to survive.
        QFile(received + "/KevrolinBackupFile.kvd").open(QIODevice::WriteOnly);
        EXPECT_TRUE(folder->clean());
        EXPECT_EQ(QDir(received).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Files"});
    }
    // Leaving the scope destroyed the work folder object, and both folders must have gone with it.
    EXPECT_FALSE(QFileInfo::exists(received));
    EXPECT_FALSE(QFileInfo::exists(backup));
    // A root others may enter is not used.
    ::chmod(QFile::encodeName(base).constData(), 0755);
    QString error;
    EXPECT_FALSE(SyncWorkFolder::create(base, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(SyncServerParts, OneSyncAtATimeAndTheOtherKindsPause) {
    // The lock is shared by the whole process, so it has to be free again before other tests use
    // it.
    SyncLock& lock = SyncLock::shared();
    {
        SyncLock::Guard first(lock, SyncDeviceKind::Android);
        ASSERT_TRUE(first);
        EXPECT_FALSE(SyncLock::Guard(lock, SyncDeviceKind::IPhone));
        // The refused guard has already been destroyed here. It never held the lock, so its end
        // must not release the first guard's hold.
        EXPECT_EQ(lock.syncingWithDevice(), SyncDeviceKind::Android);
    }
    EXPECT_FALSE(lock.holder());

    SyncListenerRegistry registry;
    QStringList calls;
    for (SyncDeviceKind kind : {SyncDeviceKind::IPhone, SyncDeviceKind::Android, SyncDeviceKind::BlackBerry}) {
        const QString name = syncDeviceKindName(kind);
        // The name is captured by value because it ends with each turn of the loop, while the list
        // of calls outlives the registry's use of it.
        registry.addKind({kind, [&calls, name] { calls << "start " + name; }, [&calls, name] { calls << "stop " + name; }});
    }
    registry.addServer({[&] { calls << "server on"; return true; }, [&] { calls << "server off"; }});
    registry.rearm(SyncDeviceKind::IPhone, true); // nothing while off
    EXPECT_TRUE(registry.startAll());
    // An accepted iPhone stops the other two kinds and not itself. Rearming with false starts just
    // those two again; with true the iPhone is started too, ahead of them. Starting and stopping
    // everything goes through the server entry alone, with no call to a kind.
    registry.kindAccepted(SyncDeviceKind::IPhone);
    registry.rearm(SyncDeviceKind::IPhone, false);
    registry.rearm(SyncDeviceKind::IPhone, true);
    registry.stopAll();
    EXPECT_EQ(calls, (QStringList{"server on", "stop Android", "stop BlackBerry", "start Android", "start BlackBerry",
                                  "start iPhone", "start Android", "start BlackBerry", "server off"}));
}

TEST(SyncServerParts, DiscoveryAndPublication) {
    auto publisher = std::make_unique<FakePublisher>();
    // The reference is taken before the server receives ownership, and is valid only while the
    // server lives.
    FakePublisher& published = *publisher;
    KCServer server(loopback(), std::move(publisher));
    ASSERT_TRUE(server.startListener());
    EXPECT_EQ(published.type, "_kvsync._tcp");
    EXPECT_EQ(published.port, server.iPhoneDynamicPort());
    EXPECT_NE(server.iPhoneDynamicPort(), 0);
    // The text starts with its length byte: 0x0d is 13, the length of "Kevrolinv6db9", which makes
    // 14 bytes in all.
    EXPECT_EQ(published.txt, QByteArray("\x0dKevrolinv6db9"));
    EXPECT_EQ(published.txt.size(), 14);

    // Zero-filled and one byte longer than gethostname may use, so the name is terminated even if
    // it was cut.
    char host[100] = {};
    ::gethostname(host, sizeof host - 1);
    const QByteArray reply = androidDiscoveryRequest("127.0.0.1", server.androidDiscoveryPort(), std::chrono::seconds(30));
    // The reply has a fixed size: host name, "$#", then zero bytes. A host name of 8 characters
    // leaves 90 of them.
    ASSERT_EQ(reply.size(), 100);
    EXPECT_EQ(reply, KCServer::discoveryReply(host));
    EXPECT_TRUE(reply.startsWith(QByteArray(host) + "$#"));
    EXPECT_EQ(reply.mid(int(qstrlen(host)) + 2), QByteArray(100 - int(qstrlen(host)) - 2, '\0'));
    // Another request text gets no answer, so the short wait is expected to run out in full.
    EXPECT_TRUE(androidDiscoveryRequest("127.0.0.1", server.androidDiscoveryPort(), std::chrono::milliseconds(100), 0,
                                        "Hello there")
                    .isEmpty());

    // Discovery can be stopped and started by itself while the server keeps running.
    server.stopAndroidListener();
    EXPECT_FALSE(server.androidDiscoveryRunning());
    server.startAndroidDiscovery();
    EXPECT_TRUE(server.androidDiscoveryRunning());
    server.stopServer();
    EXPECT_FALSE(published.published);
    EXPECT_EQ(server.iPhonePort(), 0);
}

TEST(SyncServerParts, FixedTexts) {
    // The port is the number after "AndroidSyncRequest|", wherever that text begins, and it ends
    // at the first character that is no digit: "77abc|9" gives 77. Without the bar the result is
    // 0.
    EXPECT_EQ(KCServer::getRemotePort("AndroidSyncRequest|5000"), 5000);
    EXPECT_EQ(KCServer::getRemotePort("xAndroidSyncRequest|77abc|9"), 77);
    EXPECT_EQ(KCServer::getRemotePort("AndroidSyncRequest"), 0);
    // A long host name is cut to 98 characters so that "$#" still fits into the 100 bytes.
    EXPECT_EQ(KCServer::discoveryReply(QByteArray(120, 'h')).left(100), QByteArray(98, 'h') + "$#");
    const struct {
        int code;
        const char* text;
    } codes[] = {{9, "00000001"}, {7, "00000005"}, {8, "00000007"}, {4, "00000000"}, {0, "00000000"}};
    // The text does not repeat the code: 8 becomes "00000007", and 4 and 0 share one text.
    for (const auto& c : codes)
        EXPECT_EQ(PhoneSyncController::codeText(c.code), c.text) << c.code;
    EXPECT_EQ(PhoneSyncController::statusText(6), "Sync cancelling...");
    EXPECT_EQ(PhoneSyncController::statusText(7), "");
}

} // namespace

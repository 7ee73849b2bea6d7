// The BlackBerry and Windows Phone server's protocol against the test peer,
// with a delegate that records what the server asks of it.
#include "sync/KVLBBDataBase.h"
#include "sync/KVLBlackBerryServer.h"
#include "sync/SyncServerDelegate.h"

#include "BlackBerryTestPeer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace kv;

// Runs the real server on loopback sockets against a scripted peer, and checks both what the peer
// gets back and which delegate calls the server makes. The delegate here is the desktop's half: in
// doSync it reads the exchange file the server stored, puts a prepared reply at the same path and
// tells the server which attachments to send and to fetch. The tests set its answers between runs,
// while its calls are logged under a mutex because the server makes them from its own threads. A
// test waits on that log before it compares it, since the peer can be done before the server has
// made its last calls. The fixture's tests run once for each device kind; discovery and the
// fixed-width fields are tested without it.
class RecordingDelegate : public SyncServerDelegate {
public:
    explicit RecordingDelegate(KVLBlackBerryServer& server) : mServer(server) {}

    // What doSync answers and hands to the server.
    int result = 0;
    // The override case below changes this together with the script's mode, so that both ends
    // follow the same flow.
    int mode = 2;
    bool backup = true;
    // doSync writes this whatever `result` says, so a failing sync has a reply on disk too and the
    // tests can tell that it was not sent.
    QByteArray reply = "<Kevrolin6.2 dbversion=\"9.0\"/>";
    // Ids, not names: the file's name is the id in hexadecimal, so 255 stands for ff.kva and
    // 0x1a2b for 1a2b.kva.
    QList<quint32> send, receive;
    QTemporaryDir folder;
    QTemporaryDir attachments;

    void connectionReceived(SyncDeviceKind) override { note("connectionReceived"); }
    QString getPathToStoreiPhoneDocs() override { return folder.path(); }
    bool cleanUpiPhonesDBDirectory() override { return true; }
    int syncMode() override { return mode; }
    bool backupDocument() override {
        note("backupDocument");
        return backup;
    }
    QString getPathToStoreiPhoneAttachments() override { return attachments.path(); }
    int doSync() override {
        // The device's file and the reply share one path, so the reading has to come before the
        // writing.
        QFile in(KVLBBDataBase::databasePath(folder.path()));
        // An empty optional means that no file could be opened, which keeps that case apart from a
        // file that arrived empty.
        received = in.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(in.readAll()) : std::nullopt;
        // WriteOnly by itself truncates, so a short reply leaves no tail of a longer device file
        // behind it.
        QFile out(KVLBBDataBase::databasePath(folder.path()));
        if (out.open(QIODevice::WriteOnly))
            out.write(reply);
        // Dest is the device: `send` goes out to it, and `receive` is what the server asks it for.
        // Both lists and the folder are handed over before doSync returns, as the transfer follows
        // from its answer.
        mServer.setRequiredAttachmentInDest(send);
        mServer.setRequiredAttachmentInSrc(receive);
        mServer.setSourcePath(attachments.path());
        // Logged last, so a test that has seen this call finds `received` and the reply file in
        // place.
        note("doSync");
        return result;
    }
    QByteArray errorString(int code) override { return KVLBlackBerryServer::stringForErrorCode(code); }
    bool finalizeTheSync() override {
        note("finalizeTheSync");
        return true;
    }
    QStringList getFileNamesToSend() override { return {}; }
    void removeDesktopCustomIcons() override {}
    QString pathToiPhoneIcons() override { return {}; }
    QStringList customIconsToiPhone() override { return {}; }
    QStringList customIconsForSync() override { return {}; }
    bool isVirginSync() override { return false; }
    void setHint(const QString&) override {}
    void SyncHasSuccessfullyCompleted() override { note("SyncHasSuccessfullyCompleted"); }
    void SyncFailed() override { note("SyncFailed"); }
    void SyncHasCancelled() override { note("SyncHasCancelled"); }
    void connectionClosed() override { note("connectionClosed"); }
    void setForSyncCanelled() override { note("setForSyncCanelled"); }
    void setMIsBlackBerrySync(bool value) override { note(value ? "BlackBerrySync" : "phoneSync"); }

    // The calls so far, once `last` has been made `times` times (the server's thread may still be on its
    // way).
    QStringList callsUntil(const QString& last, qsizetype times = 1) {
        std::unique_lock lock(mMutex);
        // After ten seconds the calls are returned as they stand, so a call that never comes shows
        // as a failed comparison and not as a hang. `times` counts from the start of the test, not
        // from the last wait: after three syncs the fourth close is waited for with 4.
        mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mCalls.count(last) >= times; });
        return mCalls;
    }

    std::optional<QByteArray> received;

private:
    void note(const char* call) {
        // The waiting predicate reads mCalls under this same mutex, so a call cannot slip in
        // between its check and its sleep.
        std::lock_guard lock(mMutex);
        mCalls.append(QString::fromLatin1(call));
        mChanged.notify_all();
    }
    KVLBlackBerryServer& mServer;
    std::mutex mMutex;
    std::condition_variable mChanged;
    QStringList mCalls;
};

// Port 0 has the system pick a free port, so the real numbers must be asked of the server after
// startListener.
BlackBerryListenerSettings loopback() {
    BlackBerryListenerSettings settings;
    settings.common.bindAddress = QStringLiteral("127.0.0.1");
    settings.common.receiveTimeout = std::chrono::milliseconds(5000);
    settings.common.maxAttachmentBytes = 100000;
    settings.blackBerryDiscoveryPort = 0;
    settings.blackBerryPort = 0;
    settings.windowsDiscoveryPort = 0;
    settings.windowsPort = 0;
    // The discovery test names the same interface in its request; with both on loopback the
    // multicast stays on this machine.
    settings.windowsMulticastInterface = QStringLiteral("127.0.0.1");
    return settings;
}

class BlackBerryServer : public ::testing::TestWithParam<SyncDeviceKind> {
protected:
    // The delegate and the name source are in place before the listener starts, because a device
    // may connect from then on.
    void SetUp() override {
        mServer.setDelegate(&mDelegate);
        mServer.setCurrentUserNameSource([] { return QStringLiteral("Ann"); });
        ASSERT_TRUE(mServer.startListener());
    }
    // The listener threads end before the delegate they call goes.
    void TearDown() override { mServer.stopServer(); }
    std::uint16_t port() const {
        return GetParam() == SyncDeviceKind::BlackBerry ? mServer.blackBerryPort() : mServer.windowsPort();
    }
    // The script's kind is overwritten with the test's parameter, so the wire format and the port
    // cannot disagree and tests need not set it.
    BlackBerryPeerResult run(BlackBerryPeerScript script) {
        script.kind = GetParam();
        return runBlackBerryPeer(QStringLiteral("127.0.0.1"), port(), script);
    }

    // Declared before mDelegate, which keeps a reference to it: members are built in this order
    // and destroyed in reverse.
    KVLBlackBerryServer mServer{loopback()};
    RecordingDelegate mDelegate{mServer};
};

// Modes 0 and 2 send the file back; mode 1 does not. Attachments go both ways in fixed-width fields.
TEST_P(BlackBerryServer, FilesAndAttachmentsBothWays) {
    const QByteArray big(9000, 'x'); // three chunks
    mDelegate.reply = big;
    mDelegate.send = {255};
    mDelegate.receive = {0x1a2b};
    QFile attachment(QDir(mDelegate.attachments.path()).filePath("ff.kva"));
    ASSERT_TRUE(attachment.open(QIODevice::WriteOnly));
    attachment.write("desktop attachment");
    attachment.close();

    BlackBerryPeerScript script;
    script.database = "<Kevrolin6.2/>";
    script.attachments = {{"1a2b.kva", "device attachment"}};
    const BlackBerryPeerResult result = run(script);
    EXPECT_TRUE(result.completed) << result.error.toStdString();
    EXPECT_EQ(result.code, "00000000");
    // No wait is needed: the peer already has its result code, and that comes out of doSync.
    EXPECT_EQ(mDelegate.received, QByteArray("<Kevrolin6.2/>"));
    ASSERT_TRUE(result.returnedDatabase);
    EXPECT_EQ(*result.returnedDatabase, big);
    ASSERT_EQ(result.receivedAttachments.size(), 1u);
    EXPECT_EQ(result.receivedAttachments[0].name, "ff.kva");
    EXPECT_EQ(result.receivedAttachments[0].data, "desktop attachment");
    EXPECT_EQ(result.requestedNames, QList<QString>{"1a2b.kva"});
    QFile fetched(QDir(mDelegate.attachments.path()).filePath("1a2b.kva"));
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), "device attachment");
    // Windows Phone acknowledges every chunk, then the file.
    const int files = 2; // the exchange file (3 chunks) and the attachment (1 chunk)
    // Windows Phone gives 3 + 1 chunk answers and 2 file answers, 6 in all; BlackBerry gives the 2
    // file answers alone.
    EXPECT_EQ(result.chunkAnswers, GetParam() == SyncDeviceKind::WindowsPhone ? 3 + 1 + files : files);
    // connectionClosed is the last call of a sync, so once it is there the whole list can be
    // compared in order.
    EXPECT_EQ(mDelegate.callsUntil("connectionClosed"),
              (QStringList{"connectionReceived", "BlackBerrySync", "doSync", "finalizeTheSync",
                           "SyncHasSuccessfullyCompleted", "connectionClosed"}));

    mDelegate.mode = 1;
    // Result 10 goes out as "00000004" and, unlike the failures further down, lets the attachments
    // follow.
    mDelegate.result = 10;
    mDelegate.send.clear();
    script.mode = 1;
    const BlackBerryPeerResult overridden = run(script);
    EXPECT_TRUE(overridden.completed) << overridden.error.toStdString();
    EXPECT_EQ(overridden.code, "00000004");
    EXPECT_FALSE(overridden.returnedDatabase);
    EXPECT_EQ(overridden.requestedNames, QList<QString>{"1a2b.kva"});
}

// Only "ok" in some letter case accepts a file; an empty file is a size of "0" and two answers.
TEST_P(BlackBerryServer, FileAnswersAndEmptyFiles) {
    BlackBerryPeerScript script;
    script.database = "<Kevrolin6.2/>";
    script.fileAnswer = "oK";
    EXPECT_EQ(*run(script).returnedDatabase, mDelegate.reply);
    script.fileAnswer = "no";
    BlackBerryPeerResult refused = run(script);
    EXPECT_TRUE(refused.completed) << refused.error.toStdString();
    EXPECT_FALSE(refused.returnedDatabase); // skipped, the sync goes on
    mDelegate.reply.clear();
    BlackBerryPeerResult empty = run(script);
    EXPECT_TRUE(empty.completed) << empty.error.toStdString();
    // An empty array, not an empty optional: the file was sent with no bytes, while the refused
    // one above did not arrive.
    EXPECT_EQ(empty.returnedDatabase, QByteArray());
}

// Failures: the code text, or nothing and a closed connection for codes without one; a broken
// transfer after the merge has the delegate restore and re-arm.
TEST_P(BlackBerryServer, FailuresAndBrokenTransfers) {
    BlackBerryPeerScript script;
    script.database = "<Kevrolin6.2/>";
    // Code 9 is sent as 00000001 and 8 as 00000007. Code 7 has no text, so the peer reads nothing,
    // and its run still counts as completed.
    for (const auto& [code, text] : {std::pair{9, QByteArray("00000001")}, std::pair{8, QByteArray("00000007")},
                                     std::pair{7, QByteArray()}}) {
        mDelegate.result = code;
        const BlackBerryPeerResult result = run(script);
        EXPECT_TRUE(result.completed) << code << result.error.toStdString();
        EXPECT_EQ(result.code, text) << code;
        EXPECT_FALSE(result.returnedDatabase);
    }
    // Each sync, however it went, ends with the delegate told the connection closed.
    EXPECT_EQ(mDelegate.callsUntil("connectionClosed", 3).count("SyncFailed"), 3);

    // The merge now succeeds and the peer hangs up afterwards. This is the fourth sync of the
    // test, hence the totals of 4 below.
    mDelegate.result = 0;
    script.closeAtAttachments = true;
    run(script);
    const QStringList calls = mDelegate.callsUntil("connectionClosed", 4);
    EXPECT_EQ(calls.count("SyncFailed"), 4);
    EXPECT_EQ(calls.count("connectionClosed"), 4);
    EXPECT_TRUE(calls.contains("setForSyncCanelled"));

    // Too big, or cut short: no merge runs and the listener serves the next device.
    script = {};
    script.database = "<Kevrolin6.2/>";
    // Only the announced size is at fault here; the file itself is as short as before.
    script.sizeText = "999999999999";
    EXPECT_FALSE(run(script).error.isEmpty());
    script.sizeText.reset();
    script.closeMidFile = true;
    run(script);
    // Three failures, one broken transfer, one too big and one cut short make six. Waiting for the
    // sixth close keeps their calls out of the count taken next.
    mDelegate.callsUntil("connectionClosed", 6);
    script.closeMidFile = false;
    const int syncs = static_cast<int>(mDelegate.callsUntil("doSync").count("doSync"));
    EXPECT_TRUE(run(script).completed);
    // The wait is for one doSync in total and returns at once, yet the new call is already logged,
    // since the peer could not have completed without its result.
    EXPECT_EQ(mDelegate.callsUntil("doSync").count("doSync"), syncs + 1);
}

// The lambda's texts become part of the test names, so they must differ from each other and hold
// neither blanks nor punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, BlackBerryServer,
                         ::testing::Values(SyncDeviceKind::BlackBerry, SyncDeviceKind::WindowsPhone),
                         [](const auto& info) {
                             return std::string(info.param == SyncDeviceKind::BlackBerry ? "BlackBerry"
                                                                                         : "WindowsPhone");
                         });

TEST(BlackBerryDiscovery, UnicastAndMulticastReplies) {
    KVLBlackBerryServer server(loopback());
    server.setCurrentUserNameSource([] { return QStringLiteral("\u00c5sa"); });
    ASSERT_TRUE(server.startListener());
    // One byte more than gethostname may fill, so the name stays terminated even if it is cut.
    char host[101] = {};
    ::gethostname(host, 100);

    const QByteArray reply =
        blackBerryDiscoveryRequest("127.0.0.1", server.blackBerryDiscoveryPort(), std::chrono::seconds(30));
    // The length is counted in UTF-8 bytes. For a host "pc" that is 2, plus 7 for the fixed middle
    // part, plus 4 for the three letters of the name, whose first takes two bytes: 13 bytes and 87
    // zeros.
    QByteArray expected = QByteArray(host) + "$#*6.0," + QString::fromUtf8("\u00c5sa").toUtf8();
    expected.append(QByteArray(100 - expected.size(), '\0'));
    EXPECT_EQ(reply, expected);

    // Asked through a multicast group, and the answer holds the host name alone, without version
    // or user.
    const QByteArray windows = windowsDiscoveryRequest("239.0.0.222", server.windowsDiscoveryPort(), "127.0.0.1",
                                                       std::chrono::seconds(30));
    QByteArray hostField(host);
    hostField.append(QByteArray(100 - hostField.size(), '\0'));
    EXPECT_EQ(windows, hostField);

    // Stopped, nothing answers.
    server.stopServer();
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(server.blackBerryDiscoveryPort(), 0);
}

// A count takes 10 bytes and a name 260, both filled up with zeros. The expected arrays need an
// explicit length, or they would end at their first zero. A host of 120 bytes is cut at 100, which
// leaves no room for the version or the user.
TEST(BlackBerryFields, FixedWidths) {
    EXPECT_EQ(KVLBlackBerryServer::countField(0), QByteArray("0\0\0\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(KVLBlackBerryServer::nameField("ff.kva").size(), 260);
    EXPECT_TRUE(KVLBlackBerryServer::nameField("ff.kva").startsWith(QByteArray("ff.kva\0", 7)));
    const QByteArray longHost(120, 'h');
    EXPECT_EQ(KVLBlackBerryServer::blackBerryDiscoveryReply(longHost, "Ann"), QByteArray(100, 'h'));
}

} // namespace

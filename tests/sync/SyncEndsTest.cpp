// How a phone sync ends when the device misbehaves: every end reaches the
// delegate, a slow device is cut off, a device sends no more than the cap
// before its password was checked, and a cancel is the last word.
#include "PhoneSyncTestSupport.h"
#include "SyncTestSupport.h"

#include <QElapsedTimer>

using namespace kv;
using namespace kvsynctest;

namespace {

class SyncEnds : public PhoneSyncFixture {
protected:
    // The server again, with other limits.
    void restartServer(const SyncListenerSettings& changed) {
        server.reset();
        server = std::make_unique<KCServer>(changed);
        server->setDelegate(controller.get());
        ASSERT_TRUE(server->startListener());
    }
    bool workFolderEmpty() const {
        return QDir(settings.workingFolderRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
    }
};

// A mode answer other than "OK" skips the flow; the sync still ends for the
// delegate: the panel goes and the kinds it stopped listen again.
TEST_F(SyncEnds, AModeAnswerOtherThanOKEndsTheSync) {
    KCServer* s = server.get();
    controller->listeners().addServer({[s] { return s->startListener(); }, [s] { s->stopServer(); }});
    controller->listeners().addKind({SyncDeviceKind::Android, [s] { s->startAndroidDiscovery(); },
                                     [s] { s->stopAndroidListener(); }});
    ASSERT_TRUE(controller->listeners().startAll());
    ASSERT_TRUE(server->androidDiscoveryRunning());
    for (const QByteArray& answer : {QByteArray("NO"), QByteArray("ok")}) {
        SCOPED_TRACE(answer.constData());
        setMode(2);
        const QByteArray before = userDataHash(recordFile());
        const qsizetype calls = ui.snapshot().size();
        SyncPeerScript sc = script(SyncDeviceKind::IPhone, phoneDatabase(user()));
        sc.modeAnswer = answer;
        const SyncPeerResult r = sync(sc);
        EXPECT_TRUE(r.completed) << r.error.toStdString(); // "EndConnection" still came
        EXPECT_FALSE(controller->syncRunning()) << r.transcript.join(" ").toStdString();
        EXPECT_EQ(ui.snapshot().mid(calls), (QStringList{"display", "dismiss"}));
        EXPECT_TRUE(server->androidDiscoveryRunning());
        EXPECT_EQ(userDataHash(recordFile()), before);
        EXPECT_TRUE(workFolderEmpty());
    }
}

// A device that trickles its file is cut off by the whole sync's deadline, or
// by the minimum rate; the record file stays byte for byte as it was.
TEST_F(SyncEnds, ATricklingDeviceIsCutOff) {
    struct Row {
        const char* name;
        std::chrono::milliseconds deadline;
        std::int64_t minRate;
    };
    const Row rows[] = {
        {"deadline", std::chrono::milliseconds(1500), 0},
        {"minimum rate", std::chrono::minutes(10), 4096},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SyncListenerSettings limited = settings;
        limited.receiveTimeout = std::chrono::seconds(5); // longer than the trickle's pauses
        limited.syncDeadline = row.deadline;
        limited.minTransferBytesPerSecond = row.minRate;
        limited.transferRateGrace = std::chrono::milliseconds(500);
        restartServer(limited);
        const QByteArray before = userDataHash(recordFile());
        setMode(1);
        SyncPeerScript sc = script(SyncDeviceKind::Android, phoneDatabase(user()));
        ASSERT_GT(sc.databaseFiles[0].data.size(), 4096); // a whole trickle would take minutes
        sc.trickleInterval = std::chrono::milliseconds(20);
        QElapsedTimer clock;
        clock.start();
        const SyncPeerResult r = sync(sc);
        EXPECT_FALSE(r.completed);
        EXPECT_LT(clock.elapsed(), 30000) << r.error.toStdString();
        EXPECT_FALSE(controller->syncRunning());
        EXPECT_TRUE(ui.snapshot().contains("dismiss"));
        EXPECT_EQ(userDataHash(recordFile()), before);
        EXPECT_TRUE(workFolderEmpty());
    }
}

// Before the merge has checked the sync password a device may send only so
// much; past it the sync is refused and nothing it sent stays on disk.
TEST_F(SyncEnds, ADeviceThatSendsPastThePrePasswordCapIsRefused) {
    SyncListenerSettings capped = settings;
    const QByteArray database = phoneDatabase(user());
    capped.maxBytesBeforePassword = database.size() + 50000;
    restartServer(capped);
    setMode(2);

    SyncPeerScript within = script(SyncDeviceKind::IPhone, database);
    within.attachments = {{"1.kva", QByteArray(40000, 'a')}};
    const SyncPeerResult ok = sync(within);
    ASSERT_TRUE(ok.completed) << ok.error.toStdString();

    const QByteArray afterFirst = userDataHash(recordFile());
    SyncPeerScript past = script(SyncDeviceKind::IPhone, database);
    past.attachments = {{"2.kva", QByteArray(30000, 'b')}, {"3.kva", QByteArray(30000, 'c')}};
    const SyncPeerResult refused = sync(past);
    EXPECT_FALSE(refused.completed);
    EXPECT_EQ(userDataHash(recordFile()), afterFirst);
    EXPECT_FALSE(QFileInfo::exists(QDir(desktop().dbSyncAttachmentFolderPath()).filePath("2.kva")));
    EXPECT_TRUE(workFolderEmpty());
    EXPECT_FALSE(controller->syncRunning());
}

// After the device cancelled, the desktop sends nothing more ("EndConnection" included).
TEST_F(SyncEnds, ACancelIsTheLastWord) {
    for (const bool atDatabase : {true, false}) {
        SCOPED_TRACE(atDatabase ? "at the database" : "at the desktop's files");
        setMode(2);
        SyncPeerScript sc = script(SyncDeviceKind::IPhone, phoneDatabase(user()));
        sc.timeout = std::chrono::seconds(5);
        (atDatabase ? sc.cancelAtDatabase : sc.cancelAtDesktopFiles) = true;
        const SyncPeerResult r = sync(sc);
        EXPECT_FALSE(r.transcript.contains("EndConnection")) << r.transcript.join(" ").toStdString();
        EXPECT_FALSE(controller->syncRunning());
        EXPECT_TRUE(log.snapshot().endsWith("Sync: Sync Cancelled"));
    }
}

} // namespace

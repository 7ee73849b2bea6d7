// A device sync killed at each change it makes on disk: the desktop, in a
// process of its own, runs a whole sync over loopback against the test peer
// and gets SIGKILL just before its n-th file-system change from the merge on
// (FileStepKiller), for every n. The next launch (the leftover sweep, then the
// record file's open) must find the record file and its "Files" folder both
// from before the sync or both from after it, nothing of the sync beside the
// record file, and nothing left in the sync's own folder.
#include "FileStepKiller.h"
#include "PhoneSyncTestSupport.h"
#include "SyncTestSupport.h"

#include "platform/FolderTransfer.h"
#include "sync/KVLBlackBerryServer.h"
#include "sync/SyncWorkFolder.h"

#include "BlackBerryTestPeer.h"

#include <algorithm>
#include <map>

using namespace kv;
using namespace kvsynctest;

namespace {

// Passes every call on, and arms the killer on the sync's thread as the merge begins.
class ArmingDelegate : public SyncServerDelegate {
public:
    // Holds only a reference, so the delegate passed in must outlive this one; syncInThisProcess()
    // declares the controller first for that reason.
    explicit ArmingDelegate(SyncServerDelegate& inner) : d(inner) {}
    void watchConnection(std::function<bool()> ended) override { d.watchConnection(std::move(ended)); }
    void connectionReceived(SyncDeviceKind kind) override { d.connectionReceived(kind); }
    QString getPathToStoreiPhoneDocs() override { return d.getPathToStoreiPhoneDocs(); }
    bool cleanUpiPhonesDBDirectory() override { return d.cleanUpiPhonesDBDirectory(); }
    int syncMode() override { return d.syncMode(); }
    bool backupDocument() override { return d.backupDocument(); }
    QString getPathToStoreiPhoneAttachments() override { return d.getPathToStoreiPhoneAttachments(); }
    // Arming comes before the forwarded call: the other way round, the merge's own file changes
    // would have passed uncounted and no kill could land among them. What the sync does on disk
    // before this call is left out of the numbering.
    int doSync() override {
        FileStepKiller::arm();
        return d.doSync();
    }
    QByteArray errorString(int code) override { return d.errorString(code); }
    bool finalizeTheSync() override { return d.finalizeTheSync(); }
    QStringList getFileNamesToSend() override { return d.getFileNamesToSend(); }
    void removeDesktopCustomIcons() override { d.removeDesktopCustomIcons(); }
    QString pathToiPhoneIcons() override { return d.pathToiPhoneIcons(); }
    QStringList customIconsToiPhone() override { return d.customIconsToiPhone(); }
    QStringList customIconsForSync() override { return d.customIconsForSync(); }
    bool isVirginSync() override { return d.isVirginSync(); }
    void setHint(const QString& hint) override { d.setHint(hint); }
    void SyncHasSuccessfullyCompleted() override { d.SyncHasSuccessfullyCompleted(); }
    void SyncFailed() override { d.SyncFailed(); }
    void SyncHasCancelled() override { d.SyncHasCancelled(); }
    void connectionClosed() override { d.connectionClosed(); }
    void setForSyncCanelled() override { d.setForSyncCanelled(); }
    void setMIsBlackBerrySync(bool value) override { d.setMIsBlackBerrySync(value); }

private:
    SyncServerDelegate& d;
};

// The records as titles, each with the bytes of its attachment file.
using DesktopState = std::map<QString, QByteArray>;

// Failure text for one state, in title order because the map is sorted. Printable ASCII contents
// appear as they are, anything else as its first 6 bytes in 12 hex digits, so enciphered files
// stay readable in the log.
std::string describe(const DesktopState& state) {
    std::string out;
    for (const auto& [title, file] : state) {
        out += title.toStdString();
        // Null means the record has no attachment and only its title is printed. An empty file
        // that is not null still gets its "=", so the two cases look different.
        if (!file.isNull()) {
            const bool text = std::all_of(file.begin(), file.end(), [](char c) { return c >= ' ' && c < 127; });
            out += "=" + (text ? file : "enciphered " + file.left(6).toHex()).toStdString();
        }
        out += "; ";
    }
    return out;
}

// A record in the shape the BlackBerry exchange file takes. The id decides whether the merge meets
// an existing desktop record or a new one; without an attachment name the "Attachment" key is left
// out altogether instead of being set empty.
QVariantMap deviceRecord(quint32 id, const QString& title, const QString& date, const QString& attachment = {}) {
    QVariantMap r{{"RecordUniqueID", qlonglong(id)}, {"PalmUID", 0},      {"TypeUID", kUnfiled},
                  {"CategoryUID", kUnfiled},        {"Field 1", title},  {"Field 2", "secret"},
                  {"Field 10", date},               {"NoteColumn", ""}, {"timestamp", 1900000000.0}};
    if (!attachment.isEmpty())
        r.insert("Attachment", QVariantMap{{"AttacmentName", attachment}, {"Passkey", "key"}});
    return r;
}

// The attachment's name is the record id in lower-case hex without padding: 0x7001 gives
// "7001.kva". Both the peers' scripts and relaunch() build names here, so they must agree with
// what the sync stores under "Files".
QString fileName(quint32 id) {
    return QString::number(id, 16) + ".kva";
}

struct Row {
    const char* name;
    SyncDeviceKind kind;
    int mode;
    bool phoneRefuses = false; // the phone answers "SyncFailed" at the end: the backup goes back
};

// GoogleTest finds this by argument type and prints the row's name for the parameter, where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// SetUp() builds one desktop and keeps a copy of it; each run then starts from restorePristine(),
// syncs in a child through syncInThisProcess(), and is judged in the parent by relaunch() and
// leftovers(). The parent keeps the record file closed between these steps, so the child is the
// only one to have it open.
class DeviceSyncCommit : public kvtest::ServiceFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        if (!FileStepKiller::supported())
            GTEST_SKIP() << "no system-call filter for this architecture";
        ServiceFixture::SetUp();
        mSavedCache = qgetenv("XDG_CACHE_HOME");
        // The cache goes inside home(), so the sync's work folder is wiped and put back along with
        // the record file, and cacheRoot() can look for leftovers there without touching the
        // user's real cache.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home() + "/.cache"));
        // The desktop: two records with attachments and one without.
        KevrolinDataBaseWrapper& w = open();
        for (const char* title : {"D1", "D2", "D3"}) {
            QString attachment;
            if (QByteArray(title) != "D3") {
                attachment = path(QString("%1.txt").arg(title));
                kvtest::writeFile(attachment, QByteArray("desktop file of ") + title);
            }
            ASSERT_EQ(w.addNewItem(item(title, "2024-01-01 10:00:00 +0000", attachment)), 0);
        }
        // The ids are read back after the records are added, since the phone's and device's
        // records must carry the same ids to be merged with D1 and D3 instead of arriving as new
        // ones.
        for (int i = 0; i < w.mItems().size(); ++i)
            mIDs[w.mItems().at(i).toMap().value(keys::kField1).toString()] =
                w.mItems().at(i).toMap().value(keys::kRecordUniqueID).toUInt();
        mUser = w.getDefaultUser();
        mRecordFile = w.databasePath();
        // Needs mUser and mIDs, so it cannot move above the lines that fill them.
        mHandheld = handheldDatabase();
        // The record file and the settings are closed before the copy is taken, so that "pristine"
        // is a finished state on disk and not one caught in use.
        mWrapper.reset();
        mDefaults.reset();
        QString error;
        ASSERT_TRUE(copyFolderVerified(home(), path("pristine"), FileOperations::system(), &error))
            << error.toStdString();
    }
    void TearDown() override {
        qputenv("XDG_CACHE_HOME", mSavedCache);
        ServiceFixture::TearDown();
    }

    QString cacheRoot() const { return home() + "/.cache/kevrolin/sync"; }

    // Puts home() back exactly as SetUp() left it. The whole tree is deleted first, because
    // copying over it would keep files a killed sync had added, and QFile::copy refuses a target
    // that exists.
    void restorePristine() {
        mWrapper.reset();
        mDefaults.reset();
        ASSERT_TRUE(QDir(home()).removeRecursively());
        // Hidden entries are asked for by name; without that flag anything under ".cache" or
        // another dotted name would be missing from the restored tree.
        QDirIterator it(path("pristine"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            const QString target = home() + "/" + QDir(path("pristine")).relativeFilePath(entry.filePath());
            // A folder is created itself, a file only gets its parent folder. Empty folders
            // therefore survive, and the order in which the iterator delivers entries does not
            // matter.
            ASSERT_TRUE(QDir().mkpath(entry.isDir() ? target : QFileInfo(target).absolutePath()));
            ASSERT_TRUE(entry.isDir() || QFile::copy(entry.filePath(), target)) << target.toStdString();
        }
    }

    // The phone's side: D1 changed there with an attachment of its own (the
    // same file name as the desktop's), P1 new with an attachment, D3 as it was.
    QByteArray handheldDatabase() {
        const QString file = path("phone/KevrolinDataBase.db");
        QFile::remove(file);
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            // The inner block ends the fixture's life before the bytes are read back below, so the
            // file is read only once its writer is gone.
            test::FixtureFile f(file);
            f.schema();
            f.info(9, mUser, mUser);
            // D1 gets a new title as well as a new attachment, so a merged state differs from the
            // old one in its map key and in its bytes. D3 keeps its title and a stamp of 300, far
            // below the 2e9 of the two records changed on the phone.
            f.record({.uid = "U1", .duid = mIDs["D1"], .category = "", .type = kUnfiled, .value1 = "D1 phone",
                      .flags = 4, .attachmentName = "d1.jpg", .passKey = "k", .stamp = 2e9});
            f.record({.uid = "U2", .duid = 0x7001, .category = "", .type = kUnfiled, .value1 = "P1", .flags = 4,
                      .attachmentName = "p1.jpg", .passKey = "k", .stamp = 2e9});
            f.record({.uid = "U3", .duid = mIDs["D3"], .category = "", .type = kUnfiled, .value1 = "D3",
                      .stamp = 300});
        }
        return kvtest::readFile(file);
    }
    std::vector<SyncPeerFile> phoneAttachments() {
        return {{fileName(mIDs["D1"]), "phone file of D1"}, {fileName(0x7001), "phone file of P1"}};
    }

    // A whole sync in this (child) process, as the application runs it: its
    // exit status is 0 when the device saw the sync through.
    int syncInThisProcess(const Row& row) {
        // Opened here, in the child, because callers arrive with mWrapper closed.
        KevrolinDataBaseWrapper& w = open();
        // The value comes first and the key second.
        mDefaults->setValue(row.mode, PhoneSyncController::kSelectedSyncModeKey);
        RecordingUI ui;
        SyncListenerSettings settings;
        settings.bindAddress = "127.0.0.1";
        // Port 0 lets the system pick a free port, so parallel test runs do not collide; the peer
        // learns the real one from the server once it listens.
        settings.iPhonePort = settings.androidPort = settings.androidDiscoveryPort = 0;
        settings.receiveTimeout = std::chrono::seconds(30);
        // Pauses the sync asks for return at once, which matters when the whole sync is repeated
        // for every file change.
        settings.sleep = [](std::chrono::milliseconds) {};
        PhoneSyncController controller(w, *mDefaults, ui, settings);
        controller.setMasterPassword([] { return QString(); });
        // The server is given this wrapper and not the controller itself; otherwise the killer
        // would never be armed.
        ArmingDelegate delegate(controller);
        bool done = false;
        if (row.kind == SyncDeviceKind::BlackBerry) {
            BlackBerryListenerSettings bb;
            bb.common = settings;
            bb.blackBerryDiscoveryPort = bb.blackBerryPort = bb.windowsDiscoveryPort = bb.windowsPort = 0;
            bb.windowsMulticastInterface = "127.0.0.1";
            KVLBlackBerryServer server(bb);
            server.setDelegate(&delegate);
            controller.setBlackBerryDriver(server.mergeDriver());
            // Status 3 sets a listener that did not start apart from a sync that ran and was not
            // completed, which gives 1.
            if (!server.startBlackBerryListener())
                return 3;
            BlackBerryPeerScript s;
            s.kind = row.kind;
            s.mode = row.mode;
            s.database = blackBerryExchangeFile(
                {{"Records", QVariantList{deviceRecord(mIDs["D1"], "D1 device", "2024-06-01 10:00:00 +0000", "d1.jpg"),
                                          deviceRecord(0x7001, "P1", "2024-06-01 10:00:00 +0000", "p1.jpg")}}},
                mUser);
            // The same file name as the desktop's attachment of D1 but other bytes, so the stored
            // file shows which side it came from.
            s.attachments = {{fileName(mIDs["D1"]), "device file of D1"}, {fileName(0x7001), "device file of P1"}};
            const BlackBerryPeerResult r = runBlackBerryPeer("127.0.0.1", server.blackBerryPort(), s);
            done = r.completed && (r.code == "00000000" || r.code == "00000004");
            // The peer's return only ends the device's side of the talk. The server is stopped
            // once the sync has given up its lock, so that its last steps are not cut short.
            waitUntilNoSync();
            server.stopServer();
        } else {
            KCServer server(settings);
            server.setDelegate(&delegate);
            if (!server.startListener())
                return 3;
            SyncPeerScript s;
            s.kind = row.kind;
            s.databaseFiles = {{"KevrolinDataBase.db", mHandheld}};
            s.attachments = phoneAttachments();
            if (row.phoneRefuses)
                s.finalAnswer = "SyncFailed";
            const SyncPeerResult r = runSyncPeer("127.0.0.1", server.iPhonePort(), s);
            // A refusing phone gives false here even when the exchange went as scripted, so such a
            // row ends with status 1, as the test expects.
            done = r.completed && r.failureCode.isEmpty() && !row.phoneRefuses;
            waitUntilNoSync();
            server.stopServer();
        }
        mWrapper.reset();
        return done ? 0 : 1;
    }
    static void waitUntilNoSync() {
        // Polls without a time limit of its own and relies on the sync releasing the lock.
        while (SyncLock::shared().holder())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The next launch: the sync's leftovers swept, the record file opened.
    DesktopState relaunch() {
        // The sweep runs before the open, in the order of a real launch, so the open has to
        // recover from what is beside the record file alone.
        SyncWorkFolder::removeLeftovers(cacheRoot());
        KevrolinDataBaseWrapper& w = open();
        DesktopState state;
        const QString files = QFileInfo(mRecordFile).absolutePath() + "/Files";
        for (const QVariant& entry : w.mItems()) {
            const QVariantMap record = entry.toMap();
            const QString title = record.value(keys::kField1).toString();
            // The file's bytes are taken as stored, not decrypted. Comparing states is thus a byte
            // comparison, and two whole runs of one row have to store the same bytes.
            state[title] = record.contains(keys::kAttachment)
                               ? kvtest::readFile(files + "/" + fileName(record.value(keys::kRecordUniqueID).toUInt()))
                               : QByteArray();
        }
        mWrapper.reset();
        mDefaults.reset();
        return state;
    }
    // What a sync leaves beside the record file or in its own folder.
    QStringList leftovers() const {
        QStringList found;
        const QDir data = QFileInfo(mRecordFile).absoluteDir();
        for (const QString& name : data.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            if (name.startsWith(".kevrolin-build-") || name.startsWith("temp.") ||
                name.startsWith(".kevrolin-exchange") || name.startsWith(".kevrolin-restore"))
                found << name;
        // Whatever is found in the sync's own folder counts, while beside the record file only the
        // four known prefixes do, since the record file and "Files" belong there. A folder that
        // does not exist yields an empty list.
        for (const QString& name : QDir(cacheRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            found << ".cache/kevrolin/sync/" + name;
        return found;
    }

    QByteArray mSavedCache;
    std::map<QString, quint32> mIDs;
    QString mUser;
    QString mRecordFile;
    QByteArray mHandheld;
};

// Each row once whole (how many changes it makes, and what it leaves), then
// killed before each of those changes in turn.
TEST_P(DeviceSyncCommit, AKillAtEachFileChangeLeavesTheRecordFileAndItsAttachmentsFromOneSide) {
    const Row& row = GetParam();
    restorePristine();
    const DesktopState before = relaunch();
    ASSERT_EQ(before.size(), 3u);
    ASSERT_FALSE(before.at("D1").isEmpty());
    // A baseline holding this marker in place of file contents would let a lost attachment pass as
    // the state from before the sync.
    ASSERT_NE(before.at("D1"), "<missing>");

    // Once whole: how many changes the sync makes, and what it leaves.
    restorePristine();
    // Changes are numbered from 1, so 0 kills at none of them and the run goes to its end with
    // whole.calls as the count.
    const FileStepKiller::Outcome whole = FileStepKiller::run(0, [&] { return syncInThisProcess(row); });
    ASSERT_TRUE(whole.problem.empty()) << whole.problem;
    if (whole.exitStatus == FileStepKiller::kNoFilter)
        GTEST_SKIP() << "the system refuses a seccomp filter with a user-notification listener here";
    // Shows that doSync() was reached; without it the count would say nothing about the merge.
    ASSERT_TRUE(whole.armed);
    ASSERT_EQ(whole.exitStatus, row.phoneRefuses ? 1 : 0);
    DesktopState synced = relaunch();
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    if (row.phoneRefuses) {
        // The backup went back; a kill between the merge and the refusal leaves the phone's side.
        EXPECT_EQ(synced, before) << describe(synced);
        // The refused run ends where it began and so cannot supply the merged state. A second run
        // with an accepting phone does, while whole.calls stays that of the refused run, so the
        // kills below also fall on the changes that put the backup back.
        Row accepted = row;
        accepted.phoneRefuses = false;
        restorePristine();
        ASSERT_EQ(FileStepKiller::run(0, [&] { return syncInThisProcess(accepted); }).exitStatus, 0);
        synced = relaunch();
    }
    // Were both states equal, the check in the loop could not tell a finished sync from one that
    // did nothing.
    EXPECT_NE(synced, before);
    ASSERT_GT(whole.calls, 10);

    for (int n = 1; n <= whole.calls; ++n) {
        SCOPED_TRACE("killed at file change " + std::to_string(n) + " of " + std::to_string(whole.calls));
        // Each kill leaves home() part-way through, and change n only means the same step again if
        // the run starts from the same files.
        restorePristine();
        const FileStepKiller::Outcome killed = FileStepKiller::run(n, [&] { return syncInThisProcess(row); });
        ASSERT_TRUE(killed.problem.empty()) << killed.problem;
        // Not being killed means the sync ended before its n-th change, so the numbering from the
        // whole run no longer fits.
        ASSERT_TRUE(killed.killed) << "the sync made fewer changes this time";
        const DesktopState state = relaunch();
        // A mixture fits neither side: "D1 phone" with the desktop's old attachment bytes, say, or
        // P1 present while D1 is still the old record.
        EXPECT_TRUE(state == before || state == synced)
            << "before: " << describe(before) << "\nafter: " << describe(synced) << "\nfound: " << describe(state);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
        // Stops at the first bad kill point. It also catches a failed assertion inside
        // restorePristine(), which returns from that helper only and not from the test.
        if (HasFailure())
            return;
    }
}

// The last argument turns each row's name into part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Syncs, DeviceSyncCommit,
    ::testing::Values(Row{"iPhoneHandheldOverrides", SyncDeviceKind::IPhone, 1},
                      Row{"iPhoneHandheldOverridesThenThePhoneRefuses", SyncDeviceKind::IPhone, 1, true},
                      Row{"iPhoneTwoWay", SyncDeviceKind::IPhone, 2},
                      Row{"BlackBerryDeviceOverrides", SyncDeviceKind::BlackBerry, 1},
                      Row{"BlackBerryTwoWay", SyncDeviceKind::BlackBerry, 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

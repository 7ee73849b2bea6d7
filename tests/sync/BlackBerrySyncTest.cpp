// BlackBerry and Windows Phone syncs end to end: the test peer plays the
// device against the real server, controller, merge and record file.
#include "PhoneSyncTestSupport.h"
#include "SyncTestSupport.h"

#include "sync/KVLBlackBerryServer.h"
#include "sync/KVLBlackBerryXMLParser.h"

#include "BlackBerryTestPeer.h"

using namespace kv;
using namespace kvsynctest;

namespace {

// Runs whole syncs over loopback: a scripted peer sends an exchange file to the real server, whose
// delegate is the real controller, and the tests then compare the peer's result, the desktop's
// record file and the Files folder beside it. The records made here differ only in id, title and
// date; device() wraps them into a script and run() plays it and waits until the controller is
// idle. Each test sets the mode twice, with setMode for the desktop and in the script for the
// device. The cases are the three modes, an enciphered exchange, failures that must leave the
// user's data alone, and a user the desktop does not know.
QVariantMap deviceRecord(qlonglong id, const QString& title, const QString& date) {
    return {{"RecordUniqueID", id},       {"PalmUID", 0},         {"TypeUID", kUnfiled}, {"CategoryUID", kUnfiled},
            {"Field 1", title},           {"Field 2", "secret"},  {"Field 10", date},    {"NoteColumn", ""},
            {"timestamp", 1700000000.0}};
}

// The base fixture already brings the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class BlackBerrySync : public PhoneSyncFixture, public ::testing::WithParamInterface<SyncDeviceKind> {
protected:
    // The base comes first, since it makes the settings and the controller used below.
    void SetUp() override {
        PhoneSyncFixture::SetUp();
        BlackBerryListenerSettings bb;
        bb.common = settings;
        bb.blackBerryDiscoveryPort = bb.blackBerryPort = bb.windowsDiscoveryPort = bb.windowsPort = 0;
        bb.windowsMulticastInterface = "127.0.0.1";
        blackBerry = std::make_unique<KVLBlackBerryServer>(bb);
        // Both directions are joined before the listener starts: the server calls the controller
        // as its delegate, and the controller gets the server's merge driver.
        blackBerry->setDelegate(controller.get());
        controller->setBlackBerryDriver(blackBerry->mergeDriver());
        ASSERT_TRUE(blackBerry->startListener());
        // Each test starts with this one desktop record and its attachment, and the expected
        // titles and file names count on both.
        ASSERT_EQ(desktop().addNewItem(item("Desk", "2024-01-01 10:00:00 +0000", attachment("desk.txt"))), 0);
    }
    void TearDown() override {
        // The server holds a plain pointer to the controller, so it has to go while the controller
        // still exists.
        blackBerry.reset();
        PhoneSyncFixture::TearDown();
    }

    // Writes a file for addNewItem to take in. The stored copy is later found under the record's
    // id, not under this name.
    QString attachment(const QString& name) {
        const QString file = path(name);
        kvtest::writeFile(file, "content of " + name.toUtf8());
        return file;
    }
    QString filesFolder() { return QDir(QFileInfo(recordFile()).absolutePath()).filePath("Files"); }

    BlackBerryPeerResult run(BlackBerryPeerScript s) {
        s.kind = GetParam();
        const std::uint16_t port =
            GetParam() == SyncDeviceKind::BlackBerry ? blackBerry->blackBerryPort() : blackBerry->windowsPort();
        BlackBerryPeerResult result = runBlackBerryPeer("127.0.0.1", port, s);
        // The peer can be finished before the desktop is; without this wait a test could look at
        // the record file too early.
        waitIdle();
        return result;
    }
    // The file is written for the fixture's own user, which the desktop knows. With an empty
    // password the values stay in the clear.
    BlackBerryPeerScript device(int mode, const QVariantList& records, const QString& password = {}) {
        BlackBerryPeerScript s;
        s.mode = mode;
        s.database = blackBerryExchangeFile({{"Records", records}}, user(), password);
        return s;
    }
    // The desktop chooses the id when the record is added, so the name has to be worked out from
    // it: an id of 77 would give 4d.kva.
    QByteArray deskAttachmentName() {
        const int i = indexOf(desktop(), "Desk");
        return QByteArray::number(desktop().mItems().at(i).toMap().value("RecordUniqueID").toUInt(), 16) + ".kva";
    }
    // Titles in a returned exchange file, deciphered as the device does with its password.
    static QStringList titlesIn(const QByteArray& xml, const QString& password = {}) {
        // The titles are still enciphered after parsing, so each is deciphered here with the
        // password given. A file that cannot be read gives an empty list.
        KVLBlackBerryXMLParser reader;
        const auto read = reader.parseBytes(xml);
        const BlowfishWrapper cipher(password);
        QStringList titles;
        if (read)
            for (const QVariant& r : read->value("Records").toList()) {
                const QString value = r.toMap().value("Field 1").toString();
                // A title that is no hexadecimal text becomes a marker, so clear text in an
                // enciphered file fails the comparison.
                titles << (password.isEmpty() ? value
                                              : KVLBlackBerryXMLParser::decriptedStringForString(value, cipher)
                                                    .value_or("<not hexadecimal>"));
            }
        // Sorted, so the order of the records in the file does not matter; expected lists must be
        // in alphabetical order.
        titles.sort();
        return titles;
    }

    std::unique_ptr<KVLBlackBerryServer> blackBerry;
};

TEST_P(BlackBerrySync, DesktopOverridesDevice) {
    setMode(0);
    // The device's only record must be gone from both sides afterwards, as mode 0 takes nothing
    // from the device.
    const BlackBerryPeerResult r = run(device(0, {deviceRecord(500, "Gone", "2011-03-04 17:05:00 +0100")}));
    ASSERT_TRUE(r.completed) << r.error.toStdString();
    EXPECT_EQ(r.code, "00000000");
    ASSERT_TRUE(r.returnedDatabase);
    EXPECT_EQ(titlesIn(*r.returnedDatabase), QStringList{"Desk"});
    ASSERT_EQ(r.receivedAttachments.size(), 1u);
    EXPECT_EQ(r.receivedAttachments[0].name, deskAttachmentName());
    // Compared with the stored file, not with the text attachment() wrote: the bytes travel as
    // they lie in the Files folder.
    EXPECT_EQ(r.receivedAttachments[0].data, kvtest::readFile(QDir(filesFolder()).filePath(deskAttachmentName())));
    EXPECT_EQ(desktopTitles(), QStringList{"Desk"});
    EXPECT_TRUE(log.snapshot().contains("Sync: Sync Completed"));
    // A completed sync leaves behind neither the password it worked with nor anything in the
    // working folder.
    EXPECT_TRUE(KevrolinDataBaseWrapper::passwordForSync().isEmpty());
    EXPECT_TRUE(QDir(settings.workingFolderRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_P(BlackBerrySync, DeviceOverridesExistingUser) {
    setMode(1);
    QVariantMap withFile = deviceRecord(77, "Phone", "2011-03-04 17:05:00 +0100");
    withFile.insert("Attachment", QVariantMap{{"AttacmentName", "d.txt"}, {"Passkey", "key"}});
    BlackBerryPeerScript s = device(1, {withFile});
    // The peer has to offer the attachment under its record's id: 77 is 4d in hexadecimal.
    s.attachments = {{"4d.kva", "device bytes"}};
    const BlackBerryPeerResult r = run(s);
    ASSERT_TRUE(r.completed) << r.error.toStdString();
    EXPECT_EQ(r.code, "00000004");
    EXPECT_FALSE(r.returnedDatabase);
    EXPECT_TRUE(r.receivedAttachments.empty());
    EXPECT_EQ(r.requestedNames, QList<QString>{"4d.kva"});
    // Desk is gone: in mode 1 the device's records replace those of the desktop.
    EXPECT_EQ(desktopTitles(), QStringList{"Phone"});
    EXPECT_EQ(kvtest::readFile(QDir(filesFolder()).filePath("4d.kva")), "device bytes");
    const int i = indexOf(desktop(), "Phone");
    // The offset is kept as the device wrote it, with no conversion to another time zone.
    EXPECT_EQ(desktop().mItems().at(i).toMap().value("Field 10").toString(), "2011-03-04 17:05:00 +0100");
    // The readable name comes from the record's Attachment entry, while the stored file is named
    // after the id.
    EXPECT_EQ(desktop().attachmentName(i), "d.txt");
}

// Each side has one record with an attachment that the other lacks, so both must end with the two
// records and each attachment crosses once. Id 78 is 4e in hexadecimal.
TEST_P(BlackBerrySync, TwoWay) {
    setMode(2);
    QVariantMap withFile = deviceRecord(78, "Phone", "2024-02-01 10:00:00 +0000");
    withFile.insert("Attachment", QVariantMap{{"AttacmentName", "d.txt"}, {"Passkey", "key"}});
    BlackBerryPeerScript s = device(2, {withFile});
    s.attachments = {{"4e.kva", "device bytes"}};
    const BlackBerryPeerResult r = run(s);
    ASSERT_TRUE(r.completed) << r.error.toStdString();
    EXPECT_EQ(r.code, "00000000");
    ASSERT_TRUE(r.returnedDatabase);
    EXPECT_EQ(titlesIn(*r.returnedDatabase), (QStringList{"Desk", "Phone"}));
    EXPECT_EQ(desktopTitles(), (QStringList{"Desk", "Phone"}));
    ASSERT_EQ(r.receivedAttachments.size(), 1u);
    EXPECT_EQ(r.receivedAttachments[0].name, deskAttachmentName());
    EXPECT_EQ(r.requestedNames, QList<QString>{"4e.kva"});
    EXPECT_EQ(kvtest::readFile(QDir(filesFolder()).filePath("4e.kva")), "device bytes");
    EXPECT_TRUE(ui.snapshot().contains("results"));
}

// Both sides with the same password: the values travel enciphered both ways.
TEST_P(BlackBerrySync, TwoWayWithPassword) {
    // The same text is needed in three places: the stored password, masterPassword and the
    // script's file. A device with another one is refused, as the next test shows.
    ASSERT_EQ(desktop().storePassword("pass word"), 0);
    masterPassword = "pass word";
    setMode(2);
    const BlackBerryPeerResult r =
        run(device(2, {deviceRecord(81, "Phone", "2024-02-01 10:00:00 +0000")}, "pass word"));
    ASSERT_TRUE(r.completed) << r.error.toStdString();
    EXPECT_EQ(r.code, "00000000");
    ASSERT_TRUE(r.returnedDatabase);
    EXPECT_FALSE(r.returnedDatabase->contains("Phone")); // no value in the clear
    EXPECT_EQ(titlesIn(*r.returnedDatabase, "pass word"), (QStringList{"Desk", "Phone"}));
    EXPECT_EQ(desktopTitles(), (QStringList{"Desk", "Phone"}));
    EXPECT_TRUE(KevrolinDataBaseWrapper::passwordForSync().isEmpty());
}

// A wrong password, a damaged file and a transfer broken after the merge leave the user's data as it was.
TEST_P(BlackBerrySync, FailuresChangeNothing) {
    // One hash taken up front serves all the failures, so a change left by an earlier one would
    // also show in the later checks.
    const QByteArray before = userDataHash(recordFile());
    setMode(2);
    const QVariantList records{deviceRecord(79, "Phone", "2024-02-01 10:00:00 +0000")};

    const BlackBerryPeerResult wrong = run(device(2, records, "device password"));
    EXPECT_EQ(wrong.code, "00000001");
    EXPECT_EQ(userDataHash(recordFile()), before);

    BlackBerryPeerScript damaged = device(2, records);
    // The closing root tag is 14 bytes long, so cutting 30 leaves the document without its end.
    damaged.database.chop(30);
    const BlackBerryPeerResult bad = run(damaged);
    EXPECT_EQ(bad.code, "00000007");
    EXPECT_EQ(userDataHash(recordFile()), before);

    ui.locked = true; // a result without a code text: nothing is sent
    const BlackBerryPeerResult locked = run(device(2, records));
    EXPECT_TRUE(locked.completed) << locked.error.toStdString();
    EXPECT_TRUE(locked.code.isEmpty());
    // Put back, or the next sync would also end as locked and not reach its merge.
    ui.locked = false;

    BlackBerryPeerScript broken = device(2, records);
    // The peer hangs up once the merge is done, so an unchanged hash means that the desktop went
    // back to its earlier data.
    broken.closeAtAttachments = true;
    EXPECT_FALSE(run(broken).completed);
    EXPECT_EQ(userDataHash(recordFile()), before);
    open();
    EXPECT_EQ(desktopTitles(), QStringList{"Desk"});
    EXPECT_TRUE(log.snapshot().contains("Sync: Sync Failed"));
}

// A device user new to this desktop: the sync password panel (Cancel refuses), then the device's data are
// taken whole whatever the mode; the flow on the wire stays that of the mode set, so the device gets its
// own file back.
TEST_P(BlackBerrySync, NewUser) {
    setMode(2);
    // Built by hand, because device() would write the fixture's own user into the file.
    BlackBerryPeerScript s;
    s.mode = 2;
    s.database = blackBerryExchangeFile({{"Records", QVariantList{deviceRecord(90, "Bob's", "2024-02-01 10:00:00 +0000")}}},
                                        "Bob");
    const BlackBerryPeerResult cancelled = run(s);
    EXPECT_EQ(cancelled.code, "00000001");
    EXPECT_FALSE(desktop().getUsers().contains("Bob"));

    // An empty text is an answer, namely no password. Left unset, as in the run before, the panel
    // counts as cancelled.
    ui.panelPassword = QString();
    const BlackBerryPeerResult r = run(s);
    ASSERT_TRUE(r.completed) << r.error.toStdString();
    EXPECT_EQ(r.code, "00000000");
    EXPECT_EQ(r.returnedDatabase, s.database);
    EXPECT_TRUE(desktop().getUsers().contains("Bob"));
    // Bob has a record file of his own, opened separately here because desktop() stays with the
    // current user.
    const auto bob = openService(desktop().recordFilePathForUser("Bob"));
    ASSERT_EQ(bob->mItems().size(), 1);
    EXPECT_EQ(bob->mItems().at(0).toMap().value("Field 1"), "Bob's");
    // One panel for the cancelled run and one for the accepted run.
    EXPECT_EQ(ui.snapshot().count("password panel"), 2);
    EXPECT_EQ(controller->mSyncUserName(), "Bob");
    EXPECT_EQ(desktopTitles(), QStringList{"Desk"}); // the current user's file is not his
}

// Both kinds must pass the same checks; only run() looks at the kind, to pick the port and the
// peer's protocol.
INSTANTIATE_TEST_SUITE_P(Kinds, BlackBerrySync,
                         ::testing::Values(SyncDeviceKind::BlackBerry, SyncDeviceKind::WindowsPhone),
                         [](const auto& info) {
                             return std::string(info.param == SyncDeviceKind::BlackBerry ? "BlackBerry"
                                                                                         : "WindowsPhone");
                         });

} // namespace

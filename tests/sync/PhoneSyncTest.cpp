// Phone syncs end to end: the test peer plays the iPhone or Android
// application against the real server, controller, merge and record file.
#include "PhoneSyncTestSupport.h"
#include "SyncTestSupport.h"
#include "handheld/DamagedHandheldFiles.h"

using namespace kv;
using namespace kvsynctest;

namespace {

class PhoneSync : public PhoneSyncFixture, public ::testing::WithParamInterface<SyncDeviceKind> {
protected:
    void addDesktopIcons() {
        const QString icons = QFileInfo(recordFile()).absolutePath() + "/Icons";
        for (const char* name : {"1500.png", "999.png", "2000.png", "1500.PNG"})
            kvtest::writeFile(icons + "/" + name, "\x89PNG");
    }
    static QStringList names(const std::vector<SyncPeerFile>& files) {
        QStringList out;
        for (const SyncPeerFile& f : files)
            out << f.name;
        out.sort();
        return out;
    }
};

TEST_P(PhoneSync, DesktopOverridesHandheld) {
    ASSERT_EQ(desktop().addNewItem(item("Mail", "2024-01-01 10:00:00 +0000")), 0);
    ASSERT_EQ(desktop().addNewItem(item("Bank", "2024-01-01 10:00:00 +0000")), 0);
    const QByteArray before = userDataHash(recordFile());
    addDesktopIcons();
    setMode(0);
    const SyncPeerResult r = sync(script(GetParam(), phoneDatabase(user())));
    ASSERT_TRUE(r.completed) << r.error.toStdString();
    EXPECT_EQ(names(r.desktopIcons), (QStringList{"1500.png", "2000.png", "999.png"}));
    auto returned = openReturned(r);
    ASSERT_TRUE(returned);
    QStringList titles;
    for (const auto& [uid, record] : returned->records())
        titles << returned->dictionaryFromRecord(*record).value(keys::kField1).toString();
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Bank", "Mail"}));
    EXPECT_EQ(userDataHash(recordFile()), before);
    EXPECT_TRUE(log.snapshot().contains("Sync: Sync Completed"));
    EXPECT_TRUE(KevrolinDataBaseWrapper::passwordForSync().isEmpty());
    EXPECT_TRUE(QDir(settings.workingFolderRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(ui.snapshot().first(), "display");
    EXPECT_TRUE(ui.snapshot().contains("dismiss"));
}

// A second phone of the kind that syncs is disconnected at once, while the
// first sync waits at its start (before anything was exchanged); the first
// then goes on to its end.
TEST_P(PhoneSync, ASecondPhoneOfTheSameKindIsTurnedAwayAtOnce) {
    ASSERT_EQ(desktop().addNewItem(item("Mail", "2024-01-01 10:00:00 +0000")), 0);
    setMode(2);
    SyncPeerResult second;
    std::chrono::steady_clock::duration waited{};
    ui.onDisplay = [&] {
        SyncPeerScript other = script(GetParam(), phoneDatabase(user()));
        other.timeout = std::chrono::seconds(20);
        const auto start = std::chrono::steady_clock::now();
        second = runSyncPeer("127.0.0.1", portFor(GetParam()), other);
        waited = std::chrono::steady_clock::now() - start;
    };
    const SyncPeerResult first = sync(script(GetParam(), phoneDatabase(user())));
    ui.onDisplay = nullptr;
    EXPECT_FALSE(second.completed);
    EXPECT_TRUE(second.transcript.isEmpty()) << second.transcript.join(' ').toStdString();
    EXPECT_LT(waited, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    ASSERT_TRUE(first.completed) << first.error.toStdString();
    EXPECT_EQ(desktopTitles(), QStringList{"Mail"});
    EXPECT_EQ(log.snapshot().count("Sync: Sync Completed"), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PhoneSync, ::testing::Values(SyncDeviceKind::IPhone, SyncDeviceKind::Android),
                         [](const auto& info) { return std::string(syncDeviceKindName(info.param)); });

} // namespace

namespace {

using Fixture = PhoneSyncFixture;

// The phone first gets the desktop's records (mode 0), changes them as its
// application would, then both sides merge (mode 2).
TEST_F(Fixture, TwoWaySyncWithAnIPhoneMergesRecordsAttachmentsAndDeletions) {
    const auto at = [this](const QString& name, const QByteArray& content) {
        kvtest::writeFile(path(name), content);
        return path(name);
    };
    ASSERT_EQ(desktop().addCategory("Home"), 0);
    QVariantMap mail = item("Mail", "2024-01-01 10:00:00 +0000");
    QString homeUID;
    for (const QVariant& c : desktop().mCategories())
        if (c.toMap().value(keys::kName).toString() == "Home")
            homeUID = c.toMap().value(keys::kUID).toString();
    ASSERT_EQ(desktop().addNewItem(item("Bank", "2024-01-01 10:00:00 +0000", at("bank.txt", "bank statement"))), 0);
    ASSERT_EQ(desktop().addNewItem(mail), 0);
    setMode(0);
    const SyncPeerResult first = sync(script(SyncDeviceKind::IPhone, phoneDatabase(user())));
    ASSERT_TRUE(first.completed) << first.error.toStdString();
    ASSERT_EQ(first.desktopFiles.size(), 2u); // the database and Bank's attachment
    EXPECT_TRUE(first.desktopFiles[1].name.endsWith(".kva"));

    // On the phone: a new record with an attachment, Mail changed, Bank deleted, Home deleted.
    {
        auto phone = openReturned(first);
        ASSERT_TRUE(phone);
        auto changed = recordTitled(*phone, "Mail");
        ASSERT_TRUE(changed);
        changed->setValue(1, "Mail changed");
        ASSERT_EQ(phone->replaceRecord(changed), kKVLSuccess);
        ASSERT_EQ(phone->removeRecord(recordTitled(*phone, "Bank")), kKVLSuccess);
        auto home = phone->categoryWithUID(homeUID);
        ASSERT_TRUE(home);
        ASSERT_EQ(phone->removeCategory(home), kKVLSuccess);
        phone->close();
        test::FixtureFile f(QDir(mReturnedFolder).filePath("KevrolinDataBase.db"));
        f.record({.uid = "P777", .duid = 777, .category = "", .type = "0000000000000000", .value1 = "Phone new",
                  .flags = 4, .viewCounter = 7, .attachmentName = "photo.jpg", .passKey = "k", .stamp = 2e9});
    }
    // A desktop record made since, with an attachment for the phone.
    ASSERT_EQ(desktop().addNewItem(item("Desk new", "2024-02-01 10:00:00 +0000", at("desk.txt", "desk file"))), 0);
    const quint32 deskID =
        desktop().mItems().at(indexOf(desktop(), "Desk new")).toMap().value(keys::kRecordUniqueID).toUInt();

    setMode(2);
    SyncPeerScript s = script(SyncDeviceKind::IPhone,
                              kvtest::readFile(QDir(mReturnedFolder).filePath("KevrolinDataBase.db")));
    s.attachments = {{"309.kva", "phone attachment bytes"}};
    const SyncPeerResult second = sync(s);
    ASSERT_TRUE(second.completed) << second.error.toStdString();
    EXPECT_TRUE(second.failureCode.isEmpty());

    EXPECT_EQ(desktopTitles(), (QStringList{"Desk new", "Mail changed", "Phone new"}));
    QStringList categories;
    for (const QVariant& c : desktop().mCategories())
        categories << c.toMap().value(keys::kName).toString();
    EXPECT_FALSE(categories.contains("Home"));
    const QString files = desktop().dbSyncAttachmentFolderPath();
    EXPECT_EQ(kvtest::readFile(QDir(files).filePath("309.kva")), "phone attachment bytes");
    EXPECT_TRUE(desktop().itemHasAttachment(indexOf(desktop(), "Phone new")));
    // What went back: the merged database with the kept view counter, and Desk new's attachment.
    QStringList sent;
    for (const SyncPeerFile& f : second.desktopFiles)
        sent << f.name;
    EXPECT_TRUE(sent.contains(QString::number(deskID, 16) + ".kva")) << sent.join(",").toStdString();
    auto back = openReturned(second);
    ASSERT_TRUE(back);
    QStringList phoneTitles;
    for (const auto& [uid, record] : back->records())
        phoneTitles << title(*back, *record);
    phoneTitles.sort();
    EXPECT_EQ(phoneTitles, (QStringList{"Desk new", "Mail changed", "Phone new"}));
    EXPECT_EQ(back->viewCountes().value("777").toInt(), 7);

    EXPECT_EQ(ui.results.size(), 3);
    EXPECT_TRUE(ui.snapshot().contains("results"));
    EXPECT_EQ(log.snapshot().count("Sync: Sync Completed"), 2);
    EXPECT_TRUE(KevrolinDataBaseWrapper::passwordForSync().isEmpty());
    EXPECT_TRUE(QDir(settings.workingFolderRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace

namespace {

// Every way a sync can fail leaves the record file and its "Files" folder as they were.
TEST_F(Fixture, FailedSyncsLeaveTheRecordFileAndItsAttachmentsAsTheyWere) {
    kvtest::writeFile(path("bank.txt"), "bank statement");
    ASSERT_EQ(desktop().addNewItem(item("Bank", "2024-01-01 10:00:00 +0000", path("bank.txt"))), 0);
    ASSERT_EQ(desktop().addNewItem(item("Mail", "2024-01-01 10:00:00 +0000")), 0);
    const auto withPhoneRecord = [](test::FixtureFile& f) {
        f.record({.uid = "P1", .duid = 501, .category = "", .type = "0000000000000000", .value1 = "Phone only",
                  .stamp = 2e9});
    };
    const QByteArray phone = phoneDatabase(user(), withPhoneRecord);
    const QByteArray locked = phoneDatabase(user(), withPhoneRecord, 9, "phone password");
    const QByteArray stranger = phoneDatabase("Stranger", withPhoneRecord);
    const QStringList usersBefore = desktop().getUsers();

    SyncPeerResult second; // of the connection made during a sync
    struct Row {
        const char* name;
        SyncDeviceKind kind;
        int mode;
        std::function<void(SyncPeerScript&)> change;
        const char* logged; // the log's last entry, or nothing
        QByteArray code;
    };
    const Row rows[] = {
        {"wrong crib", SyncDeviceKind::IPhone, 2, [&](SyncPeerScript& s) { s.databaseFiles[0].data = locked; },
         "Sync: Sync Failed", "00000001"},
        {"wrong crib, Android mode 0", SyncDeviceKind::Android, 0,
         [&](SyncPeerScript& s) { s.databaseFiles[0].data = locked; }, "Sync: Sync Failed", "00000001"},
        {"cancel after the merge", SyncDeviceKind::IPhone, 2, [](SyncPeerScript& s) { s.finalAnswer = "SyncFailed"; },
         "Sync: Sync Failed", ""},
        {"cancel after the merge, Android", SyncDeviceKind::Android, 2,
         [](SyncPeerScript& s) { s.finalAnswer = "SyncFailed"; }, "Sync: Sync Failed", ""},
        {"new user, Cancel on the panel", SyncDeviceKind::IPhone, 2,
         [&](SyncPeerScript& s) { s.databaseFiles[0].data = stranger; }, "Sync: Sync Failed", "00000001"},
        {"dropped in the middle of a file", SyncDeviceKind::IPhone, 2, [](SyncPeerScript& s) { s.closeMidFile = true; },
         nullptr, ""},
        {"dropped after the merge", SyncDeviceKind::Android, 2, [](SyncPeerScript& s) { s.closeAtFinalAnswer = true; },
         "Sync: Sync Failed", ""},
        {"oversized size", SyncDeviceKind::Android, 2,
         [](SyncPeerScript& s) { s.firstSizeText = QByteArray("99999999999999999999"); }, nullptr, ""},
        {"a name that names a folder", SyncDeviceKind::IPhone, 2,
         [](SyncPeerScript& s) { s.firstFileName = QStringLiteral("../"); }, nullptr, ""},
        {"an attachment named as the backup", SyncDeviceKind::IPhone, 2,
         [](SyncPeerScript& s) {
             s.attachments = {{"KevrolinBackupFile.kvd", "not a record file"}};
             s.finalAnswer = "SyncFailed";
         },
         "Sync: Sync Failed", ""},
        {"cancelled before the merge", SyncDeviceKind::IPhone, 2, [](SyncPeerScript& s) { s.cancelAtDatabase = true; },
         "Sync: Sync Cancelled", ""},
        {"cancelled at the desktop's files", SyncDeviceKind::IPhone, 2,
         [](SyncPeerScript& s) { s.cancelAtDesktopFiles = true; }, "Sync: Sync Cancelled", ""},
        {"an older handheld application", SyncDeviceKind::IPhone, 2,
         [](SyncPeerScript& s) { s.versionAnswer = "DesktopVersionIsOlder"; }, nullptr, ""},
        {"a second connection during the sync", SyncDeviceKind::IPhone, 2,
         [&](SyncPeerScript& s) {
             s.finalAnswer = "SyncFailed";
             ui.onDisplay = [&] {
                 SyncPeerScript other = script(SyncDeviceKind::Android, phone);
                 other.timeout = std::chrono::seconds(5);
                 second = runSyncPeer("127.0.0.1", server->androidPort(), other);
             };
         },
         "Sync: Sync Failed", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray before = userDataHash(recordFile());
        const qsizetype logged = log.snapshot().size();
        setMode(row.mode);
        SyncPeerScript s = script(row.kind, phone);
        row.change(s);
        const SyncPeerResult r = sync(s);
        ui.onDisplay = nullptr;
        EXPECT_FALSE(r.completed && row.code.isEmpty() && !row.logged) << r.error.toStdString();
        EXPECT_EQ(r.failureCode, row.code);
        EXPECT_EQ(userDataHash(recordFile()), before);
        const QStringList entries = log.snapshot().mid(logged);
        if (row.logged)
            EXPECT_EQ(entries, QStringList{row.logged});
        else
            EXPECT_TRUE(entries.isEmpty()) << entries.join(", ").toStdString();
        EXPECT_EQ(desktop().getUsers(), usersBefore);
        EXPECT_EQ(desktopTitles(), (QStringList{"Bank", "Mail"}));
        EXPECT_TRUE(KevrolinDataBaseWrapper::passwordForSync().isEmpty());
        EXPECT_TRUE(QDir(settings.workingFolderRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_FALSE(controller->syncRunning());
    }
    EXPECT_FALSE(second.completed);
    EXPECT_TRUE(second.transcript.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path("run/KevrolinDataBase.db")));
}

TEST_F(Fixture, AHandheldFileThatIsNoDatabaseIsReportedAsUnreadable) {
    const QByteArray before = userDataHash(recordFile());
    // The SQLite header over pages that are no longer what it describes.
    QByteArray damaged = phoneDatabase(user(), {}, 9);
    for (qsizetype at = 100; at < damaged.size(); ++at)
        damaged[at] = char((at * 37) & 0xff);
    const struct {
        const char* name;
        QByteArray data;
        const char* told;
        const char* notTold;
    } rows[] = {
        {"not a database", QByteArray("this is no database, only text").repeated(200), "unreadable database",
         "older version"},
        {"an earlier version", phoneDatabase(user(), {}, 8), "older version", "unreadable database"},
        {"a damaged database", damaged, "unreadable database", "older version"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard lock(ui.mutex);
            ui.calls.clear();
        }
        const SyncPeerResult r = sync(script(SyncDeviceKind::IPhone, row.data));
        EXPECT_FALSE(r.completed && r.failureCode.isEmpty());
        EXPECT_TRUE(ui.snapshot().contains(row.told)) << ui.snapshot().join(", ").toStdString();
        EXPECT_FALSE(ui.snapshot().contains(row.notTold));
        EXPECT_EQ(userDataHash(recordFile()), before);
    }
}

// A handheld file whose records table is missing or not the format's is
// refused before anything is merged, in every mode: read as no records, the
// phone would have emptied the desktop.
TEST_F(Fixture, AHandheldFileWithoutAWholeRecordsTableChangesNothingInAnyMode) {
    ASSERT_EQ(desktop().addNewItem(item("Bank", "2024-01-01 10:00:00 +0000")), 0);
    ASSERT_EQ(desktop().addNewItem(item("Mail", "2024-01-01 10:00:00 +0000")), 0);
    test::HandheldFileMaker maker(path("phone"), user(), QString());
    const std::vector<test::HandheldFileCase> files = maker.withoutWholeRecordsTable();
    for (const int mode : {0, 1, 2}) {
        setMode(mode);
        for (const test::HandheldFileCase& file : files) {
            SCOPED_TRACE(testing::Message() << file.what << ", mode " << mode);
            const QByteArray before = userDataHash(recordFile());
            {
                std::lock_guard lock(ui.mutex);
                ui.calls.clear();
            }
            const qsizetype logged = log.snapshot().size();
            const SyncPeerResult r = sync(script(SyncDeviceKind::IPhone, file.data));
            EXPECT_EQ(r.failureCode, "00000007");
            EXPECT_TRUE(ui.snapshot().contains("unreadable database"))
                << ui.snapshot().join(", ").toStdString();
            EXPECT_FALSE(ui.snapshot().contains("older version"));
            EXPECT_EQ(log.snapshot().mid(logged), QStringList{"Sync: Sync Failed"});
            EXPECT_EQ(userDataHash(recordFile()), before);
            EXPECT_EQ(desktopTitles(), (QStringList{"Bank", "Mail"}));
        }
    }
}

} // namespace

namespace {

// A phone whose user this desktop does not know: the user is made, the
// phone's records become his (mode 1 whatever was chosen; here chosen), the phone's
// password becomes his after the panel asked for it, then his hint and icons.
TEST_P(PhoneSync, ANewPhoneUserIsCreatedFromTheHandheld) {
    const bool iPhone = GetParam() == SyncDeviceKind::IPhone;
    const QByteArray database = phoneDatabase(
        "Stranger",
        [](test::FixtureFile& f) {
            f.record({.uid = "P1", .duid = 601, .category = "", .type = "0000000000000000", .value1 = "Phone one"});
        },
        9, "phone pw");
    ui.panelPassword = "phone pw";
    setMode(1);
    SyncPeerScript s = script(GetParam(), database);
    s.hint = "the usual";
    const QByteArray png("\x89PNG\r\n\x1a\nrest", 12);
    s.icons = {{"2001.png", png}, {"2002.png", "not a picture"}, {"../x.png", png}, {"face.png", png}};
    const SyncPeerResult r = sync(s);
    ASSERT_TRUE(r.completed) << r.error.toStdString();
    EXPECT_TRUE(r.transcript.contains("SyncModeIphoneOverides"));
    EXPECT_TRUE(ui.snapshot().contains("password panel"));
    EXPECT_EQ(r.hintAsked, iPhone);

    ASSERT_TRUE(desktop().getUsers().contains("Stranger"));
    EXPECT_EQ(desktop().getDefaultUser(), user());
    const QString file = desktop().recordFilePathForUser("Stranger");
    auto stranger = openService(file);
    ASSERT_TRUE(stranger->hasPasswordDB());
    ASSERT_TRUE(stranger->decryptWrapperWithPassword("phone pw"));
    ASSERT_EQ(stranger->mItems().size(), 1);
    EXPECT_EQ(stranger->mItems().at(0).toMap().value(keys::kField1).toString(), "Phone one");
    if (iPhone) {
        EXPECT_EQ(desktop().passwordHintForUserUsingAnswer("Stranger", desktop().builtInHintAnswer()), "the usual");
        EXPECT_EQ(QDir(QFileInfo(file).absolutePath() + "/Icons").entryList(QDir::Files), QStringList{"2001.png"});
    }
    EXPECT_EQ(controller->mSyncUserName(), "Stranger");
    EXPECT_TRUE(log.snapshot().contains("Sync: Sync Completed"));
}

TEST_P(PhoneSync, TwoWaySyncWithChangesOnBothSides) {
    ASSERT_EQ(desktop().addNewItem(item("Desk", "2024-01-01 10:00:00 +0000")), 0);
    addDesktopIcons();
    setMode(2);
    const SyncPeerResult r = sync(script(GetParam(), phoneDatabase(user(), [](test::FixtureFile& f) {
        f.record({.uid = "P1", .duid = 701, .category = "", .type = "0000000000000000", .value1 = "Phone",
                  .viewCounter = 3, .stamp = 2e9});
    })));
    ASSERT_TRUE(r.completed) << r.error.toStdString();
    EXPECT_EQ(desktopTitles(), (QStringList{"Desk", "Phone"}));
    auto back = openReturned(r);
    ASSERT_TRUE(back);
    EXPECT_TRUE(recordTitled(*back, "Desk"));
    EXPECT_EQ(back->viewCountes().value("701").toInt(), 3);
    EXPECT_EQ(r.desktopFiles.size(), 1u);
    EXPECT_EQ(names(r.desktopIcons), QStringList{"1500.png"}); // the desktop's own numbers only
    EXPECT_EQ(openService(recordFile())->mItems().size(), 2);
}

// The application locked behind its lock panel refuses the merge with its own code.
TEST_P(PhoneSync, ALockedDesktopRefusesTheMerge) {
    ui.locked = true;
    setMode(0);
    const QByteArray before = userDataHash(recordFile());
    const SyncPeerResult r = sync(script(GetParam(), phoneDatabase(user())));
    EXPECT_EQ(r.failureCode, "00000005");
    EXPECT_EQ(userDataHash(recordFile()), before);
}

} // namespace

/*
 * Checks how a merge decides between two snapshots, mostly through a table of rows that give the
 * mode, the rule, the input and the expected outcome. Each row is run through both sync functions,
 * on a fresh engine whose device, if the row has one, is a fake that writes down its calls. The
 * helpers build snapshots from plain maps and turn merged ones back into short strings, so that
 * rows can be compared as text. Categories and types, progress reports, value comparison and
 * matching have tests of their own.
 */
#include "sync/KevrolinDataBaseSync.h"

#include "platform/DictionaryKeys.h"
#include "service/ServiceInterfaces.h"
#include "sync/SyncDeviceDatabase.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kv;

// Has to sit outside the unnamed namespace: GoogleTest finds it through the namespace of QString,
// and that lookup does not enter an unnamed one. Without it a failed comparison would not show the
// text readably.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Records the device calls of a merge, in order.
class FakeDevice : public SyncDeviceDatabase {
public:
    // Reading the lists below leaves no entry here; only writes and the begin, commit and rollback
    // steps do. An expected list therefore shows what was changed and in which order.
    QStringList calls;
    // Filled in before the fake is handed to the engine; the read methods return these lists
    // unchanged.
    QList<quint32> deletedRecords;
    QList<quint32> attachmentModified;
    QStringList deletedCategories;
    QStringList deletedTypes;

    QList<quint32> readAllDeletedRecordsFromDB() override { return deletedRecords; }
    QStringList readAllDeletedCategoriesFromDB() override { return deletedCategories; }
    QStringList readAllDeletedTypesFromDB() override { return deletedTypes; }
    QList<quint32> attachmentModifiedRecordDUIDs() override { return attachmentModified; }
    int deleteCategoriesWithUIDS(const QStringList& uids) override {
        calls << "deleteCategories " + uids.join(',');
        return 0;
    }
    int deleteTypesWithUIDS(const QStringList& uids) override {
        calls << "deleteTypes " + uids.join(',');
        return 0;
    }
    // The writes answer 0, and begin and commit answer true, so these tests cover only a device
    // that accepts everything.
    int addRecord(const QVariantMap& r) override { return log("add", r); }
    int replaceRecordForMobileDevice(const QVariantMap& r) override { return log("replace", r); }
    int removeRecordWhileSync(const QVariantMap& r) override { return log("remove", r); }
    int addCategory(const QVariantMap& c) override { return logHolder("addCategory", c); }
    int replaceCategory(const QVariantMap& c) override { return logHolder("replaceCategory", c); }
    int addType(const QVariantMap& t) override { return logHolder("addType", t); }
    int replaceType(const QVariantMap& t) override { return logHolder("replaceType", t); }
    bool beginMergeChanges() override {
        calls << "begin";
        return true;
    }
    bool commitMergeChanges() override {
        calls << "commit";
        return true;
    }
    void rollbackMergeChanges() override { calls << "rollback"; }

private:
    // The title is noted beside the id because it tells which side's version was sent: "replace
    // 1:a" against "replace 1:x".
    int log(const char* what, const QVariantMap& r) {
        calls << QStringLiteral("%1 %2:%3")
                     .arg(what, r.value(keys::kRecordUniqueID).toString(), r.value(keys::kField1).toString());
        return 0;
    }
    // Only the name is noted, so a test that cares which version was sent must give the two sides
    // different names, as in "A mine" and "A theirs".
    int logHolder(const char* what, const QVariantMap& h) {
        calls << QStringLiteral("%1 %2").arg(what, h.value(keys::kName).toString());
        return 0;
    }
};

class EventList : public EventLogSink {
public:
    QStringList events;
    void addLogEvent(const QString& event, const QString& description, const QString&, const QString&) override {
        events << event + ": " + description;
    }
};

// A record: ID, "Field 1", and optional keys.
QVariantMap rec(QVariant id, const char* field1, std::optional<double> stamp = 100,
                std::initializer_list<std::pair<const char*, QVariant>> more = {}) {
    // The id keeps the caller's number type, so that int 2 and double 2.0 can stand on opposite
    // sides of one merge.
    QVariantMap r{{QString(keys::kRecordUniqueID), id}, {QString(keys::kField1), QString::fromLatin1(field1)}};
    // With nullopt the key is left out altogether, which is a different case from a stamp of 0.
    if (stamp)
        r.insert(QString(keys::kTimestamp), *stamp);
    // Inserted last, so an extra key with the same name as one set above replaces it.
    for (const auto& [key, value] : more)
        r.insert(QString::fromLatin1(key), value);
    return r;
}

// Has no duplicate mark of its own, so a " d" in a summary can only come from the merge.
const QVariantMap kAtt{{QString(keys::kAttachmentName), "file.txt"}, {QString(keys::kPasskey), "k"}};
QVariantMap withAtt(QVariantMap r) {
    r.insert(QString(keys::kAttachment), kAtt);
    return r;
}
QString date(const char* text) {
    return QString::fromLatin1(text);
}

// Each item is a new copy. A merge can change its items in place without touching the table row
// they came from, and the two snapshots share nothing at the start.
SyncItemList items(const QList<QVariantMap>& list) {
    SyncItemList out;
    for (const QVariantMap& m : list)
        out.append(std::make_shared<QVariantMap>(m));
    return out;
}

// "id:Field 1", with " p<PalmUID>" and " v<view counter>" when present and " d" for a marked attachment.
QStringList summary(const SyncItemList& list) {
    QStringList out;
    for (const SyncItem& r : list) {
        // Going through toLongLong makes the text independent of the stored number type: 2.0
        // prints as "2", and an id above 2^31 stays positive.
        QString s = QStringLiteral("%1:%2").arg(QString::number(r->value(keys::kRecordUniqueID).toLongLong()),
                                                r->value(keys::kField1).toString());
        if (r->contains(keys::kPalmUID))
            s += " p" + r->value(keys::kPalmUID).toString();
        if (r->contains(keys::kRecordViewedCounter))
            s += " v" + r->value(keys::kRecordViewedCounter).toString();
        // A record without an attachment gives an empty map here, so it simply gets no " d".
        if (r->value(keys::kAttachment).toMap().contains(keys::kDuplicateAttachment))
            s += " d";
        out << s;
    }
    return out;
}

// Rows are filled by position, so the order of these members is part of the table: moving one, or
// adding one in the middle, shifts the values of existing rows. Members at the end may be left out
// and then keep their defaults.
struct Row {
    const char* name;
    int mode;
    int rule;
    QList<QVariantMap> current;
    QList<QVariantMap> remote;
    QList<quint32> currentDeleted = {};
    // Reaches the engine by one of two ways: through the fake device, or through the record lists
    // callback when the row has no device.
    QList<quint32> remoteDeleted = {};
    QList<quint32> attachmentModified = {};
    QList<quint32> currentEdited = {};
    bool desktop = false; // no device database: another record file
    // Expected.
    QStringList expCurrent;
    QStringList expRemote;
    // Holds only the calls between begin and commit; the test adds those two itself for two-way
    // rows.
    QStringList expDevice;
    QList<QList<quint32>> expLists = {{}, {}, {}, {}}; // reqSrc, delSrc, reqDest, delRemote
    // Left empty, the results are not compared at all, while the lists above and the event count
    // below are checked even when a row leaves them out.
    QStringList expResults = {};                       // added, deleted, modified (two-way only)
    int expEvents = 0;
};

// Read as a signed 32-bit number this would be 4000000000 - 4294967296 = -294967296, so an id
// squeezed through int anywhere in the merge would show up in the rows that use it.
const quint32 kBig = 4000000000u; // above 2^31

// A traced row, "empty remote": the current side has 1 and 2, the remote side has nothing, and the
// device lists 1 as deleted. So 1 is dropped (deleted count "1", one event) and 2 is new to the
// device: "add 2:b", its attachment marked and its id in the third list. Note also that identical
// records are still sent as "replace", while equal stamps with different content send nothing and
// log one event.
std::vector<Row> rows() {
    using KS = KevrolinDataBaseSync;
    // The Field 10 row compares moments, not text. For record 1, 12:00 +0100 is 11:00 UTC and
    // beats 10:00 UTC, so "x" is taken. For record 2, 11:00 +0100 equals 10:00 UTC, so "b" stays.
    // Record 3 has an unreadable remote date and keeps "c"; record 4 has no current date, so even
    // the older remote one wins. Record 1 loses its attachment by this, which puts 1 in the second
    // list.
    return {
        {"identical snapshots", KS::kModeTwoWay, KS::kLatestWins, {rec(1, "a"), rec(2, "b")},
         {rec(1, "a"), rec(2.0, "b")}, {}, {}, {}, {}, false, {"1:a", "2:b"}, {"1:a", "2:b"},
         {"replace 1:a", "replace 2:b"}, {{}, {}, {}, {}}, {"0", "0", "0"}},
        {"equal stamps, different content: each side keeps its own", KS::kModeTwoWay, KS::kLatestWins,
         {rec(1, "mine", 50)}, {rec(1, "theirs", 50)}, {}, {}, {}, {}, false, {"1:mine"}, {"1:theirs"}, {},
         {{}, {}, {}, {}}, {"0", "0", "0"}, 1},
        {"remote delete beats a later local edit", KS::kModeTwoWay, KS::kLatestWins,
         {withAtt(rec(1, "edited", 900)), rec(2, "kept")}, {rec(2, "kept")}, {}, {1}, {}, {1}, false, {"2:kept"},
         {"2:kept"}, {"replace 2:kept"}, {{}, {1}, {}, {}}, {"0", "1", "0"}, 2},
        {"remote-only record deleted locally", KS::kModeTwoWay, KS::kLatestWins, {},
         {withAtt(rec(5, "gone")), rec(6, "new")}, {5}, {}, {}, {}, false, {"6:new"}, {"6:new"},
         {"remove 5:gone"}, {{}, {}, {}, {5}}, {"1", "0", "0"}},
        {"empty remote", KS::kModeTwoWay, KS::kLatestWins, {rec(1, "old"), withAtt(rec(2, "b"))}, {}, {}, {1},
         {}, {}, false, {"2:b d"}, {"2:b d"}, {"add 2:b"}, {{}, {}, {2}, {}}, {"0", "1", "0"}, 1},
        {"missing time stamp loses", KS::kModeTwoWay, KS::kLatestWins, {rec(1, "a", std::nullopt, {{"PalmUID", 7}})},
         {rec(1, "x", 5)}, {}, {}, {}, {}, false, {"1:x p7"}, {"1:x p7"}, {}, {{}, {}, {}, {}},
         {"0", "0", "1"}},
        {"rule 0: current stays, takes the remote PalmUID", KS::kModeTwoWay, KS::kCurrentWins,
         {withAtt(rec(1, "a", 1, {{"PalmUID", 3}}))}, {withAtt(rec(1, "x", 9, {{"PalmUID", 77}}))}, {}, {}, {},
         {}, false, {"1:a p77 d"}, {"1:a p77 d"}, {}, {{}, {}, {1}, {1}}, {"0", "0", "0"}},
        {"rule 1: remote taken with the current PalmUID and view counter", KS::kModeTwoWay, KS::kRemoteWins,
         {withAtt(rec(1, "a", 9, {{"PalmUID", 5}, {"RecordViewedCounter", 3}}))}, {rec(1, "x", 1)}, {}, {}, {},
         {}, false, {"1:x p5 v3"}, {"1:x p5 v3"}, {}, {{}, {}, {}, {}}, {"0", "0", "1"}},
        {"rule 1 on a phone: the replaced attachment goes only when the phone changed it", KS::kModeTwoWay,
         KS::kRemoteWins, {withAtt(rec(1, "a")), withAtt(rec(2, "b"))},
         {withAtt(rec(1, "x")), withAtt(rec(2, "y"))}, {}, {}, {2}, {}, false, {"1:x d", "2:y d"},
         {"1:x d", "2:y d"}, {}, {{1, 2}, {2}, {}, {}}, {"0", "0", "2"}},
        {"rule 1 between desktop files: every replaced attachment goes", KS::kModeTwoWay, KS::kRemoteWins,
         {withAtt(rec(1, "a"))}, {withAtt(rec(1, "x"))}, {}, {}, {}, {}, true, {"1:x d"}, {"1:x d"}, {},
         {{1}, {1}, {}, {}}, {"0", "0", "1"}},
        {"rule 2: later remote keeps its PalmUID, else carries the current one", KS::kModeTwoWay,
         KS::kLatestWins, {rec(1, "a", 1, {{"PalmUID", 4}}), rec(2, "b", 1, {{"PalmUID", 6}})},
         {rec(1, "x", 9, {{"PalmUID", 8}}), rec(2, "y", 9)}, {}, {}, {}, {}, false, {"1:x p8", "2:y p6"},
         {"1:x p8", "2:y p6"}, {}, {{}, {}, {}, {}}, {"0", "0", "2"}},
        {"rule 2: later current goes to the device", KS::kModeTwoWay, KS::kLatestWins,
         {rec(1, "a", 9)}, {rec(1, "x", 1, {{"PalmUID", 2}})}, {}, {}, {}, {}, false, {"1:a p2"}, {"1:a p2"},
         {"replace 1:a"}, {{}, {}, {}, {}}, {"0", "0", "0"}},
        {"duplicate ids: the first match is replaced, the second stays", KS::kModeTwoWay, KS::kLatestWins,
         {rec(1, "a", 1), rec(1, "b", 1)}, {rec(1, "x", 9)}, {}, {}, {}, {}, false, {"1:x", "1:b"}, {"1:x"},
         {}, {{}, {}, {}, {}}, {"0", "0", "1"}},
        {"ids above 2^31 match by value across number types", KS::kModeTwoWay, KS::kLatestWins,
         {rec(kBig, "a", 1), rec(qulonglong{kBig} + 1, "gone")}, {rec(double(kBig), "x", 9)}, {},
         {kBig + 1}, {}, {}, false, {QString::number(kBig) + ":x"}, {QString::number(kBig) + ":x"}, {},
         {{}, {}, {}, {}}, {"0", "1", "1"}, 1},
        {"mode 0, rule 0: the remote side takes the current version", KS::kModeCurrentToRemote, KS::kCurrentWins,
         {rec(1, "a"), withAtt(rec(2, "b"))}, {rec(1, "x"), withAtt(rec(3, "c"))}, {}, {}, {}, {}, false,
         {"1:a", "2:b d"}, {"1:a", "3:c", "2:b d"}, {}, {{2}, {}, {}, {}}},
        {"mode 0, rule 1: the remote side keeps its own", KS::kModeCurrentToRemote, KS::kRemoteWins,
         {rec(1, "a")}, {rec(1, "x")}, {}, {}, {}, {}, false, {"1:a"}, {"1:x"}, {}},
        {"mode 1, rule 2: the later Field 10 wins, equal keeps, unreadable never wins",
         KS::kModeRemoteToCurrent, KS::kLatestWins,
         {withAtt(rec(1, "a", 1, {{"Field 10", date("2021-01-01 10:00:00 +0000")}})),
          rec(2, "b", 1, {{"Field 10", date("2021-01-01 10:00:00 +0000")}}),
          rec(3, "c", 1, {{"Field 10", date("2021-01-01 10:00:00 +0000")}}), rec(4, "d", 1)},
         {rec(1, "x", 1, {{"Field 10", date("2021-01-01 12:00:00 +0100")}}),
          rec(2, "y", 1, {{"Field 10", date("2021-01-01 11:00:00 +0100")}}),
          rec(3, "z", 1, {{"Field 10", date("not a date")}}),
          rec(4, "w", 1, {{"Field 10", date("2020-01-01 00:00:00 +0000")}})},
         {}, {}, {}, {}, false, {"1:x", "2:b", "3:c", "4:w"}, {"1:x", "2:y", "3:z", "4:w"}, {},
         {{}, {1}, {}, {}}},
        {"unknown mode 3 changes nothing", 3, KS::kLatestWins, {rec(1, "a")}, {rec(1, "x"), rec(2, "y")},
         {}, {}, {}, {}, false, {"1:a"}, {"1:x", "2:y"}, {}},
    };
}

// Both families share one table, so a row states a result that the two sync functions must agree
// on.
class MergeTable : public ::testing::TestWithParam<bool> {}; // true: the phone family

TEST_P(MergeTable, Records) {
    const bool phoneFamily = GetParam();
    for (const Row& row : rows()) {
        // Names the row in a failure message; without it the loop would not tell which one failed.
        SCOPED_TRACE(row.name);
        KevrolinDataBaseSync engine;
        EventList log;
        engine.setEventLog(&log);
        // Stays null for desktop rows, where there is no call list to check.
        FakeDevice* device = nullptr;
        if (!row.desktop) {
            auto fake = std::make_unique<FakeDevice>();
            // The raw pointer is taken before the move gives the fake to the engine. It is used
            // only while the engine of this iteration is alive.
            device = fake.get();
            fake->deletedRecords = row.remoteDeleted;
            fake->attachmentModified = row.attachmentModified;
            if (phoneFamily)
                engine.setRemoteiPhoneDataBase(std::move(fake));
            else
                engine.setRemoteBlackBerryDataBase(std::move(fake));
            // Set for both families; the BlackBerry run has its own flag on as well.
            engine.setMIsiPhoneSync(true);
            engine.setMIsBlackBerrySync(!phoneFamily);
        }
        KevrolinDataBaseSync::RecordLists lists;
        // These callbacks hold references to the row, so they are good only within this iteration,
        // which is as long as the engine lives.
        lists.currentDeleted = [&] { return row.currentDeleted; };
        lists.currentEdited = [&] { return row.currentEdited; };
        // With a device attached, the deleted ids come from the device's own list, so this
        // callback stays unset.
        if (row.desktop)
            lists.remoteDeleted = [&] { return row.remoteDeleted; };
        engine.setRecordLists(lists);

        SyncSnapshot current{items({}), items({}), items(row.current)};
        SyncSnapshot remote{items({}), items({}), items(row.remote)};
        const int result = phoneFamily ? engine.syncDictionaryForIPhone(current, remote, row.mode, row.rule)
                                       : engine.syncDictionaryForBB(current, remote, row.mode, row.rule);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(summary(*current.records), row.expCurrent);
        EXPECT_EQ(summary(*remote.records), row.expRemote);
        if (device) {
            QStringList expected = row.expDevice;
            // Only a two-way merge is wrapped in a change set. "remote-only record deleted
            // locally" thus expects begin, "remove 5:gone", commit, whereas the one-way rows and
            // the unknown mode expect no device call at all.
            if (row.mode == KevrolinDataBaseSync::kModeTwoWay) {
                expected.prepend("begin");
                expected.append("commit");
            }
            EXPECT_EQ(device->calls, expected);
        }
        // The attachment lists are compared in order, so {1, 2} and {2, 1} would differ.
        EXPECT_EQ(engine.requiredAttachmentInSrc, row.expLists[0]);
        EXPECT_EQ(engine.attachmentsToBeDeletedInSrc, row.expLists[1]);
        EXPECT_EQ(engine.requiredAttachmentInDest, row.expLists[2]);
        EXPECT_EQ(engine.attachmentsToBeDeletedInRemote, row.expLists[3]);
        if (!row.expResults.isEmpty())
            EXPECT_EQ(engine.mSyncResultsArray(), row.expResults);
        // Only the number of events is compared; their texts are printed to explain a wrong count.
        EXPECT_EQ(log.events.size(), row.expEvents) << log.events.join('\n').toStdString();
    }
}

// Gives the two runs readable names instead of 0 and 1. It covers every TEST_P of MergeTable,
// including the one defined further down.
INSTANTIATE_TEST_SUITE_P(BothFamilies, MergeTable, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Phone" : "BlackBerry"; });

QVariantMap holder(const char* uid, const char* name, double stamp) {
    return {{QString(keys::kUID), uid}, {QString(keys::kName), name}, {QString(keys::kTimestamp), stamp}};
}

// Categories and types: matched by UID, the later stamp wins, remote-only ones are appended in order; only
// the phone family stamps a category it takes with the time of the merge.
TEST_P(MergeTable, CategoriesAndTypes) {
    const bool phoneFamily = GetParam();
    KevrolinDataBaseSync engine;
    // A fixed clock makes the time of the merge a known value, 5000, which differs from every
    // stamp used below.
    engine.setClock([] { return 5000.0; });
    auto fake = std::make_unique<FakeDevice>();
    FakeDevice* device = fake.get();
    if (phoneFamily)
        engine.setRemoteiPhoneDataBase(std::move(fake));
    else
        engine.setRemoteBlackBerryDataBase(std::move(fake));
    engine.setMIsiPhoneSync(true);

    // Equal content and stamp on both sides, with the uid as the name.
    const auto both = [](const char* uid) { return holder(uid, uid, 1); };
    // A is later here, B is later on the remote side, C is the same on both, and D is missing from
    // the remote side.
    SyncSnapshot current{items({holder("A", "A mine", 9), holder("B", "B mine", 1), both("C"), both("D")}),
                         items({holder("T", "T mine", 1)}), items({})};
    // E exists only here. C comes after it, in another position than on the current side, so
    // matching by index would fail.
    SyncSnapshot remote{items({holder("A", "A theirs", 2), holder("B", "B theirs", 7), holder("E", "E only", 3),
                               both("C")}),
                        items({holder("T", "T theirs", 8)}), items({})};
    ASSERT_EQ(phoneFamily ? engine.syncDictionaryForIPhone(current, remote, 2, 2)
                          : engine.syncDictionaryForBB(current, remote, 2, 2),
              0);

    QStringList cats;
    for (const SyncItem& c : *current.categories)
        cats << c->value("Name").toString() + "@" + c->value("timestamp").toString();
    // A keeps 9 over 2. B takes the remote version, 7 over 1, and E goes to the end with its own
    // stamp: only the replaced category gets 5000, not the appended one.
    EXPECT_EQ(cats, (QStringList{"A mine@9", phoneFamily ? "B theirs@5000" : "B theirs@7", "C@1", "D@1",
                                 "E only@3"}));
    EXPECT_EQ((*current.types)[0]->value("Name").toString(), "T theirs");
    // Types keep the stamp they came with in both families; 5000 here would mean the category rule
    // had been applied to them.
    EXPECT_EQ((*current.types)[0]->value("timestamp").toDouble(), 8);
    EXPECT_EQ(summary(*remote.records), QStringList());
    // A, B, E and C were there, and D is added.
    EXPECT_EQ(remote.categories->size(), 5);
    // The device hears only of what it lacks or has in an older version. B, E and T already have
    // the winning version there, and C is equal, so unlike an identical record it is not sent
    // again.
    EXPECT_EQ(device->calls, (QStringList{"begin", "replaceCategory A mine", "addCategory D", "commit"}));

    // One way, types and categories never compare stamps: rule 1 replaces, rules 0 and 2 keep the target.
    for (const int rule : {0, 1, 2}) {
        SCOPED_TRACE(rule);
        // Has no device and no record lists; the outcome rests on the mode and the rule alone.
        KevrolinDataBaseSync oneWay;
        SyncSnapshot c{items({holder("A", "mine", 1)}), items({}), items({})};
        SyncSnapshot r{items({holder("A", "theirs", 9), holder("N", "new", 0)}), items({}), items({})};
        oneWay.syncDictionaryForBB(c, r, 1, rule);
        // Rule 2 keeps "mine" although the remote stamp is 9 against 1.
        EXPECT_EQ((*c.categories)[0]->value("Name").toString(), rule == 1 ? "theirs" : "mine");
        // N is new to the target and is added under each of the three rules, even with a stamp of
        // 0.
        EXPECT_EQ(c.categories->size(), 2);
    }
}

TEST(MergeProgress, ReportsUpTo99AndAFullReportForNothingToDo) {
    KevrolinDataBaseSync engine;
    QList<float> reports;
    engine.setMProgressReporter([&](const QVariantMap& p) {
        // The user info set below has to come along with each report.
        EXPECT_EQ(p.value("Row").toInt(), 4);
        reports << p.value(KevrolinDataBaseSync::kPercentageCompletion).toFloat();
    });
    engine.setMProgressReporterUserInfo({{"Row", 4}});
    engine.setMProgress(10);
    // Two calls more than the 10 steps announced, to see what happens past the end.
    for (int i = 0; i < 12; ++i)
        engine.calProgressIndicator();
    EXPECT_EQ(reports.first(), 0.0f);
    // The first report is 0, so the one at index 5 stands for 5 of 10 steps.
    EXPECT_EQ(reports.at(5), 50.0f);
    // 10 of 10 would be 100, but the value is held at 99.5, and the extra call does not raise it.
    EXPECT_EQ(reports.at(10), 99.5f);
    EXPECT_EQ(reports.last(), 99.5f);

    reports.clear();
    // A second engine, because the reporter of the first one insists on the "Row" entry.
    KevrolinDataBaseSync empty;
    empty.setMProgressReporter([&](const QVariantMap& p) {
        reports << p.value(KevrolinDataBaseSync::kPercentageCompletion).toFloat();
    });
    SyncSnapshot c{items({}), items({}), items({})};
    SyncSnapshot r{items({}), items({}), items({})};
    empty.syncDictionaryForBB(c, r, 2, 2);
    // Exactly one report is expected. With no items there are no steps to count, and without this
    // report a progress display would never move.
    EXPECT_EQ(reports, QList<float>{100.0f});
}

TEST(MergeValues, NumbersCompareByValue) {
    EXPECT_TRUE(syncvalues::sameValue(1, 1.0));
    EXPECT_TRUE(syncvalues::sameValue(true, 1));
    EXPECT_TRUE(syncvalues::sameValue(qulonglong{kBig}, double(kBig)));
    // Both have the same 32 bits, but the values are -1 and 4294967295, so a comparison after a
    // cast to 32 bits would wrongly match them.
    EXPECT_FALSE(syncvalues::sameValue(-1, quint32(0xFFFFFFFF)));
    // Text is not converted, even when it reads as the same number.
    EXPECT_FALSE(syncvalues::sameValue("1", 1));
    // The comparison goes into nested maps and applies the same number rule there, so 2 equals
    // 2.0.
    EXPECT_TRUE(syncvalues::identical({{"a", QVariantMap{{"x", 2}}}}, {{"a", QVariantMap{{"x", 2.0}}}}));
    // A key on one side only makes the maps differ, even if all shared keys agree.
    EXPECT_FALSE(syncvalues::identical({{"a", 1}}, {{"a", 1}, {"b", 1}}));
}

} // namespace

namespace {

TEST(MergeMatching, FirstMatchByScan) {
    // The ids mix int and double here, and text, unsigned and int in the list searched, so a match
    // has to go by value.
    const SyncItemList records = items({rec(5, "a"), rec(7, "b"), rec(7.0, "c")});
    const SyncItemList search = items({rec("x", "text id"), rec(7u, "first"), rec(7, "second")});
    // Record 1 has id 7, which fits the entries at 1 and 2; the lower index is returned.
    EXPECT_EQ(KevrolinDataBaseSync::findMatchingRecord(records, 1, search), 1);
    EXPECT_EQ(KevrolinDataBaseSync::findMatchingRecord(records, 0, search), KevrolinDataBaseSync::kNotFound);
    // An index past the end of the list is answered with kNotFound and needs no check by the
    // caller.
    EXPECT_EQ(KevrolinDataBaseSync::findMatchingRecord(records, 9, search), KevrolinDataBaseSync::kNotFound);
    const SyncItemList cats = items({{{"UID", "A"}}, {{"Name", "no uid"}}});
    EXPECT_EQ(KevrolinDataBaseSync::findMatching(cats, 0, items({{{"Name", "x"}}, {{"UID", "A"}}})), 1);
    // Neither entry has a UID, and two missing UIDs do not count as a match.
    EXPECT_EQ(KevrolinDataBaseSync::findMatching(cats, 1, items({{{"Name", "x"}}})), KevrolinDataBaseSync::kNotFound);
    EXPECT_EQ(KevrolinDataBaseSync::compareType({{"UID", "A"}}, {{"UID", "A"}}), 0);
    // 0 means equal, as above. Without a UID even identical maps compare as different.
    EXPECT_EQ(KevrolinDataBaseSync::compareCategory({{"Name", "x"}}, {{"Name", "x"}}), 1);
}

} // namespace

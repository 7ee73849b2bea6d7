/*
 * Runs the phone merge against a handheld database file and checks that it either lands as a whole
 * or leaves no trace. Each test builds a desktop snapshot, takes the remote snapshot from the
 * opened database before merging, and hands the engine a device wrapper around that same database.
 * Results are then read back from the file as well as from the database object, which must have
 * left its change set in both cases.
 */
#include "sync/KVLDataBaseDevice.h"
#include "sync/KevrolinDataBaseSync.h"

#include "platform/DictionaryKeys.h"

#include "handheld/HandheldFixture.h"

using namespace kv;
using namespace kv::test;

namespace {

class HandheldDevice : public HandheldTest {
protected:
    void SetUp() override {
        standardFile();
        db = std::make_unique<KVLDataBase>(settings());
        ASSERT_EQ(db->initDataBase(), kKVLSuccess);
        ASSERT_EQ(db->loadDataBase(), kKVLSuccess);
    }
    // Desktop records 100.. new to the phone, and R1 (DUID 11) changed later on the desktop.
    SyncSnapshot desktop(int count) const {
        SyncSnapshot s{SyncItemList(), SyncItemList(), SyncItemList()};
        const auto record = [](qint64 id, const QString& title, double stamp) {
            return std::make_shared<QVariantMap>(QVariantMap{{QString(keys::kRecordUniqueID), id},
                                                             {QString(keys::kField1), title},
                                                             {QString(keys::kTypeUID), "00000000000000T1"},
                                                             {QString(keys::kCategoryUID), "00000000000000C1"},
                                                             {QString(keys::kTimestamp), stamp}});
        };
        for (int i = 0; i < count; ++i)
            s.records->append(record(100 + i, QStringLiteral("new %1").arg(i), 500));
        // The large stamp makes this version the later one, so a latest-wins merge has to
        // overwrite the phone's R1.
        s.records->append(record(11, "beta on the desktop", 1e9));
        return s;
    }
    QStringList rows() const {
        FixtureFile f(file());
        QStringList out = f.column("select DUID from RECORDSTABLE");
        // The order is textual, so "11" comes after "102", and expected lists have to be written
        // that way.
        out.sort();
        return out;
    }
    std::unique_ptr<KVLDataBase> db;
};

TEST_F(HandheldDevice, OneMergeIsOneChangeSetOfTheHandheldFile) {
    KevrolinDataBaseSync engine;
    engine.setRemoteiPhoneDataBase(std::make_unique<KVLDataBaseDevice>(*db));
    engine.setMIsiPhoneSync(true);
    engine.setRecordLists({[] { return QList<quint32>(); }, [] { return QList<quint32>(); }, {}});
    SyncSnapshot current = desktop(3);
    SyncSnapshot remote = SyncSnapshot::fromVariantMap(db->databaseContentCopy());
    ASSERT_EQ(engine.syncDictionaryForIPhone(current, remote, 2, 2), 0);
    EXPECT_FALSE(db->inChangeSet());
    // 13 and 3000000000 are not in the desktop snapshot and must survive: being absent there does
    // not count as a deletion.
    EXPECT_EQ(rows(), (QStringList{"100", "101", "102", "11", "13", "3000000000"}));
    FixtureFile f(file());
    EXPECT_EQ(f.column("select VALUE1 from RECORDSTABLE where DUID = 11"), QStringList{"beta on the desktop"});
}

TEST_F(HandheldDevice, AMergeThatStopsLeavesTheHandheldFileAsItWas) {
    const QStringList before = rows();
    const std::size_t models = db->records().size();
    KevrolinDataBaseSync engine;
    engine.setRemoteiPhoneDataBase(std::make_unique<KVLDataBaseDevice>(*db));
    engine.setMIsiPhoneSync(true);
    engine.setRecordLists({[] { return QList<quint32>(); }, [] { return QList<quint32>(); }, {}});
    int steps = 0;
    // The third progress report throws out of the merge call, so the undo has to happen on the
    // exception's way out, not after an error code.
    engine.setMProgressReporter([&](const QVariantMap&) {
        if (++steps == 3)
            throw std::runtime_error("stopped");
    });
    SyncSnapshot current = desktop(3);
    SyncSnapshot remote = SyncSnapshot::fromVariantMap(db->databaseContentCopy());
    EXPECT_THROW(engine.syncDictionaryForIPhone(current, remote, 2, 2), std::runtime_error);
    EXPECT_FALSE(db->inChangeSet());
    EXPECT_EQ(rows(), before);
    // The loaded models must go back too, or the object would disagree with the restored file.
    EXPECT_EQ(db->records().size(), models);
}

} // namespace

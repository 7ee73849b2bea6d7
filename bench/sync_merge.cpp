// Two-way merge of two snapshots of one user's records (desktop-file sync):
// 10,000 x 10,000 and 65,000 x 65,000 records, 10% changed on each side (a
// later time stamp), plus 1% new on each side.
#include "platform/DictionaryKeys.h"
#include "sync/KevrolinDataBaseSync.h"

#include <benchmark/benchmark.h>

namespace {

namespace keys = kv::keys;

QVariantMap record(quint32 id, const QString& title, double stamp) {
    QVariantMap r{{QString(keys::kRecordUniqueID), id},
                  {QString(keys::kPalmUID), id + 7},
                  {QString(keys::kTypeUID), "0000000000000012"},
                  {QString(keys::kType), "Web Logins"},
                  {QString(keys::kCategoryUID), "0000000000000033"},
                  {QString(keys::kCategory), "Business"},
                  {QString(keys::kIconID), 12},
                  {QString(keys::kRecordViewedCounter), 3},
                  {QString(keys::kTimestamp), stamp},
                  {QString(keys::kNoteColumn), "a note of some length for record " + title}};
    for (int n = 1; n <= 10; ++n)
        r.insert(keys::fieldKey(n), QStringLiteral("%1 value %2").arg(title).arg(n));
    return r;
}

struct Sides {
    QVariantList current, remote;
};

Sides makeSides(int count) {
    Sides s;
    for (int i = 0; i < count; ++i) {
        const quint32 id = 1000u + static_cast<quint32>(i) * 7919u;
        const QString title = QStringLiteral("record %1").arg(i);
        s.current.append(record(id, i % 10 == 1 ? title + " changed here" : title, i % 10 == 1 ? 2e9 : 1e9));
        s.remote.append(record(id, i % 10 == 2 ? title + " changed there" : title, i % 10 == 2 ? 2e9 : 1e9));
    }
    for (int i = 0; i < count / 100; ++i) {
        s.current.append(record(5'000'000u + static_cast<quint32>(i), QStringLiteral("new here %1").arg(i), 3e9));
        s.remote.append(record(6'000'000u + static_cast<quint32>(i), QStringLiteral("new there %1").arg(i), 3e9));
    }
    return s;
}

void BM_TwoWayMerge(benchmark::State& state) {
    const Sides sides = makeSides(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        kv::SyncSnapshot current{kv::SyncItemList(), kv::SyncItemList(),
                                 kv::SyncSnapshot::itemsFromVariantList(sides.current)};
        kv::SyncSnapshot remote{kv::SyncItemList(), kv::SyncItemList(),
                                kv::SyncSnapshot::itemsFromVariantList(sides.remote)};
        kv::KevrolinDataBaseSync engine;
        engine.setRecordLists({[] { return QList<quint32>(); }, [] { return QList<quint32>(); },
                               [] { return QList<quint32>(); }});
        state.ResumeTiming();
        engine.syncDictionaryForBB(current, remote, kv::KevrolinDataBaseSync::kModeTwoWay,
                                   kv::KevrolinDataBaseSync::kLatestWins);
        benchmark::DoNotOptimize(remote.records->size());
        if (engine.mSyncResultsArray().value(2).toInt() != static_cast<int>(state.range(0)) / 10)
            state.SkipWithError("unexpected merge result");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_TwoWayMerge)->Arg(10'000)->Arg(65'000)->Unit(benchmark::kMillisecond);

} // namespace

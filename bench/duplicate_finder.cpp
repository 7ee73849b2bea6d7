// The duplicate finder over a real service at 1,000 to 64,980 records (as many as a record file holds) (one in
// ten a copy of an earlier one), as the main window runs it: the service's
// order, each record read as a dictionary, grouped by a hash of the compared
// keys. Beside it the floor (reading every record) and, at small sizes only,
// comparing every record with every later one, which grows with the square.
#include "app/exchange/DuplicateFinder.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVIndexSet.h"
#include "service/MVUserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchDefaults.h"

#include <map>
#include <memory>

namespace {

struct Fixture {
    QTemporaryDir root;
    std::unique_ptr<kv::MVUserDefaults> defaults;
    std::unique_ptr<kv::KevrolinDataBaseWrapper> service;
    QList<int> order;

    explicit Fixture(int count) {
        defaults = kvbench::defaultsIn(root.path());
        service = std::make_unique<kv::KevrolinDataBaseWrapper>(defaults.get());
        service->setNoticePoster([](const QString&) {});
        service->init();
        for (int i = 0; i < count; ++i) {
            const int n = i % 10 == 9 ? i - 5 : i; // every tenth repeats an earlier record
            QVariantMap item{{QString(kv::keys::kTypeUID), QStringLiteral("0000000000000012")},
                             {QString(kv::keys::kCategoryUID), QStringLiteral("0000000000000001")},
                             {QString(kv::keys::kField1), QStringLiteral("Site number %1").arg(n)},
                             {QString(kv::keys::kField2), QStringLiteral("user%1@example.org").arg(n)},
                             {QString(kv::keys::kField3), QStringLiteral("pw-%1-x7Q").arg(n)},
                             {QString(kv::keys::kField4), QStringLiteral("https://site%1.example.org/login").arg(n)},
                             {QString(kv::keys::kField10), QStringLiteral("2024-03-01 12:00:00 +0000")},
                             {QString(kv::keys::kNoteColumn), QStringLiteral("first line\nsecond line")}};
            service->createNewRecord(item);
        }
        service->saveToDataBase();
        service->reloadData();
        kv::MVIndexSet all;
        service->itemsOfCategory(QString(), QString(), all);
        for (const std::uint32_t index : all.indeces())
            order.append(static_cast<int>(index));
    }
    QVariantMap itemAt(int index) const {
        QVariantMap item;
        service->propertiesofItem(index, &item);
        return item;
    }
};

Fixture& fixture(int count) {
    return kvbench::perSize<Fixture>(count);
}

void BM_DeDupeIndexes(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const kv::DuplicateFinder::Result result =
            kv::DuplicateFinder::deDupeIndexes(f.order, [&](int i) { return f.itemAt(i); });
        if (result.indexes.size() != state.range(0) / 10)
            state.SkipWithError("wrong number of duplicates");
        benchmark::DoNotOptimize(result.indexes.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: every record read once as a dictionary.
void BM_FloorReadEveryRecord(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qsizetype total = 0;
        for (const int index : f.order)
            total += f.itemAt(index).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Comparing the kept record with every remaining one, each read afresh.
void BM_PairwiseForm(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QList<int> work = f.order;
        int found = 0;
        while (!work.isEmpty()) {
            const QVariantMap kept = f.itemAt(work.first());
            for (qsizetype p = work.size() - 1; p >= 1; --p)
                if (kv::DuplicateFinder::itemsAreEqual(kept, f.itemAt(work.at(p)))) {
                    work.removeAt(p);
                    ++found;
                }
            work.removeFirst();
        }
        if (found != state.range(0) / 10)
            state.SkipWithError("wrong number of duplicates");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

// The record file holds at most 65,000 records, types and categories included.
BENCHMARK(BM_DeDupeIndexes)->Arg(1000)->Arg(10000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReadEveryRecord)->Arg(1000)->Arg(10000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairwiseForm)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

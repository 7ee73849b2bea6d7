// What the browser host asks of the record bundle, beside the floor of the same
// bytes: the unlock (password check and every record read), the first page of
// the web logins right after it (the sort order is built then), a later page,
// and a capped search of both lists; the floor reads the file and runs Blowfish
// over it.
#include "core/Blowfish.h"
#include "platform/DictionaryKeys.h"
#include "plugin/BrowserHost.h"
#include "plugin/MVPluginInterface.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchDefaults.h"

#include <algorithm>
#include <memory>

namespace {

constexpr char kPassword[] = "correct horse battery";
constexpr int kPage = kv::BrowserHost::kMenuPageSize;
constexpr int kSearch = kv::BrowserHost::kSearchEntries;

// One user with `count` records, web logins and another type in turn.
struct Fixture {
    QTemporaryDir root;
    QString databasePath;

    explicit Fixture(int count) {
        auto defaults = kvbench::defaultsIn(root.path());
        kv::KevrolinDataBaseWrapper service(defaults.get());
        service.setNoticePoster([](const QString&) {});
        service.init();
        const QString web = QLatin1String(kv::KevrolinDataBaseWrapper::kWebLoginsUID);
        QString other;
        for (const QVariant& v : service.mTypes())
            if (const QString uid = v.toMap().value(QString(kv::keys::kUID)).toString();
                uid != web && other.isEmpty() && uid != QLatin1String(kv::KevrolinDataBaseWrapper::kUnfiledUID))
                other = uid;
        for (int i = 0; i < count; ++i) {
            const QString type = i % 2 ? other : web;
            QVariantMap item{{QString(kv::keys::kTypeUID), type},
                             {QString(kv::keys::kType), service.typeNameWithUID(type)},
                             {QString(kv::keys::kCategoryUID), QString(kv::KevrolinDataBaseWrapper::kUnfiledUID)},
                             {QString(kv::keys::kField1), QStringLiteral("Record %1").arg(count - i, 5, 10, QChar('0'))},
                             {QString(kv::keys::kField2), QStringLiteral("user%1").arg(i)},
                             {QString(kv::keys::kField3), QStringLiteral("pw-%1").arg(i)},
                             {QString(kv::keys::kField4), QStringLiteral("https://r%1.example/login").arg(i)}};
            service.createNewRecord(item);
        }
        if (service.storePassword(kPassword) != 0)
            std::abort();
        databasePath = service.databasePath();
    }

    // The bundle as the host makes it, locked, reading this user's file.
    std::unique_ptr<kv::MVPluginInterface> bundle() {
        kvbench::defaultsIn(root.path());
        return std::make_unique<kv::MVPluginInterface>();
    }
};

Fixture& fixture(benchmark::State& state) {
    return kvbench::perSize<Fixture>(static_cast<int>(state.range(0)));
}

void unlock(kv::MVPluginInterface& bundle, benchmark::State& state) {
    if (!bundle.isValidPassword(QLatin1String(kPassword), bundle.getDefaultUser()) ||
        !bundle.decryptWrapperWithPassword(QLatin1String(kPassword)))
        state.SkipWithError("unlock failed");
}

void BM_HostUnlock(benchmark::State& state) {
    auto bundle = fixture(state).bundle();
    for (auto _ : state) {
        unlock(*bundle, state);
        state.PauseTiming();
        bundle->reloadDB();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The first page after an unlock builds the order the later ones reuse.
void BM_HostFirstPage(benchmark::State& state) {
    auto bundle = fixture(state).bundle();
    for (auto _ : state) {
        state.PauseTiming();
        bundle->reloadDB();
        unlock(*bundle, state);
        state.ResumeTiming();
        int total = 0;
        const QVariantList page = bundle->webloginItemsPage(0, kPage, &total);
        // The file's record cap counts the types and categories too: 65,000 holds a few less.
        if (total == 0 || page.size() != std::min(kPage, total))
            state.SkipWithError("wrong page");
    }
}

void BM_HostLaterPage(benchmark::State& state) {
    auto bundle = fixture(state).bundle();
    unlock(*bundle, state);
    int total = 0;
    bundle->webloginItemsPage(0, kPage, &total);
    const int last = std::max(0, (total - 1) / kPage) * kPage;
    for (auto _ : state)
        benchmark::DoNotOptimize(bundle->allTypesItemsPage(last, kPage, &total));
}

// Both lists, as the popup's search box asks them.
void BM_HostSearch(benchmark::State& state) {
    auto bundle = fixture(state).bundle();
    unlock(*bundle, state);
    for (auto _ : state) {
        int found = 0;
        benchmark::DoNotOptimize(bundle->searchItems(QStringLiteral("record 6"), true, kSearch, &found));
        benchmark::DoNotOptimize(bundle->searchItems(QStringLiteral("record 6"), false, kSearch, &found));
    }
}

void BM_FloorReadAndDecrypt(benchmark::State& state) {
    Fixture& f = fixture(state);
    kv::BLOWFISH_CTX ctx;
    kv::Blowfish_Init(&ctx, kPassword, sizeof kPassword - 1);
    for (auto _ : state) {
        QFile file(f.databasePath);
        if (!file.open(QIODevice::ReadOnly))
            state.SkipWithError("no record file");
        QByteArray bytes = file.readAll();
        kv::Blowfish(&ctx,
                     std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()),
                                             static_cast<std::size_t>(bytes.size()) & ~std::size_t{7}),
                     false);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_HostUnlock)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostFirstPage)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostLaterPage)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostSearch)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReadAndDecrypt)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);

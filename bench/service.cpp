// The database service at unlock: open the record file, check the password and
// build every item, type and category dictionary. Beside it, the floor: reading
// the same file and running Blowfish over all of it.
#include "core/Blowfish.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

constexpr char kPassword[] = "correct horse battery";

class NotRemovable : public kv::RemovableDiskProbe {
public:
    bool isOnRemovableDisk(const QString&) const override { return false; }
    bool isWritableFolder(const QString&) const override { return true; }
};

// One user's data folder with `count` records under a password, made once per size.
struct Fixture {
    QTemporaryDir root;
    std::unique_ptr<kv::MVUserDefaults> defaults;
    QString databasePath;

    explicit Fixture(int count) {
        qputenv("HOME", QFile::encodeName(root.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/.config"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/.local/share"));
        kv::MVUserDefaults::Environment environment;
        environment.configHome = root.path() + "/.config";
        environment.executablePath = root.path() + "/bin/kevrolin";
        environment.probe = std::make_shared<NotRemovable>();
        defaults = std::make_unique<kv::MVUserDefaults>(environment);
        kv::KevrolinDataBaseWrapper service(defaults.get());
        service.setNoticePoster([](const QString&) {});
        service.init();
        service.storePassword(kPassword);
        const QString web = QStringLiteral("0000000000000012");
        for (int i = 0; i < count; ++i) {
            QVariantMap item{
                {QString(kv::keys::kTypeUID), web},
                {QString(kv::keys::kCategoryUID), QStringLiteral("0000000000000001")},
                {QString(kv::keys::kField1), QStringLiteral("Site number %1").arg(i)},
                {QString(kv::keys::kField2), QStringLiteral("user%1@example.org").arg(i)},
                {QString(kv::keys::kField3), service.generatePasswordWith(7, 16)},
                {QString(kv::keys::kField4), QStringLiteral("https://site%1.example.org/login").arg(i)},
                {QString(kv::keys::kField10), QStringLiteral("2024-03-01 12:00:00 +0000")},
                {QString(kv::keys::kNoteColumn), QStringLiteral("first line\nsecond line")}};
            service.createNewRecord(item);
        }
        service.saveToDataBase();
        databasePath = service.databasePath();
    }
};

Fixture& fixture(int count) {
    static std::map<int, std::unique_ptr<Fixture>> made;
    auto& slot = made[count];
    if (!slot)
        slot = std::make_unique<Fixture>(count);
    return *slot;
}

void BM_OpenUnlockBuildDictionaries(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        kv::KevrolinDataBaseWrapper service(f.defaults.get());
        service.setNoticePoster([](const QString&) {});
        service.init();
        if (!service.decryptWrapperWithPassword(kPassword) || service.mItems().size() != state.range(0))
            state.SkipWithError("unlock failed");
        benchmark::DoNotOptimize(service.mItems().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FloorReadAndDecrypt(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    kv::BLOWFISH_CTX ctx;
    kv::Blowfish_Init(&ctx, kPassword, sizeof kPassword - 1);
    for (auto _ : state) {
        QFile file(f.databasePath);
        file.open(QIODevice::ReadOnly);
        QByteArray bytes = file.readAll();
        kv::Blowfish(&ctx,
                     std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()),
                                             static_cast<std::size_t>(bytes.size()) & ~std::size_t{7}),
                     false);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// An unlocked service per size, for the searches the main window asks on every keystroke.
kv::KevrolinDataBaseWrapper& unlocked(int count) {
    static std::map<int, std::unique_ptr<kv::KevrolinDataBaseWrapper>> made;
    auto& slot = made[count];
    if (!slot) {
        Fixture& f = fixture(count);
        slot = std::make_unique<kv::KevrolinDataBaseWrapper>(f.defaults.get());
        slot->setNoticePoster([](const QString&) {});
        slot->init();
        slot->decryptWrapperWithPassword(kPassword);
    }
    return *slot;
}

void BM_ServiceSearchPerKeystroke(benchmark::State& state) {
    kv::KevrolinDataBaseWrapper& service = unlocked(static_cast<int>(state.range(0)));
    if (service.mItems().size() != state.range(0))
        state.SkipWithError("unlock failed");
    const QStringList typed{"s", "si", "sit", "site", "site ", "site n", "site 12", "site 123"};
    qsizetype k = 0;
    for (auto _ : state) {
        kv::MVIndexSet out;
        service.itemsOfCategory(QString(), QString(), typed[k++ % typed.size()], out);
        benchmark::DoNotOptimize(out.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Field 1, type name, modification date (all equal here: every row goes to the tie-break).
void BM_ServiceSortByColumn(benchmark::State& state) {
    kv::KevrolinDataBaseWrapper& service = unlocked(static_cast<int>(state.range(0)));
    if (service.mItems().size() != state.range(0))
        state.SkipWithError("unlock failed");
    const int column = static_cast<int>(state.range(1));
    for (auto _ : state) {
        kv::MVIndexSet out;
        service.itemsOfCategory(QString(), QString(), QString(), column, true, out);
        benchmark::DoNotOptimize(out.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The record file holds at most 65,000 records, types and categories included.
BENCHMARK(BM_OpenUnlockBuildDictionaries)->Arg(1000)->Arg(10000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReadAndDecrypt)->Arg(1000)->Arg(10000)->Arg(64980)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK(BM_ServiceSearchPerKeystroke)->Arg(10000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceSortByColumn)->ArgsProduct({{10000, 64980}, {3, 1, 12}})->Unit(benchmark::kMillisecond);

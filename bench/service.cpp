// The database service at 1,000 to 65,000 records, each cost beside its floor
// measured in the same run: open and unlock until the lists can be shown
// (floor: reading the file and running Blowfish over it), a save after one
// change (floor: writing and fsyncing the same bytes), a kVX import into an
// empty file (against the export of the same records), a search keystroke
// with the list and popup counts, in the service and through the
// application's list model, and the peak memory per record of a process that
// opened the file and shows its list.
#include "app/views/RecordListLogic.h"
#include "app/views/RecordListModel.h"
#include "app/views/ServiceListSource.h"
#include "core/Blowfish.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/RecordSearch.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchDefaults.h"
#include "BenchFloor.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr char kPassword[] = "correct horse battery";

using kvbench::defaultsIn;

QVariantMap sampleItem(kv::KevrolinDataBaseWrapper& service, int i) {
    return QVariantMap{{QString(kv::keys::kTypeUID), QStringLiteral("0000000000000012")},
                       {QString(kv::keys::kCategoryUID), QStringLiteral("0000000000000001")},
                       {QString(kv::keys::kField1), QStringLiteral("Site number %1").arg(i)},
                       {QString(kv::keys::kField2), QStringLiteral("user%1@example.org").arg(i)},
                       {QString(kv::keys::kField3), service.generatePasswordWith(7, 16)},
                       {QString(kv::keys::kField4), QStringLiteral("https://site%1.example.org/login").arg(i)},
                       {QString(kv::keys::kField10), QStringLiteral("2024-03-01 12:00:00 +0000")},
                       {QString(kv::keys::kNoteColumn), QStringLiteral("first line\nsecond line")}};
}

// One user's data folder with `count` records under a password, made once per size.
struct Fixture {
    QTemporaryDir root;
    std::unique_ptr<kv::MVUserDefaults> defaults;
    QString databasePath;

    explicit Fixture(int count) {
        defaults = defaultsIn(root.path());
        kv::KevrolinDataBaseWrapper service(defaults.get());
        service.setNoticePoster([](const QString&) {});
        service.init();
        service.storePassword(kPassword);
        for (int i = 0; i < count; ++i) {
            QVariantMap item = sampleItem(service, i);
            service.createNewRecord(item);
        }
        service.saveToDataBase();
        databasePath = service.databasePath();
    }
};

Fixture& fixture(int count) {
    return kvbench::perSize<Fixture>(count);
}

// Open and unlock until the lists can be shown; closing it again is not timed.
void BM_OpenUnlockReadyToList(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto service = std::make_unique<kv::KevrolinDataBaseWrapper>(f.defaults.get());
        service->setNoticePoster([](const QString&) {});
        service->init();
        if (!service->decryptWrapperWithPassword(kPassword) || service->mItems().size() != state.range(0))
            state.SkipWithError("unlock failed");
        benchmark::DoNotOptimize(service->mItems().size());
        state.PauseTiming();
        service.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FloorReadAndDecrypt(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    kv::BLOWFISH_CTX ctx;
    kv::Blowfish_Init(&ctx, kPassword, sizeof kPassword - 1);
    for (auto _ : state)
        if (!kvbench::readAndDecrypt(ctx, f.databasePath))
            state.SkipWithError("no record file");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// An unlocked service over a size's record file, for the searches the main window
// asks on every keystroke. Each benchmark run opens its own and closes it at its
// end: an open service holds the file's writer lock, which a later benchmark needs.
struct Unlocked {
    std::unique_ptr<kv::KevrolinDataBaseWrapper> service;
    explicit Unlocked(int count) {
        Fixture& f = fixture(count);
        service = std::make_unique<kv::KevrolinDataBaseWrapper>(f.defaults.get());
        service->setNoticePoster([](const QString&) {});
        service->init();
        service->decryptWrapperWithPassword(kPassword);
    }
};

void BM_ServiceSearchPerKeystroke(benchmark::State& state) {
    const Unlocked open(static_cast<int>(state.range(0)));
    kv::KevrolinDataBaseWrapper& service = *open.service;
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
    const Unlocked open(static_cast<int>(state.range(0)));
    kv::KevrolinDataBaseWrapper& service = *open.service;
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

// The application's list over the service, with its popups made as at start.
struct ShownList {
    kv::ServiceListSource source;
    kv::RecordListLogic logic;
    explicit ShownList(kv::KevrolinDataBaseWrapper& service)
        : source(
              service.mItems(), service.mTypes(), service.mCategories(),
              [&service] { return service.categories(); }, [&service] { return service.types(); }),
          logic(source) {
        logic.setListsEnabled(true);
        logic.initCategoryUIControl();
        logic.initTypesUIControl();
    }
};

// The keystrokes on the way to "site 123". Each updates the list (sorted by
// Field 1, as the list view shows it) and the counts of both popups.
const QStringList kTyped{"s", "si", "sit", "site", "site ", "site n", "site 12", "site 123"};

void BM_ServiceKeystrokeListAndCounts(benchmark::State& state) {
    const Unlocked open(static_cast<int>(state.range(0)));
    kv::KevrolinDataBaseWrapper& service = *open.service;
    if (service.mItems().size() != state.range(0))
        state.SkipWithError("unlock failed");
    const kv::RecordSearch counts(service.mItems(), service.mTypes(), service.mCategories());
    qsizetype k = 0;
    for (auto _ : state) {
        const QString& text = kTyped[k++ % kTyped.size()];
        kv::MVIndexSet list;
        service.itemsOfCategory(QString(), QString(), text, kv::kField1ColumnIdentifier, true, list);
        const auto byCategory = counts.countsBy(true, QString(), text);
        const auto byType = counts.countsBy(false, QString(), text);
        benchmark::DoNotOptimize(list.count() + byCategory.size() + byType.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same through the application's list logic and model, as the search field drives them.
void BM_AppModelKeystroke(benchmark::State& state) {
    // The model draws its icons: it needs a GUI application (offscreen unless a platform is set).
    if (!QGuiApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_service";
        static char* argv[] = {name, nullptr};
        static QGuiApplication application(argc, argv);
    }
    const Unlocked open(static_cast<int>(state.range(0)));
    kv::KevrolinDataBaseWrapper& service = *open.service;
    if (service.mItems().size() != state.range(0))
        state.SkipWithError("unlock failed");
    ShownList shown(service);
    kv::RecordListLogic& logic = shown.logic;
    kv::RecordListModel model(logic);
    model.reload();
    qsizetype k = 0;
    for (auto _ : state) {
        logic.setSearchText(kTyped[k++ % kTyped.size()]);
        model.reload();
        logic.updateCategoryUIControl();
        logic.updateTypeUIControl();
        benchmark::DoNotOptimize(model.rowCount() + logic.categoryEntries().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One record changed and the record file saved, against writing and fsyncing its bytes.
void BM_ServiceSaveAfterOneChange(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    kv::KevrolinDataBaseWrapper service(f.defaults.get());
    service.setNoticePoster([](const QString&) {});
    service.init();
    if (!service.decryptWrapperWithPassword(kPassword))
        state.SkipWithError("unlock failed");
    QVariantMap item = service.mItems().at(0).toMap();
    qsizetype k = 0;
    for (auto _ : state) {
        item.insert(QString(kv::keys::kField2), (k++ % 2) ? QStringLiteral("edit a") : QStringLiteral("edit b"));
        kv::DBRecord* record = service.getDBrecordFromIndex(0);
        if (!record || !service.replaceRecord(record, item) || service.saveToDataBase() != 0)
            state.SkipWithError("save failed");
    }
}

void BM_FloorWriteAndFsync(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    QFile source(f.databasePath);
    source.open(QIODevice::ReadOnly);
    const QByteArray bytes = source.readAll();
    const std::string path = QFile::encodeName(f.root.path() + "/floor.bin").toStdString();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) != bytes.size() ||
            ::fsync(fd) != 0)
            state.SkipWithError("write failed");
        if (fd >= 0)
            ::close(fd);
    }
    ::unlink(path.c_str());
}

// Every record exported as a protected kVX 3 file, and that file imported into
// an empty record file (which the service then saves and reads).
QString exportedKVX(int count) {
    static std::map<int, QString> made;
    QString& path = made[count];
    if (path.isEmpty()) {
        Fixture& f = fixture(count);
        path = f.root.path() + "/export.kvx";
        if (Unlocked(count).service->exportAsKVXFile(kv::MVIndexSet(), true, path, kPassword,
                                                     kv::KevrolinDataBaseWrapper::kExportKVX3) != 0)
            path.clear();
    }
    return path;
}

void BM_ServiceExportKVX(benchmark::State& state) {
    const Unlocked open(static_cast<int>(state.range(0)));
    kv::KevrolinDataBaseWrapper& service = *open.service;
    const QString path = fixture(static_cast<int>(state.range(0))).root.path() + "/timed-export.kvx";
    for (auto _ : state)
        if (service.exportAsKVXFile(kv::MVIndexSet(), true, path, kPassword,
                                    kv::KevrolinDataBaseWrapper::kExportKVX3) != 0)
            state.SkipWithError("export failed");
    QFile::remove(path);
}

void BM_ServiceImportKVXIntoEmptyFile(benchmark::State& state) {
    const QString kvx = exportedKVX(static_cast<int>(state.range(0)));
    Fixture& empty = fixture(0);
    QFile file(empty.databasePath);
    file.open(QIODevice::ReadOnly);
    const QByteArray emptyFile = file.readAll();
    file.close();
    for (auto _ : state) {
        state.PauseTiming();
        {
            QFile reset(empty.databasePath);
            reset.open(QIODevice::WriteOnly | QIODevice::Truncate);
            reset.write(emptyFile);
        }
        auto service = std::make_unique<kv::KevrolinDataBaseWrapper>(empty.defaults.get());
        service->setNoticePoster([](const QString&) {});
        service->init();
        if (kvx.isEmpty() || !service->decryptWrapperWithPassword(kPassword))
            state.SkipWithError("no export or no unlock");
        state.ResumeTiming();
        if (service->importKVXFile(kvx, kPassword) != 0 || service->mItems().size() != state.range(0))
            state.SkipWithError("import failed");
        state.PauseTiming();
        service.reset();
        state.ResumeTiming();
    }
    QFile reset(empty.databasePath);
    reset.open(QIODevice::WriteOnly | QIODevice::Truncate);
    reset.write(emptyFile);
}

// Peak memory (VmHWM) of a fresh process that opened and unlocked the file and
// built the list and popups the main window shows first, above the same for an
// empty file. The process is this program run again for one size only.
constexpr char kChildVariable[] = "KV_BENCH_MEMORY_ROOT";

long peakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void BM_MemoryChild(benchmark::State& state) {
    for (auto _ : state) {
    }
    const QString root = QFile::decodeName(qgetenv(kChildVariable));
    auto defaults = defaultsIn(root);
    kv::KevrolinDataBaseWrapper service(defaults.get());
    service.setNoticePoster([](const QString&) {});
    service.init();
    service.decryptWrapperWithPassword(kPassword);
    ShownList shown(service);
    shown.logic.rowCount();
    std::printf("\nitems %lld peak-kib %ld\n", static_cast<long long>(service.mItems().size()), peakKiB());
    std::fflush(stdout);
    ::_exit(0);
}

[[maybe_unused]] const bool kChildRegistered =
    std::getenv(kChildVariable) != nullptr &&
    benchmark::RegisterBenchmark("BM_MemoryChild", BM_MemoryChild)->Iterations(1) != nullptr;

std::pair<long long, long> childPeak(const QString& root) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return {-1, -1};
    const std::string command = std::string(kChildVariable) + "='" + QFile::encodeName(root).toStdString() +
                                "' '" + self + "' --benchmark_filter=BM_MemoryChild 2>/dev/null";
    long long items = -1;
    long peak = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe))
            std::sscanf(line, "items %lld peak-kib %ld", &items, &peak);
        ::pclose(pipe);
    }
    return {items, peak};
}

void BM_PeakMemoryPerRecord(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const QString root = fixture(count).root.path();
    const QString emptyRoot = fixture(0).root.path();
    long long items = -1;
    long peak = -1, emptyPeak = -1;
    for (auto _ : state) {
        std::tie(items, peak) = childPeak(root);
        emptyPeak = childPeak(emptyRoot).second;
    }
    if (items != count || peak < 0 || emptyPeak < 0) {
        state.SkipWithError("the measuring process failed");
        return;
    }
    state.counters["peak_kib"] = static_cast<double>(peak);
    state.counters["empty_peak_kib"] = static_cast<double>(emptyPeak);
    state.counters["bytes_per_record"] = static_cast<double>(peak - emptyPeak) * 1024.0 / count;
}

// The record file holds at most 65,000 records, types and categories included.
BENCHMARK(BM_OpenUnlockReadyToList)->Arg(1000)->Arg(10000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReadAndDecrypt)->Arg(1000)->Arg(10000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceSearchPerKeystroke)->Arg(10000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceKeystrokeListAndCounts)->Arg(1000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppModelKeystroke)->Arg(1000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceSortByColumn)->ArgsProduct({{10000, 64980}, {3, 1, 12}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceSaveAfterOneChange)->Arg(1000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorWriteAndFsync)->Arg(1000)->Arg(64980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceExportKVX)->Arg(1000)->Arg(64980)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceImportKVXIntoEmptyFile)->Arg(1000)->Arg(64980)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemoryPerRecord)->Arg(1000)->Arg(64980)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

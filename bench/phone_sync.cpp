// A full phone sync over loopback: an iPhone (the test peer) sends its
// database of 10,000 records, the desktop merges it two-way with the user's
// 10,000 records, rewrites both sides and sends the result back. The
// progress pauses are 0. Beside it, the one-way sync (desktop overrides
// handheld) of the same records.
#include "BenchFolder.h"

#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "handheld/KVLDataBase.h"
#include "sync/KCServer.h"
#include "sync/PhoneSyncController.h"

#include "SyncTestPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

namespace keys = kv::keys;

class NoWindows : public kv::PhoneSyncUI {
public:
    void displaySyncProgress() override {}
    void dismissSyncProgress() override {}
    bool showSyncPasswordPanelForNewUser(const std::function<bool()>&) override { return false; }
    void showOlderVersionMessage() override {}
    void showSyncResults(const QStringList&) override {}
    void completeWizardSyncStep(const QString&) override {}
    bool isLocked() override { return false; }
};

struct Desktop {
    std::unique_ptr<kv::KevrolinDataBaseWrapper> service;
    NoWindows ui;
    std::unique_ptr<kv::PhoneSyncController> controller;
    std::unique_ptr<kv::KCServer> server;
    QByteArray phoneDatabase;
    int records = 0;

    explicit Desktop(int count) : records(count) {
        const QString home = QString::fromStdString(kvbench::Folder()) + QStringLiteral("/phone-%1").arg(count);
        QDir().mkpath(home);
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home));
        kv::MVUserDefaults& defaults = kv::MVUserDefaults::standardUserDefaults();
        service = std::make_unique<kv::KevrolinDataBaseWrapper>(&defaults);
        service->setNoticePoster([](const QString&) {});
        service->init();
        for (int i = 0; i < count; ++i) {
            QVariantMap item{{QString(keys::kTypeUID), "0000000000000012"},
                             {QString(keys::kCategoryUID), "0000000000000000"},
                             {QString(keys::kIconID), 12},
                             {QString(keys::kField1), QStringLiteral("record %1").arg(i)},
                             {QString(keys::kField2), QStringLiteral("user%1@example.org").arg(i)},
                             {QString(keys::kField3), QStringLiteral("secret %1").arg(i)},
                             {QString(keys::kField4), QStringLiteral("https://example.org/%1").arg(i)},
                             {QString(keys::kNoteColumn), QStringLiteral("a note of some length for record %1").arg(i)},
                             {QString(keys::kField10), QStringLiteral("2024-03-01 12:00:00 +0000")}};
            service->createNewRecord(item);
        }
        service->saveToDataBase();
        kv::SyncListenerSettings settings;
        settings.bindAddress = "127.0.0.1";
        settings.iPhonePort = settings.androidPort = settings.androidDiscoveryPort = 0;
        settings.workingFolderRoot = home + "/run";
        settings.sleep = [](std::chrono::milliseconds) {};
        controller = std::make_unique<kv::PhoneSyncController>(*service, defaults, ui, settings);
        server = std::make_unique<kv::KCServer>(settings);
        server->setDelegate(controller.get());
        server->startListener();

        // The phone starts with the desktop's records.
        defaults.setValue(0, kv::PhoneSyncController::kSelectedSyncModeKey);
        kv::SyncPeerScript first = script(emptyPhone(home));
        const kv::SyncPeerResult r = kv::runSyncPeer("127.0.0.1", server->iPhonePort(), first);
        for (const kv::SyncPeerFile& f : r.desktopFiles)
            if (f.name == "KevrolinDataBase.db")
                phoneDatabase = f.data;
    }
    ~Desktop() {
        server.reset();
        controller.reset();
        service.reset();
    }

    QByteArray emptyPhone(const QString& home) {
        // An empty database of the current user, made by the handheld engine and named as the phone names it.
        kv::SyncPeerScript s;
        QByteArray bytes;
        const QString folder = home + "/phone";
        QDir().mkpath(folder);
        kv::KVLDataBaseSettings ks;
        ks.workingFolder = folder;
        {
            kv::KVLDataBase db(ks);
            db.initDataBase();
            db.connection()->executeUpdate(QStringLiteral("create table DATABASEINFOTABLE (DATABASENAME text PRIMARY "
                                                          "KEY, VERSION integer, PASSWORDCRIB blob, PASSWORD blob, "
                                                          "DATECREATED double, USERNAME text, USERID text)"));
            db.connection()->executeUpdate(
                QStringLiteral("insert into DATABASEINFOTABLE values ('KevrolinDataBase.db', 9, '', '', 0, ?, ?)"),
                {service->getDefaultUser(), service->getDefaultUser()});
            db.close();
        }
        QFile f(kv::KVLDataBase::databasePath(ks));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    static kv::SyncPeerScript script(const QByteArray& database) {
        kv::SyncPeerScript s;
        s.databaseFiles = {{"KevrolinDataBase.db", database}};
        s.askDesktopIcons = true;
        s.timeout = std::chrono::seconds(120);
        return s;
    }
};

Desktop& desktop(int count) {
    static std::map<int, std::unique_ptr<Desktop>> made;
    auto& d = made[count];
    if (!d)
        d = std::make_unique<Desktop>(count);
    return *d;
}

void runSync(benchmark::State& state, int mode) {
    Desktop& d = desktop(static_cast<int>(state.range(0)));
    if (d.phoneDatabase.isEmpty()) {
        state.SkipWithError("the phone got no database");
        return;
    }
    kv::MVUserDefaults::standardUserDefaults().setValue(mode, kv::PhoneSyncController::kSelectedSyncModeKey);
    const kv::SyncPeerScript s = Desktop::script(d.phoneDatabase);
    for (auto _ : state) {
        const kv::SyncPeerResult r = kv::runSyncPeer("127.0.0.1", d.server->iPhonePort(), s);
        if (!r.completed || !r.failureCode.isEmpty() || d.service->mItems().size() != d.records) {
            state.SkipWithError("the sync failed");
            return;
        }
        benchmark::DoNotOptimize(r.desktopFiles.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PhoneSyncTwoWay(benchmark::State& state) {
    runSync(state, 2);
}
void BM_PhoneSyncDesktopOverrides(benchmark::State& state) {
    runSync(state, 0);
}
BENCHMARK(BM_PhoneSyncTwoWay)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PhoneSyncDesktopOverrides)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

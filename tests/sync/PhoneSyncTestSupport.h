#pragma once
// A desktop with the phone sync server on 127.0.0.1 (ports chosen by the
// system, no pauses), its controller with a recording window side, and
// handheld databases built as the phone applications store them.
#include "handheld/HandheldFixture.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceInterfaces.h"
#include "service/ServiceTestSupport.h"
#include "sync/KCServer.h"
#include "sync/PhoneSyncController.h"
#include "sync/SyncLock.h"

#include "SyncTestPeer.h"

#include <QCryptographicHash>
#include <QDirIterator>

#include <chrono>
#include <mutex>
#include <thread>

namespace kvsynctest {

class RecordingUI : public kv::PhoneSyncUI {
public:
    void displaySyncProgress() override {
        note("display");
        if (onDisplay)
            onDisplay();
    }
    void dismissSyncProgress() override { note("dismiss"); }
    bool showSyncPasswordPanelForNewUser(const std::function<bool()>&) override {
        note("password panel");
        if (!panelPassword)
            return false;
        kv::KevrolinDataBaseWrapper::savePasswordForSync(*panelPassword);
        return true;
    }
    void showOlderVersionMessage() override { note("older version"); }
    void showUnreadableDatabaseMessage() override { note("unreadable database"); }
    void showSyncResults(const QStringList& r) override {
        note("results");
        std::lock_guard lock(mutex);
        results = r;
    }
    void completeWizardSyncStep(const QString& user) override { note("wizard " + user); }
    bool isLocked() override { return locked; }

    void note(const QString& call) {
        std::lock_guard lock(mutex);
        calls << call;
    }
    QStringList snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    QStringList calls;
    QStringList results;
    std::optional<QString> panelPassword;
    bool locked = false;
    std::function<void()> onDisplay;
};

class RecordingLog : public kv::EventLogSink {
public:
    void addLogEvent(const QString& event, const QString& description, const QString&, const QString&) override {
        std::lock_guard lock(mutex);
        entries << event + ": " + description;
    }
    QStringList snapshot() {
        std::lock_guard lock(mutex);
        return entries;
    }
    std::mutex mutex;
    QStringList entries;
};

// The record file and its "Files" folder, hashed, to see that nothing changed.
inline QByteArray userDataHash(const QString& recordFile) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QFile f(recordFile);
    if (f.open(QIODevice::ReadOnly))
        hash.addData(f.readAll());
    const QString files = QDir(QFileInfo(recordFile).absolutePath()).filePath("Files");
    QDirIterator it(files, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList names;
    while (it.hasNext())
        names << it.next();
    names.sort();
    for (const QString& name : names) {
        QFile a(name);
        hash.addData(name.toUtf8());
        if (a.open(QIODevice::ReadOnly))
            hash.addData(a.readAll());
    }
    return hash.result().toHex();
}

class PhoneSyncFixture : public kvtest::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        kv::KevrolinDataBaseWrapper::clearSyncPassword();
        kv::KevrolinDataBaseWrapper& w = open();
        w.setEventLog(&log);
        settings.bindAddress = "127.0.0.1";
        settings.iPhonePort = 0;
        settings.androidPort = 0;
        settings.androidDiscoveryPort = 0;
        settings.workingFolderRoot = path("run/kevrolin");
        settings.receiveTimeout = std::chrono::seconds(10);
        settings.sleep = [](std::chrono::milliseconds) {};
        controller = std::make_unique<kv::PhoneSyncController>(w, *mDefaults, ui, settings);
        controller->setEventLog(&log);
        controller->setMasterPassword([this] { return masterPassword; });
        server = std::make_unique<kv::KCServer>(settings);
        server->setDelegate(controller.get());
        ASSERT_TRUE(server->startListener());
    }
    void TearDown() override {
        server.reset();
        controller.reset();
        ServiceFixture::TearDown();
    }

    kv::KevrolinDataBaseWrapper& desktop() { return *mWrapper; }
    QString recordFile() { return desktop().databasePath(); }
    QString user() { return desktop().getDefaultUser(); }

    void setMode(int mode) { mDefaults->setValue(mode, kv::PhoneSyncController::kSelectedSyncModeKey); }

    std::uint16_t portFor(kv::SyncDeviceKind kind) const {
        return kind == kv::SyncDeviceKind::Android ? server->androidPort() : server->iPhonePort();
    }

    // Runs the peer and waits until the desktop has ended the sync.
    kv::SyncPeerResult sync(const kv::SyncPeerScript& script) {
        kv::SyncPeerResult result = kv::runSyncPeer("127.0.0.1", portFor(script.kind), script);
        waitIdle();
        return result;
    }
    void waitIdle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (kv::SyncLock::shared().holder()) {
            if (std::chrono::steady_clock::now() > deadline)
                FAIL() << "the sync did not end";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A handheld database of the phone's user: user name (Android) and ID (iPhone) both `name`.
    QByteArray phoneDatabase(const QString& name, const std::function<void(kv::test::FixtureFile&)>& fill = {},
                             int version = 9, const QString& password = QString()) {
        const QString file = path(QStringLiteral("phone-%1/KevrolinDataBase.db").arg(++mPhoneFiles));
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            kv::test::FixtureFile f(file, password);
            f.schema();
            f.info(version, name, name);
            if (fill)
                fill(f);
        }
        return kvtest::readFile(file);
    }
    kv::SyncPeerScript script(kv::SyncDeviceKind kind, const QByteArray& database) {
        kv::SyncPeerScript s;
        s.kind = kind;
        s.databaseFiles = {{"KevrolinDataBase.db", database}};
        return s;
    }
    // The desktop's answer written out and opened with the handheld engine.
    std::unique_ptr<kv::KVLDataBase> openReturned(const kv::SyncPeerResult& result, const QString& password = {}) {
        const QString folder = path(QStringLiteral("returned-%1").arg(++mPhoneFiles));
        mReturnedFolder = folder;
        QDir().mkpath(folder);
        for (const kv::SyncPeerFile& f : result.desktopFiles)
            if (f.name == "KevrolinDataBase.db")
                kvtest::writeFile(QDir(folder).filePath(f.name), f.data);
        kv::KVLDataBaseSettings s;
        s.workingFolder = folder;
        auto db = std::make_unique<kv::KVLDataBase>(s);
        if (db->initDataBase() != kv::kKVLSuccess ||
            (password.isEmpty() ? db->loadDataBase() : db->decryptUsingPassword(password)) != kv::kKVLSuccess)
            return nullptr;
        return db;
    }
    QStringList desktopTitles() {
        QStringList titles;
        for (const QVariant& item : desktop().mItems())
            titles << item.toMap().value(kv::keys::kField1).toString();
        titles.sort();
        return titles;
    }

    kv::SyncListenerSettings settings;
    RecordingUI ui;
    RecordingLog log;
    QString masterPassword;
    std::unique_ptr<kv::PhoneSyncController> controller;
    std::unique_ptr<kv::KCServer> server;
    int mPhoneFiles = 0;
    QString mReturnedFolder; // where openReturned wrote the desktop's answer
};

// A record's title in the handheld engine.
inline QString title(const kv::KVLDataBase& db, const kv::KVLRecord& record) {
    return db.dictionaryFromRecord(record).value(kv::keys::kField1).toString();
}
inline std::shared_ptr<kv::KVLRecord> recordTitled(const kv::KVLDataBase& db, const QString& wanted) {
    for (const auto& [uid, record] : db.records())
        if (title(db, *record) == wanted)
            return record;
    return nullptr;
}

} // namespace kvsynctest

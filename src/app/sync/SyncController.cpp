// Phone sync in the application: the listeners behind the "Phone Sync
// Enabled" switch, and the windows of a sync (progress, sync lock panel,
// results sheet) on the main thread for the sync's thread, which asks and
// waits; the main thread never waits for the sync.
#include "app/sync/SyncController.h"
#include "app/views/DisplayModeViews.h"
#include "app/sync/KevrolinDesktopFileSync.h"
#include "app/MVController.h"
#include "app/views/ViewsController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/RecordListModel.h"
#include "app/users/UsersController.h"
#include "panels/sync/MVDatabaseSyncWindowController.h"
#include "panels/views/OptionsSettings.h"
#include "panels/sync/PhoneSyncPanels.h"
#include "platform/LocalNotice.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "sync/KCServer.h"
#include "sync/KVLBlackBerryServer.h"
#include "sync/PhoneSyncController.h"
#include "sync/SyncLock.h"
#include "sync/SyncWorkFolder.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace kv {

// The window side of a phone sync: every call comes from the sync's thread
// and runs on the main thread while the caller waits. After shutdown() the
// calls answer at once without windows, so stopping the server never waits
// on a main thread that is itself stopping it.
class PhoneSyncWindows : public PhoneSyncUI {
public:
    PhoneSyncWindows(MVController& controller, SyncController& owner, MVUserDefaults& defaults)
        : mController(controller), mOwner(owner), mDefaults(defaults) {}

    void attach(PhoneSyncController& sync) { mSync = &sync; }
    void shutdown() { mShutdown = true; }
    void resume() { mShutdown = false; }

    void displaySyncProgress() override {
        onMain<int>(0, [this] {
            mOwner.beginPhoneSync();
            progress().displaySyncProgress();
            return 0;
        });
    }
    void dismissSyncProgress() override {
        onMain<int>(0, [this] {
            if (mProgress)
                mProgress->dismissSyncProgress();
            mOwner.endPhoneSync();
            // The options window shows the stored mode again: two-way when none was stored.
            const QString key = QString::fromLatin1(PhoneSyncController::kSelectedSyncModeKey);
            if (!mDefaults.valueForKey(key).isValid())
                mDefaults.setValue(2, key);
            return 0;
        });
    }
    bool showSyncPasswordPanelForNewUser(const std::function<bool()>& abandoned) override {
        // Set here, on the sync's thread, and read by the panel on the main thread.
        auto gone = std::make_shared<std::atomic<bool>>(false);
        return onMain<bool>(
            false,
            [this, gone] {
                // The progress pauses while the panel asks.
                if (mProgress)
                    mProgress->dismissSyncProgress();
                // Only OK gives a password: what unlocking stored must not stand in for it.
                KevrolinDataBaseWrapper::clearSyncPassword();
                const int result = lockPanel().showSyncPasswordPanelForNewUser(
                    MVSyncLockPanel::kAnswerDeadline, [gone] { return gone->load(); });
                if (mProgress)
                    mProgress->displaySyncProgress();
                return result == MVSyncLockPanel::kStopped && !gone->load();
            },
            [&abandoned, gone] {
                if (!*gone && abandoned && abandoned())
                    *gone = true;
            },
            [gone] { *gone = true; });
    }
    void showOlderVersionMessage() override {
        if (mShutdown)
            return;
        QTimer::singleShot(0, &mController, [] {
            MVRunAlertPanel(localized("Kevrolin"),
                            localized("In order to sync with this version, you need to update the handheld "
                                      "version to 6.2 or later."),
                            localized("OK"));
        });
    }
    void showUnreadableDatabaseMessage() override {
        if (mShutdown)
            return;
        QTimer::singleShot(0, &mController, [] {
            MVRunAlertPanel(localized("Kevrolin"),
                            localized("The database the handheld sent could not be read. Nothing was changed."),
                            localized("OK"));
        });
    }
    void showSyncResults(const QStringList& results) override {
        onMain<int>(0, [this, results] {
            mResults = std::make_unique<KVLSyncResultsWindowController>(mController.mainWindow());
            if (results.size() >= 3) {
                mResults->setMNumberOfRecordsAdded(results.at(0));
                mResults->setMNumberOfRecordsDeleted(results.at(1));
                mResults->setMNumberOfRecordsModified(results.at(2));
            }
            mResults->setRestoreHandler([this] {
                QTimer::singleShot(0, &mController, [this] { mController.exchange().restore(); });
            });
            mResults->updateLabels();
            mResults->open();
            return 0;
        });
    }
    void completeWizardSyncStep(const QString& userName) override {
        onMain<int>(0, [this, userName] {
            mOwner.completeWizardSyncStep(userName);
            return 0;
        });
    }
    bool isLocked() override {
        return onMain<bool>(true, [this] { return mController.isLocked(); });
    }

    MVSyncProgressPanel* progressPanel() const { return mProgress.get(); }
    MVSyncLockPanel* lockPanelIfMade() const { return mLockPanel.get(); }
    KVLSyncResultsWindowController* results() const { return mResults.get(); }

private:
    MVSyncProgressPanel& progress() {
        if (!mProgress) {
            mProgress = std::make_unique<MVSyncProgressPanel>(mController.mainWindow());
            mProgress->setStatusSource(
                [this] { return PhoneSyncController::statusText(mSync ? mSync->syncStatus() : 0); });
        }
        return *mProgress;
    }
    MVSyncLockPanel& lockPanel() {
        if (!mLockPanel)
            mLockPanel = std::make_unique<MVSyncLockPanel>(mDefaults, nullptr);
        return *mLockPanel;
    }

    // Runs `work` on the main thread and waits for it; `fallback` once shut down.
    // `watch` runs on this thread while it waits; `onShutdown` when it gives up.
    template <class T, class F>
    T onMain(T fallback, F work, const std::function<void()>& watch = {},
             const std::function<void()>& onShutdown = {}) {
        if (QThread::currentThread() == mController.thread())
            return work();
        if (mShutdown)
            return fallback;
        auto done = std::make_shared<std::promise<T>>();
        std::future<T> answer = done->get_future();
        QMetaObject::invokeMethod(&mController, [done, work] { done->set_value(work()); }, Qt::QueuedConnection);
        while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (mShutdown) {
                if (onShutdown)
                    onShutdown();
                return fallback;
            }
            if (watch)
                watch();
        }
        return answer.get();
    }

    MVController& mController;
    SyncController& mOwner;
    MVUserDefaults& mDefaults;
    PhoneSyncController* mSync = nullptr;
    std::atomic<bool> mShutdown{false};
    std::unique_ptr<MVSyncProgressPanel> mProgress;
    std::unique_ptr<MVSyncLockPanel> mLockPanel;
    std::unique_ptr<KVLSyncResultsWindowController> mResults;
};

SyncController::SyncController(MVController& app) : mApp(app) {}

SyncController::~SyncController() = default;

void SyncController::setup() {
    // What a sync killed half-way left (its received files, the backup copy of
    // a record file) goes; the record files complete or undo their own commit.
    SyncWorkFolder::removeLeftovers(SyncListenerSettings{}.effectiveWorkingFolderRoot());
    mPhoneSyncWindows = std::make_shared<PhoneSyncWindows>(mApp, *this, mApp.defaults());
    // Changed sync settings apply to listeners that already run.
    connect(&LocalNoticeCenter::shared(), &LocalNoticeCenter::posted, this, [this](const QString& notice) {
        if (notice == QLatin1String(kNoticePreferenceChanged))
            restartListenersForChangedSettings();
    });
}

namespace {

// What the preferences ask of both servers.
struct WantedSyncSettings {
    QString address;
    std::chrono::milliseconds deadline;
    std::int64_t minBytesPerSecond;
    std::int64_t maxBytesBeforePassword;

    // "All" keeps the address the server was made with.
    WantedSyncSettings(const MVUserDefaults& defaults, const QString& configuredAddress) {
        const SyncLimits limits = storedSyncLimits(defaults);
        address = limits.bindAddress == QLatin1String("0.0.0.0") ? configuredAddress : limits.bindAddress;
        deadline = std::chrono::minutes(limits.deadlineMinutes);
        minBytesPerSecond = std::int64_t(limits.minimumRateKB) * 1024;
        maxBytesBeforePassword = std::int64_t(limits.prePasswordCapMB) * 1024 * 1024;
    }
    bool heldBy(const SyncListenerSettings& s) const {
        return s.bindAddress == address && s.syncDeadline == deadline &&
               s.minTransferBytesPerSecond == minBytesPerSecond &&
               s.maxBytesBeforePassword == maxBytesBeforePassword;
    }
};

} // namespace

bool SyncController::syncSettingsChanged() {
    phoneSync();
    const WantedSyncSettings wanted(mApp.defaults(), mSyncConfiguredAddress);
    return (mPhoneServer && !wanted.heldBy(mPhoneServer->settings())) ||
           !wanted.heldBy(blackBerrySyncServer().settings().common);
}

void SyncController::applySyncSettings() {
    phoneSync();
    const WantedSyncSettings wanted(mApp.defaults(), mSyncConfiguredAddress);
    if (mPhoneServer) {
        mPhoneServer->setBindAddress(wanted.address);
        mPhoneServer->setSyncLimits(wanted.deadline, wanted.minBytesPerSecond, wanted.maxBytesBeforePassword);
    }
    KVLBlackBerryServer& blackBerry = blackBerrySyncServer();
    blackBerry.setBindAddress(wanted.address);
    blackBerry.setSyncLimits(wanted.deadline, wanted.minBytesPerSecond, wanted.maxBytesBeforePassword);
}

void SyncController::restartListenersForChangedSettings() {
    if (!mPhoneSync || !mPhoneSync->listeners().running() || !syncSettingsChanged())
        return; // the next start takes them
    // Never under a running sync or another writer: then the next start takes them.
    SyncLock::Guard quiet(SyncLock::shared(), "sync settings");
    if (!quiet)
        return;
    stopServer();
    startListener();
}

bool SyncController::phoneSyncEnabled() const {
    return kv::phoneSyncEnabled(mApp.defaults());
}

void SyncController::setPhoneSyncServer(KCServer* server, const SyncListenerSettings& settings) {
    stopServer();
    mPhoneSync.reset();
    mPhoneServer = server;
    mSyncConfiguredAddress = settings.bindAddress;
    mPhoneSync = std::make_shared<PhoneSyncController>(mApp.service(), mApp.defaults(), *mPhoneSyncWindows, settings);
    mBlackBerryServer.reset(); // made again beside the new server
}

PhoneSyncController& SyncController::phoneSync() {
    if (!mPhoneSync) {
        mPhoneServer = &KCServer::sharedServer();
        mSyncConfiguredAddress = mPhoneServer->settings().bindAddress;
        mPhoneSync = std::make_shared<PhoneSyncController>(mApp.service(), mApp.defaults(), *mPhoneSyncWindows,
                                                           mPhoneServer->settings());
    }
    if (!mPhoneSync->listeners().running() && mPhoneServer && mPhoneServer->delegate() != mPhoneSync.get()) {
        KCServer* server = mPhoneServer;
        server->setDelegate(mPhoneSync.get());
        mPhoneSync->setEventLog(mApp.eventLog());
        mPhoneSync->setMasterPassword([this] { return mApp.mPassword(); });
        mPhoneSyncWindows->attach(*mPhoneSync);
        SyncListenerRegistry& registry = mPhoneSync->listeners();
        registry.addServer({[server] { return server->startListener(); }, [server] { server->stopServer(); }});
        registry.addKind({SyncDeviceKind::IPhone, [server] { server->startiPhoneNetService(); },
                          [server] { server->stopiPhoneNetService(); }});
        registry.addKind({SyncDeviceKind::Android, [server] { server->startAndroidDiscovery(); },
                          [server] { server->stopAndroidListener(); }});
        registerBlackBerrySync(*mPhoneSync);
    }
    return *mPhoneSync;
}

void SyncController::startListener() {
    mPhoneSyncWindows->resume();
    // A user may keep the listeners to one network, and set the sync's limits.
    const QString address =
        mApp.defaults().valueForKey(QString::fromLatin1(kSyncListenAddressKey)).toString().trimmed();
    if (!syncBindAddressFromSetting(address))
        std::fprintf(stderr,
                     "kevrolin: phone sync: \"%s\" is not an IPv4 address; listening on every address\n",
                     qPrintable(address));
    applySyncSettings();
    if (!phoneSync().listeners().startAll())
        std::fprintf(stderr, "kevrolin: phone sync: no listener could be opened\n");
}

void SyncController::stopServer() {
    if (!mPhoneSync)
        return;
    mPhoneSyncWindows->shutdown();
    mPhoneSync->listeners().stopAll();
}

MVSyncProgressPanel* SyncController::syncProgressPanel() const {
    return mPhoneSyncWindows ? mPhoneSyncWindows->progressPanel() : nullptr;
}

MVSyncLockPanel* SyncController::syncLockPanel() const {
    return mPhoneSyncWindows ? mPhoneSyncWindows->lockPanelIfMade() : nullptr;
}

KVLSyncResultsWindowController* SyncController::syncResultsWindowController() const {
    return mPhoneSyncWindows ? mPhoneSyncWindows->results() : nullptr;
}

void SyncController::beginPhoneSync() {
    mApp.exchange().exchangeStarted();
    mApp.listLogic().setListsEnabled(false);
    mApp.listModel().reload();
    // The tree keeps its rows but draws them empty while the merge owns the service.
    mApp.views().displayModes().treeModel().setSyncPanelShown(true);
}

void SyncController::endPhoneSync() {
    mApp.views().displayModes().treeModel().setSyncPanelShown(false);
    mApp.listLogic().setListsEnabled(!mApp.isLocked());
    // New categories, types, users and icons appear.
    mApp.initWindowTitle();
    mApp.exchange().exchangeFinished(true);
}

void SyncController::completeWizardSyncStep(const QString& userName) {
    mSyncUser = userName;
    mSyncingComplete = true;
    // The first-run wizard waits on its sync step for this.
    mApp.users().finalizeTheSync(userName);
}

} // namespace kv

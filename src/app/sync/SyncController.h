#pragma once
// Sync in the application: the File menu's desktop-file sync with its launch
// and quit runs, and phone sync: the listeners behind the "Phone Sync Enabled"
// switch (the phone server and the BlackBerry and Windows Phone server) and
// the windows of a sync, shown on the main thread for the sync's thread.
#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;

namespace kv {

class DesktopFileSync;
class KCServer;
class KVLBlackBerryServer;
class KVLSyncResultsWindowController;
class MVController;
class MVDatabaseSyncWindowController;
class MVSyncLockPanel;
class MVSyncProgressPanel;
class PhoneSyncController;
class PhoneSyncWindows;
struct SyncListenerSettings;

class SyncController : public QObject {
    Q_OBJECT
public:
    // The application-wide switch; while it is off no listener or discovery socket is open.
    static constexpr char kPhoneSyncEnabledKey[] = "Phone Sync Enabled";
    // The IPv4 address the sync listeners bind to; missing or empty: every address.
    static constexpr char kSyncListenAddressKey[] = "Sync Listen Address"; // optionkey::kSyncListenAddress

    explicit SyncController(MVController& app);
    ~SyncController() override;
    // The window side of phone sync, and listeners that follow changed settings.
    void setup();

    // ---- Desktop-file sync (SyncController_DatabaseSync.cpp) ----
    // The File menu's item, made with the menu.
    void addDatabaseSyncMenuItem(QMenu* file);
    MVDatabaseSyncWindowController& sharedDatabaseSyncController();
    // The File menu's command: the sync window, then the lists again.
    void displayDatabaseSyncPanel();
    // The run at launch and at quit of the files set to sync then; none while locked.
    void runDatabaseSync(bool atLaunch);
    QAction* datasyncMenuItem() const { return mDatasyncMenuItem; }

    // ---- Phone sync (SyncController.cpp) ----
    bool phoneSyncEnabled() const;
    // Seam, before the listeners start: a server of the caller's (loopback, port 0) and its settings.
    void setPhoneSyncServer(KCServer* server, const SyncListenerSettings& settings);
    PhoneSyncController& phoneSync();
    // The BlackBerry and Windows Phone server the switch starts with the phone server
    // (SyncController_BlackBerrySync.cpp).
    KVLBlackBerryServer& blackBerrySyncServer();
    // Opens every sync listener and discovery socket / closes them (the switch's two actions).
    void startListener();
    void stopServer();
    MVSyncProgressPanel* syncProgressPanel() const;
    MVSyncLockPanel* syncLockPanel() const;
    KVLSyncResultsWindowController* syncResultsWindowController() const;
    // The first-run wizard's sync step: done, and for which user.
    bool mIsSyncingComplete() const { return mSyncingComplete; }
    const QString& mSyncUserName() const { return mSyncUser; }
    // While a phone sync runs the merge owns the service: the lists show nothing meanwhile.
    void beginPhoneSync();
    void endPhoneSync();
    void completeWizardSyncStep(const QString& userName);
    // Read from other threads.
    bool mIsBlackBerrySync() const { return mBlackBerrySync; }
    void setMIsBlackBerrySync(bool v) { mBlackBerrySync = v; }

private:
    // The preferences' listen address and sync limits for both servers (taken by their next start).
    void applySyncSettings();
    bool syncSettingsChanged();
    // After the preferences changed: running listeners start again with them, unless a sync runs.
    void restartListenersForChangedSettings();
    void registerBlackBerrySync(PhoneSyncController& sync);

    MVController& mApp;

    QAction* mDatasyncMenuItem = nullptr;
    std::unique_ptr<DesktopFileSync> mDesktopFileSync;
    std::unique_ptr<MVDatabaseSyncWindowController> mDatabaseSyncController;

    std::shared_ptr<PhoneSyncWindows> mPhoneSyncWindows; // shared: complete only in its own file
    std::shared_ptr<PhoneSyncController> mPhoneSync;
    KCServer* mPhoneServer = nullptr;
    QString mSyncConfiguredAddress = QStringLiteral("0.0.0.0"); // the servers' own, for "all"
    std::shared_ptr<KVLBlackBerryServer> mBlackBerryServer;     // the shared one, or a test's on loopback
    bool mSyncingComplete = false;
    QString mSyncUser;
    bool mBlackBerrySync = false;
};

} // namespace kv

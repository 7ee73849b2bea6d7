#pragma once
// The application's side of a phone sync, as the delegate of the sync
// servers: the working folders, the merge, the progress status, the code
// texts, the custom icons and the password hint, and every end of a sync
// (logged, the backup put back after a failure that came after the merge,
// the folders removed, the listeners re-armed). Windows are reached through
// PhoneSyncUI; this class itself shows nothing.
#include "sync/SyncListenerRegistry.h"
#include "sync/SyncServerDelegate.h"
#include "sync/SyncServerSettings.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kv {

class EventLogSink;
class KevrolinDataBaseSync;
class KevrolinDataBaseWrapper;
class MVUserDefaults;
class SyncWorkFolder;

// What a phone sync shows. Called on the sync's thread; an implementation
// with windows runs them on its main thread and waits.
class PhoneSyncUI {
public:
    virtual ~PhoneSyncUI() = default;
    // The progress panel, from status 1; it reads syncStatus() itself.
    virtual void displaySyncProgress() = 0;
    // Closes the panel, refreshes the main window's lists and resets the
    // options window's sync setting.
    virtual void dismissSyncProgress() = 0;
    // The sync lock panel: true when OK stored the synchronisation password.
    // `abandoned` (the caller's thread only) tells while it waits that the
    // sync cannot go on: the panel then closes as Cancel.
    virtual bool showSyncPasswordPanelForNewUser(const std::function<bool()>& abandoned) = 0;
    virtual void showOlderVersionMessage() = 0;
    // The handheld sent a file that could not be read (anything but a whole database of an earlier version).
    virtual void showUnreadableDatabaseMessage() {}
    // The results sheet with the added, deleted and modified counts.
    virtual void showSyncResults(const QStringList& results) = 0;
    // The first-run wizard's sync step is done for the user.
    virtual void completeWizardSyncStep(const QString& userName) = 0;
    // The application is locked behind its lock panel.
    virtual bool isLocked() = 0;
};

class PhoneSyncController : public SyncServerDelegate {
public:
    // Status numbers of the progress panel.
    static constexpr int kStatusStarting = 0;
    static constexpr int kStatusReceiving = 1;
    static constexpr int kStatusComparing = 2;
    static constexpr int kStatusWritingDesktop = 3;
    static constexpr int kStatusWritingHandheld = 4;
    static constexpr int kStatusFinishing = 5;
    static constexpr int kStatusCancelling = 6;
    static QString statusText(int status);
    // The preference "selected sync mode" as the options window keeps it (0 when missing).
    static constexpr char kSelectedSyncModeKey[] = "selected sync mode";
    static int storedSyncMode(const MVUserDefaults& defaults);

    PhoneSyncController(KevrolinDataBaseWrapper& service, MVUserDefaults& defaults, PhoneSyncUI& ui,
                        SyncListenerSettings settings);
    ~PhoneSyncController() override;

    void setEventLog(EventLogSink* log) { mEventLog = log; }
    void setMasterPassword(std::function<QString()> password) { mMasterPassword = std::move(password); }
    // The servers' switch; re-armed at the end of each sync.
    SyncListenerRegistry& listeners() { return mListeners; }
    // The BlackBerry and Windows Phone merge, when that server is present.
    using DeviceDriver = std::function<int(KevrolinDataBaseSync& engine, int mode, QString* userName)>;
    void setBlackBerryDriver(DeviceDriver driver) { mBlackBerryDriver = std::move(driver); }

    int syncStatus() const { return mSyncStaus; }
    bool syncRunning() const { return mActive; }
    const QString& mSyncUserName() const { return mUserName; }
    bool mIsBlackBerrySync() const { return mBlackBerry; }
    // Where the running sync's received files lie (empty between syncs).
    QString workingFolder() const;

    // ---- SyncServerDelegate ----
    void watchConnection(std::function<bool()> ended) override;
    void connectionReceived(SyncDeviceKind kind) override;
    QString getPathToStoreiPhoneDocs() override;
    bool cleanUpiPhonesDBDirectory() override;
    int syncMode() override;
    bool backupDocument() override { return true; }
    QString getPathToStoreiPhoneAttachments() override;
    int doSync() override;
    QByteArray errorString(int code) override { return codeText(code); }
    static QByteArray codeText(int code);
    bool finalizeTheSync() override;
    QStringList getFileNamesToSend() override;
    void removeDesktopCustomIcons() override;
    QString pathToiPhoneIcons() override;
    QStringList customIconsToiPhone() override;
    QStringList customIconsForSync() override;
    bool isVirginSync() override;
    void setHint(const QString& hint) override;
    void SyncHasSuccessfullyCompleted() override;
    void SyncFailed() override;
    void SyncHasCancelled() override;
    void connectionClosed() override;
    void setForSyncCanelled() override { mSocketPipeIsBroken = true; }
    void setMIsBlackBerrySync(bool value) override { mBlackBerry = value; }

private:
    void failOrCancel(const QString& description);
    void finish();
    QString iconFolder(bool create);
    QStringList iconFiles(bool syncRangeOnly);
    void logSync(const QString& description);

    KevrolinDataBaseWrapper& mService;
    MVUserDefaults& mDefaults;
    PhoneSyncUI& mUI;
    SyncListenerSettings mSettings;
    EventLogSink* mEventLog = nullptr;
    std::function<QString()> mMasterPassword;
    DeviceDriver mBlackBerryDriver;
    SyncListenerRegistry mListeners;

    mutable std::mutex mMutex;
    std::unique_ptr<KevrolinDataBaseSync> syncController;
    std::unique_ptr<SyncWorkFolder> mWorkFolder;
    std::atomic<int> mSyncStaus{kStatusStarting};
    std::atomic<bool> mActive{false};
    std::atomic<bool> mSocketPipeIsBroken{false};
    std::atomic<bool> mBlackBerry{false};
    SyncDeviceKind mKind = SyncDeviceKind::IPhone;
    std::function<bool()> mConnectionEnded; // of the running sync
    QString mUserName;
};

} // namespace kv

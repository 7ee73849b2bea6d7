#pragma once
// What the browser bundle and the sync read and set: the bundle's reload and
// settings, and the state a sync run keeps in the service.
#include "service/wrapper/WrapperBackup.h"

namespace kv {

class WrapperSyncSupport : public WrapperBackup {
public:
    // ---- The browser bundle's reload and settings (KevrolinDataBaseWrapper_Plugin.cpp) ----
    // Reopens the record file about once a second for about five seconds (the
    // application may be replacing it) and then re-reads the lists with the key
    // in use. When it cannot be reopened the lists stay as they were.
    void reloadDB();
    // How reloadDB waits between attempts; tests give a fake clock's advance.
    void setRetryWait(std::function<void(int milliseconds)> wait) { mRetryWait = std::move(wait); }
    // The current user's plug-in lock time: 0, or kNoSuchUser without an entry.
    int setPluginLock(int minutes);
    // 30 when unset or without an entry.
    int pluginLockTime();
    void setAutoSubmitForSafariPlugin(bool enabled);
    bool autoSubmitForSafariPlugin() const;
    // The browser link's proof (platform/BusPeerProof.h): the HMAC-SHA-256 of
    // `message` under a key derived from the record file's key schedule, so
    // only a process holding the unlocked file can give it (the application
    // after its unlock, the bundle after the browser's). None for a file
    // without a password or before the unlock.
    std::optional<QByteArray> browserLinkProof(const QByteArray& message) const;
    // The application's change of the current user (or of his password)
    // reached the files: the preference file names another current user than
    // the one read, or his record file now has another password check.
    bool currentUserChangedSinceRead();

    // Sync state.
    bool mInstallSampleRecords() const { return mInstallSamples; }
    void setMInstallSampleRecords(bool v) { mInstallSamples = v; }
    bool mShouldDisplaySyncResult() const { return mDisplaySyncResult; }
    void setMShouldDisplaySyncResult(bool v) { mDisplaySyncResult = v; }
    bool mIsBlackBerrySync() const { return mBlackBerrySync; }
    void setMIsBlackBerrySync(bool v) { mBlackBerrySync = v; }
    QString mBlackBerryUserName() const { return mBlackBerryUser; }
    void setMBlackBerryUserName(const QString& v) { mBlackBerryUser = v; }
    QStringList mSyncResultsArray() const { return mSyncResults; }
    void setMSyncResultsArray(const QStringList& v) { mSyncResults = v; }

protected:
    using WrapperBackup::WrapperBackup;

    bool reopenForReload();
    int storePluginSetting(const char* key, const QVariant& value);
};

} // namespace kv

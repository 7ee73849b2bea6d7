// The BlackBerry and Windows Phone driver: merges the exchange file a device
// sent with the record file of the device's user, with the backup taken
// before anything changes. The device's attachment files travel after the
// merge, into and out of the user's "Files" folder as the merge rebuilds it;
// the driver tells the server which, and the record file and that folder are
// put in place together once they came (commitDesktopSide).
#include "platform/FolderTransfer.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "sync/KVLBBDataBase.h"
#include "sync/KevrolinDataBaseSync.h"
#include "sync/KevrolinDataBaseWrapper_DatabaseSync.h"
#include "sync/SyncServiceSupport.h"
#include "sync/SyncWorkFolder.h"

#include <cstdio>

namespace kv {

namespace {

void logProblem(const QString& text) {
    std::fprintf(stderr, "kevrolin: BlackBerry sync: %s\n", qPrintable(text));
}

} // namespace

int KevrolinDataBaseSync::syncWithBlackBerryDatabase(int mode, int conflict, QString* outNewUserName) {
    if (!mShared)
        mShared = &KevrolinDataBaseWrapper::SharedKevrolinDataBaseWrapper();
    const int result = blackBerryDriver(mode, conflict);
    if (result != kSyncSuccess && result != kSyncDoneOverwritten)
        discardDesktopSide();
    KevrolinDataBaseWrapper::clearSyncPassword();
    if (result == kSyncSuccess || result == kSyncDoneOverwritten) {
        if (outNewUserName)
            *outNewUserName = mPhoneUser;
    } else if (mUserStatus == 1 && !mPhoneUser.isEmpty() && !mBackupDone) {
        // A user this sync made goes again (with a backup, the restore does it).
        SyncServiceSupport::discard(mOwnedCurrent);
        mCurrent = mShared;
        mShared->deleteUser(mPhoneUser);
    }
    return result;
}

int KevrolinDataBaseSync::blackBerryDriver(int mode, int conflict) {
    auto owned = std::make_unique<KVLBBDataBase>();
    KVLBBDataBase& device = *owned;
    mBlackBerryDevice = std::move(owned);
    mPhoneSync = true;
    mPhoneUser.clear();
    mUserStatus = 0;
    mBackupDone = false;
    clearAttachmentLists();
    const auto handOver = [this](const QList<quint32>& fromDevice, const QList<quint32>& toDevice) {
        if (mAttachmentHandOver)
            mAttachmentHandOver(fromDevice, toDevice, desktopAttachmentFolder());
    };

    // Reading the file settles the sync password (the panel for a user who is not the current one).
    mShared->setMBlackBerryUserName(QString());
    ServiceBlackBerryPasswordPrompt prompt({mShared, mPhoneEnv.masterPassword, mPhoneEnv.showPasswordPanel});
    device.setPasswordPrompt(&prompt);
    const int read = device.initDataBaseWithPath(KVLBBDataBase::databasePath(mPhoneEnv.workingFolder));
    device.setPasswordPrompt(nullptr);
    if (read != 0) {
        logProblem(device.lastError());
        return kSyncFailure;
    }
    if (!isSafeDeviceUserName(mShared->mBlackBerryUserName())) {
        logProblem(QStringLiteral("the handheld's user name cannot name a user"));
        return kSyncFailure;
    }
    if (!device.isSyncPassworValid())
        return kSyncPasswordRefused;

    if (const int opened = openDeviceUser(mShared->mBlackBerryUserName(), &mode); opened != kSyncSuccess)
        return opened;
    const QString password = KevrolinDataBaseWrapper::passwordForSync();
    const bool desktopHasPassword = mCurrent->hasPasswordDB();
    if (mUserStatus != 1) {
        if (device.isPassworEnabled() != desktopHasPassword)
            return kSyncPasswordRefused;
        if (desktopHasPassword && !mCurrent->doesPasswordMatch(QString(), password))
            return kSyncPasswordRefused;
    }
    if (device.isPassworEnabled() && device.decryptUsingPassword(password) != 0)
        return kSyncPasswordRefused;
    if (const int prepared = prepareDesktopSide(password, desktopHasPassword, mode); prepared != kSyncSuccess)
        return prepared;
    SyncSnapshot current = DatabaseSync::databaseContentdCopy(*mCurrent, true);
    SyncSnapshot remote = device.databaseContentCopy();

    switch (mode) {
    case kModeRemoteToCurrent: {
        mShared->setMShouldDisplaySyncResult(false);
        if (!stageDesktopSide(QString()))
            return kSyncFailure;
        handOver(device.readAllRecordsContainingAttachments(), {});
        const int rewritten =
            DatabaseSync::writeNewDatabase(*mCurrent, remote, mRecordPath, desktopAttachmentFolder());
        if (mUserStatus == 1) {
            // The new file takes the device's password, even after a failed rewrite.
            if (device.isPassworEnabled() && mCurrent->storePassword(password) != KevrolinDataBaseWrapper::kSuccess)
                return kSyncFailure;
            return rewritten;
        }
        return rewritten == KevrolinDataBaseWrapper::kSuccess ? kSyncDoneOverwritten : rewritten;
    }
    case kModeTwoWay: {
        mShared->setMShouldDisplaySyncResult(true);
        mProcessed = 0;
        const int merged = syncDictionaryForBB(current, remote, kModeTwoWay, conflict);
        if (merged != kSyncSuccess)
            return merged;
        // A failed sync is restored from the backup: nothing more is written after a failure.
        if (device.writeNewDatabase(remote.toVariantMap()) != 0) {
            logProblem(device.lastError());
            return kSyncFailure;
        }
        if (!stageDesktopSide(QString()))
            return kSyncFailure;
        handOver(requiredAttachmentInSrc, requiredAttachmentInDest);
        if (!exchnageAttachments())
            return kSyncFailure;
        if (DatabaseSync::writeNewDatabase(*mCurrent, current, mRecordPath, desktopAttachmentFolder()) !=
            KevrolinDataBaseWrapper::kSuccess)
            return kSyncFailure;
        return merged;
    }
    case kModeCurrentToRemote: {
        mShared->setMShouldDisplaySyncResult(false);
        handOver({}, recordsContainingAttachments());
        // The desktop's side stays as it is: storing its own snapshot again would only re-store every
        // record and attachment file the device has just been told about.
        if (device.writeNewDatabase(current.toVariantMap()) != 0) {
            logProblem(device.lastError());
            return kSyncFailure;
        }
        return kSyncSuccess;
    }
    default:
        return kSyncSuccess;
    }
}

} // namespace kv

// The phone driver: merges the handheld database an iPhone or Android device
// sent with the record file of the device's user, with a backup of that file
// and its attachments taken before anything changes.
#include "core/CKevrolinDatabase.h"
#include "handheld/KVLDataBase.h"
#include "platform/DictionaryKeys.h"
#include "platform/FolderTransfer.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "sync/KVLDataBaseDevice.h"
#include "sync/KevrolinDataBaseSync.h"
#include "sync/KevrolinDataBaseWrapper_DatabaseSync.h"
#include "sync/SyncServiceSupport.h"
#include "sync/SyncWorkFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace kv {

using namespace SyncServiceSupport;

namespace {

// The name is fixed, so the backup folder holds one record backup at a time and each new one takes
// the place of the last.
constexpr char kBackupFileName[] = "KevrolinBackupFile.kvd";

void logProblem(const QString& text) {
    std::fprintf(stderr, "kevrolin: phone sync: %s\n", qPrintable(text));
}

// The attachment folder is a sibling of the record file: a record at /data/anna/db.kvd gives
// /data/anna/Files. Neither has to exist for the path to be built.
QString filesBeside(const QString& recordPath) {
    return QDir(QFileInfo(recordPath).absolutePath()).filePath(QStringLiteral("Files"));
}

} // namespace

// Without a panel callback the answer is false, which phoneDriver treats as a refused password.
bool KevrolinDataBaseSync::showPasswordPanel() {
    return mPhoneEnv.showPasswordPanel && mPhoneEnv.showPasswordPanel();
}

// The password is not a parameter: it is read from the wrapper's store for the sync, so that store
// must be filled before this is called.
bool KevrolinDataBaseSync::verifyTheUserAndPassword() {
    return mHandheld && mHandheld->validatePassword(KevrolinDataBaseWrapper::passwordForSync());
}

// Lists the IDs in the order of the service's items. An item counts when its map has the
// attachment key, whatever the value under it; a missing or unreadable ID comes out as 0.
QList<quint32> KevrolinDataBaseSync::recordsContainingAttachments() const {
    QList<quint32> ids;
    if (!mCurrent)
        return ids;
    const QVariantList& items = mCurrent->mItems();
    for (const QVariant& item : items) {
        const QVariantMap map = item.toMap();
        if (map.contains(QString::fromLatin1(keys::kAttachment)))
            ids.append(map.value(QString::fromLatin1(keys::kRecordUniqueID)).toUInt());
    }
    return ids;
}

// mBackupDone turns true only at the very end. A backup that stops half-way therefore leaves it
// false, and reStoreDatabase will not restore from an incomplete copy.
bool KevrolinDataBaseSync::backUpDatabase() {
    mBackupDone = false;
    if (!mCurrent || mPhoneEnv.backupFolder.isEmpty())
        return false;
    // The starting point of the merge is what the user has now, saved.
    if (mCurrentUserisiPhoneUser && mCurrent->saveToDataBase() != KevrolinDataBaseWrapper::kSuccess)
        return false;
    // The path of the open service comes first. mRecordPath is the fallback, and it is empty when
    // the device's user is the current one.
    const QString record = mCurrent->databasePath().isEmpty() ? mRecordPath : mCurrent->databasePath();
    const QDir backup(mPhoneEnv.backupFolder);
    QString error;
    // QFile::copy does not overwrite, so the earlier backup has to go first. A record file that
    // does not exist yet is no error: the backup then simply holds none.
    QFile::remove(backup.filePath(kBackupFileName));
    if (QFileInfo(record).isFile() && !QFile::copy(record, backup.filePath(kBackupFileName)))
        return false;
    const QString files = filesBeside(record);
    const QString filesBackup = backup.filePath(QStringLiteral("Desktop/Files"));
    // The whole folder goes, not only its files, so attachments of an earlier backup cannot mix
    // with those of this one.
    removeFolderRecursively(backup.filePath(QStringLiteral("Desktop")));
    // Having no attachment folder is a valid state. It is remembered here because the backup
    // folder alone would not show whether there was one.
    mBackupHadFiles = isRealFolder(files);
    if (mBackupHadFiles &&
        (!ensurePrivateFolder(backup.filePath(QStringLiteral("Desktop")), &error) ||
         !copyFolderVerified(files, filesBackup, FileOperations::system(), &error))) {
        logProblem(error);
        return false;
    }
    mBackupDone = true;
    return true;
}

// Undoes a sync from the state that backUpDatabase and the driver left behind. With no finished
// backup there is nothing to undo and the answer is true. A user made by this sync is deleted,
// while an existing one gets the old files back if new ones were put in place.
bool KevrolinDataBaseSync::reStoreDatabase() {
    if (!mBackupDone)
        return true;
    // Cleared at once, so a second call does nothing.
    mBackupDone = false;
    // What was built but never put in place goes; the files on disk are the backup's still.
    discardDesktopSide();
    if (mUserStatus == 1) {
        // mCurrent may point into the service discarded here, so it moves back to the shared one
        // before the user is deleted.
        discard(mOwnedCurrent);
        mCurrent = mShared;
        if (mShared && !mPhoneUser.isEmpty())
            mShared->deleteUser(mPhoneUser);
        return true;
    }
    // This has to be read before mOwnedCurrent is discarded, because mCurrent may point to it. An
    // empty mRecordPath stands for the current user, whose path the open service knows.
    const QString record = mRecordPath.isEmpty() && mCurrent ? mCurrent->databasePath() : mRecordPath;
    if (record.isEmpty())
        return false;
    if (mOwnedCurrent) {
        discard(mOwnedCurrent);
        mCurrent = mShared;
    }
    QString error;
    // The backup is copied back only if the new files were put in place. Otherwise the right side
    // is not evaluated, the disk stays as it is and the result is true. The exchange clears the
    // flag in the same step.
    const bool ok = !std::exchange(mDesktopSideCommitted, false) || restoreBackup(record, &error);
    if (!ok)
        logProblem(QStringLiteral("the record file could not be restored: %1").arg(error));
    // The open file is read again from what is now on disk.
    if (mCurrentUserisiPhoneUser && mShared) {
        reopenFromDisk(*mShared);
        // A file read again is locked again. passToRestore holds a password only if
        // prepareDesktopSide had to unlock the file with it.
        if (!passToRestore.isEmpty() && mShared->hasPasswordDB())
            mShared->decryptWrapperWithPassword(passToRestore);
        if (mShared->database())
            mShared->database()->SetFileIO(nullptr);
    }
    return ok;
}

// Makes the exchange folder an exact copy of the desktop's attachments. Old content is removed
// first so that nothing stale reaches the device, and a desktop without attachments gives an empty
// folder, not a missing one.
bool KevrolinDataBaseSync::copyDesktopAttachmentsiPhoneTo(bool skip) {
    if (skip)
        return true;
    const QString exchange = mPhoneEnv.exchangeFolder;
    const QString desktop = mCurrent->dbSyncAttachmentFolderPath();
    QString error;
    if (isRealFolder(exchange) && !removeFolderRecursively(exchange, &error))
        return false;
    if (!isRealFolder(desktop))
        return QDir().mkpath(exchange);
    return copyFolderVerified(desktop, exchange, FileOperations::system(), &error);
}

bool KevrolinDataBaseSync::copyiPhoneAttachmentsToDesktop(bool skip) {
    if (skip)
        return true;
    // The received folder takes the place of the desktop's, together with the record file.
    return stageDesktopSide(mPhoneEnv.exchangeFolder);
}

// Works through the attachment lists of a two-way merge, so it runs after the merge and after
// staging. The order matters: incoming files are taken out of the exchange folder before it is
// emptied, and only then is it filled with what the handheld needs.
bool KevrolinDataBaseSync::exchnageAttachments() {
    const QString exchange = mPhoneEnv.exchangeFolder;
    const QString desktop = desktopAttachmentFolder();
    QString error;
    if (!removeAttachments(desktop, attachmentsToBeDeletedInSrc))
        return false;
    // An attachment about to be sent must not also be on the handheld's deletion list. With 5 to
    // be sent and 5 and 9 to be deleted, only 9 stays.
    for (const quint32 id : std::as_const(requiredAttachmentInDest))
        attachmentsToBeDeletedInRemote.removeAll(id);
    // A phone is told of deletions through a table in its own database. Otherwise the files
    // themselves are removed from the exchange folder.
    if (mHandheld && !mBlackBerrySync) {
        QVariantList ids;
        for (const quint32 id : std::as_const(attachmentsToBeDeletedInRemote))
            ids.append(static_cast<qlonglong>(id));
        if (!ids.isEmpty() && mHandheld->addToAttachmentToBeDeletedTable(ids) != kKVLSuccess)
            return false;
    } else if (isRealFolder(exchange)) {
        removeAttachments(exchange, attachmentsToBeDeletedInRemote);
    }
    if (!requiredAttachmentInSrc.isEmpty() && !QDir().mkpath(desktop))
        return false;
    if (!copyAttachments(exchange, desktop, requiredAttachmentInSrc, &error))
        return false;
    if (isRealFolder(exchange) && !removeFolderRecursively(exchange, &error))
        return false;
    if (!QDir().mkpath(exchange))
        return false;
    return copyAttachments(desktop, exchange, requiredAttachmentInDest, &error);
}

// Runs the driver and then the clean-up that success and failure share. The caller's name is set
// only on success. A finished backup is left untouched after a failure, so reStoreDatabase can
// still be called.
int KevrolinDataBaseSync::syncwithIphoneDatabase(int mode, int conflict, QString* outNewUserName) {
    if (!mShared)
        mShared = &KevrolinDataBaseWrapper::SharedKevrolinDataBaseWrapper();
    int result;
    try {
        result = phoneDriver(mode, conflict);
    } catch (const LQDatabaseException& e) {
        // The file failed half-way all the same: the end below still runs.
        tellUnreadableHandheld(QString::fromUtf8(e.what()));
        result = kSyncFailure;
    }
    // End, whatever happened. A failure puts nothing in place.
    if (result != kSyncSuccess)
        discardDesktopSide();
    KevrolinDataBaseWrapper::clearSyncPassword();
    if (result == kSyncSuccess) {
        if (outNewUserName)
            *outNewUserName = mPhoneUser;
    } else if (mUserStatus == 1 && !mPhoneUser.isEmpty() && !mBackupDone) {
        // A user this sync made goes again (with a backup, the restore does it).
        discard(mOwnedCurrent);
        // The pointer must leave the discarded service before the user and its files go.
        mCurrent = mShared;
        mShared->deleteUser(mPhoneUser);
    }
    if (mHandheld)
        mHandheld->close();
    return result;
}

// Decides which service the rest of the sync works on: the shared one if the device's user is the
// default user, otherwise a separate one opened on that user's record file. It can also change the
// caller's mode.
int KevrolinDataBaseSync::openDeviceUser(const QString& name, int* mode) {
    mCurrent = mShared;
    // The name comes out of the received database and leads to a path on disk, so it is checked
    // before a user is added under it.
    if (!isSafeDeviceUserName(name)) {
        logProblem(QStringLiteral("the handheld's user name cannot name a user"));
        return kSyncFailure;
    }
    const int added = mShared->addiPhoneUser(name, QStringLiteral("device"));
    if (added != 0 && added != 1 && added != 2) {
        logProblem(QStringLiteral("the handheld's user could not be added (%1)").arg(added));
        return kSyncFailure;
    }
    // From here on the clean-up in syncwithIphoneDatabase can recognise a user made by this sync:
    // it looks for status 1 together with a name.
    mUserStatus = added;
    mPhoneUser = name;
    mCurrentUserisiPhoneUser = mShared->getDefaultUser() == name;
    if (mCurrentUserisiPhoneUser && mUserStatus == 2)
        mShared->readDatabaseFromUser(name);
    // A null path marks the current user. The backup then asks the open service for its path, and
    // DatabaseSync::writeNewDatabase reloads the service after writing.
    mRecordPath = mCurrentUserisiPhoneUser ? QString() : mShared->databaseFilePathForUser(name);
    // A new user has nothing to merge or send, so the handheld's content is taken whole, whatever
    // mode was asked for.
    if (mUserStatus == 1)
        *mode = kModeRemoteToCurrent;
    if (!mCurrentUserisiPhoneUser) {
        if (mRecordPath.isEmpty())
            return kSyncFailure;
        // A user this sync made has no record file yet.
        if (mUserStatus == 1 && !QFileInfo::exists(mRecordPath) && !DatabaseSync::createRecordFile(mRecordPath)) {
            logProblem(QStringLiteral("the new user's record file could not be made"));
            return kSyncFailure;
        }
        mOwnedCurrent = DatabaseSync::initWithFilePath(mRecordPath);
        // mCurrent does not own the service, so it must be pointed elsewhere whenever
        // mOwnedCurrent is discarded.
        mCurrent = mOwnedCurrent.get();
        if (!mCurrent->database())
            return kSyncFailure;
    }
    if (mCurrent->isReadOnly())
        return kSyncFailure;
    return kSyncSuccess;
}

// Once the passwords passed: the backup, the desktop file unlocked for a user who is not the current one,
// and a two-way merge's deletions.
int KevrolinDataBaseSync::prepareDesktopSide(const QString& password, bool desktopHasPassword, int mode) {
    // The backup comes before the unlocking and the deletions, so every later failure has
    // something to go back to.
    if (!backUpDatabase()) {
        logProblem(QStringLiteral("the record file could not be backed up"));
        return kSyncFailure;
    }
    passToRestore.clear();
    // The current user's file is normally open and unlocked already. With status 2 openDeviceUser
    // has read it anew, so it needs the password like another user's file.
    if ((!mCurrentUserisiPhoneUser || mUserStatus == 2) && desktopHasPassword) {
        if (!mCurrent->decryptWrapperWithPassword(password))
            return kSyncPasswordRefused;
        passToRestore = password;
    }
    if (mode == kModeTwoWay) {
        deleteDeletedCategories();
        deleteDeletedTypes();
        // phoneDriver copies the service's lists right after this, so they must already reflect
        // the deletions.
        mCurrent->reloadData();
    }
    return kSyncSuccess;
}

// The handheld's file could not be read: said on the desktop and logged with what was wrong.
void KevrolinDataBaseSync::tellUnreadableHandheld(const QString& problem) {
    logProblem(QStringLiteral("the handheld's database could not be read: %1").arg(problem));
    if (mPhoneEnv.showUnreadableDatabaseMessage)
        mPhoneEnv.showUnreadableDatabaseMessage();
}

// Goes from the cheapest refusal to the costly steps: open the handheld's file, find its user,
// check the passwords, unlock, back up, and only then move data in the direction of the mode.
int KevrolinDataBaseSync::phoneDriver(int mode, int conflict) {
    KVLDataBaseSettings settings;
    settings.workingFolder = mPhoneEnv.workingFolder;
    // The device is built on *mHandheld, so it has to go before the next line destroys the old
    // database.
    mIPhoneDevice.reset();
    mHandheld = std::make_unique<KVLDataBase>(settings);
    mIPhoneDevice = std::make_unique<KVLDataBaseDevice>(*mHandheld);
    mPhoneSync = true;
    // Values of an earlier run must not survive: with an old name and status 1, an early failure
    // here would delete that user.
    mPhoneUser.clear();
    mUserStatus = 0;
    mBackupDone = false;
    clearAttachmentLists();

    if (!QFileInfo(KVLDataBase::databasePath(settings)).isFile()) {
        logProblem(QStringLiteral("the handheld sent no database"));
        return kSyncFailure;
    }
    // The whole file is checked here, before any user is made or password asked for it. Only a whole
    // database of an earlier version asks for a newer handheld application.
    if (mHandheld->initDataBase() != kKVLSuccess) {
        if (mHandheld->isOlderVersion()) {
            logProblem(QStringLiteral("the handheld's database is of an earlier version"));
            if (mPhoneEnv.showOlderVersionMessage)
                mPhoneEnv.showOlderVersionMessage();
        } else {
            tellUnreadableHandheld(mHandheld->openProblem());
        }
        return kSyncFailure;
    }

    mCurrent = mShared;
    const QString name = mPhoneEnv.kind == SyncDeviceKind::Android ? mHandheld->iPhoneUserName()
                                                                   : mHandheld->iPhoneUserID();
    if (const int opened = openDeviceUser(name, &mode); opened != kSyncSuccess)
        return opened;

    // The synchronisation password.
    if (mUserStatus != 1 && mCurrentUserisiPhoneUser)
        KevrolinDataBaseWrapper::savePasswordForSync(mPhoneEnv.masterPassword ? mPhoneEnv.masterPassword()
                                                                               : QString());
    else if (!showPasswordPanel())
        return kSyncPasswordRefused;
    // Whichever way the password was obtained, it is read from the same store, which
    // syncwithIphoneDatabase clears at the end.
    const QString password = KevrolinDataBaseWrapper::passwordForSync();
    const bool desktopHasPassword = mCurrent->hasPasswordDB();
    // The check is skipped only if neither side has a password and none was given. A password
    // typed for two unprotected databases is still verified.
    if (!(!mHandheld->isPassworEnabled() && password.isEmpty() && !desktopHasPassword) &&
        !verifyTheUserAndPassword())
        return kSyncPasswordRefused;
    // An existing user needs both sides protected or both open, and the same password must fit the
    // desktop. A new user's file has no password yet, so there is nothing to compare.
    if (mUserStatus != 1) {
        if (mHandheld->isPassworEnabled() != desktopHasPassword)
            return kSyncPasswordRefused;
        if (desktopHasPassword && !mCurrent->doesPasswordMatch(QString(), password))
            return kSyncPasswordRefused;
    }

    // A database without a password has no check text to open.
    const int unlocked = mHandheld->isPassworEnabled() ? mHandheld->decryptUsingPassword(password)
                                                       : mHandheld->loadDataBase();
    if (unlocked == kKVLWrongPassword)
        return kSyncPasswordRefused;
    if (unlocked != kKVLSuccess) {
        tellUnreadableHandheld(QStringLiteral("its tables failed while they were read"));
        return kSyncFailure;
    }
    // A refused password returns before this, so no backup exists then and a user made by this
    // sync is removed by the clean-up in syncwithIphoneDatabase.
    if (const int prepared = prepareDesktopSide(password, desktopHasPassword, mode); prepared != kSyncSuccess)
        return prepared;
    SyncSnapshot current = DatabaseSync::databaseContentdCopy(*mCurrent, true);
    SyncSnapshot remote = SyncSnapshot::fromVariantMap(mHandheld->databaseContentCopy());

    // The record file and "Files" are rebuilt beside themselves and put in place together.
    switch (mode) {
    case kModeRemoteToCurrent: {
        mShared->setMShouldDisplaySyncResult(false);
        // Attachments are staged before the records are written, because writing may copy files
        // inside that folder when a record gets another ID.
        if (!copyiPhoneAttachmentsToDesktop(false))
            return kSyncFailure;
        if (DatabaseSync::writeNewDatabase(*mCurrent, remote, mRecordPath, desktopAttachmentFolder()) !=
            KevrolinDataBaseWrapper::kSuccess)
            return kSyncFailure;
        // The new user takes over the handheld's password. An existing user's sides were already
        // found to match.
        if (mUserStatus == 1 && mHandheld->isPassworEnabled() &&
            mCurrent->storePassword(password) != KevrolinDataBaseWrapper::kSuccess)
            return kSyncFailure;
        return commitDesktopSide();
    }
    case kModeTwoWay: {
        mShared->setMShouldDisplaySyncResult(true);
        mProcessed = 0;
        const QVariantMap counters = mHandheld->viewCountes();
        // The merge result is collected in current, which is what gets written below; remote is
        // only its other input.
        const int merged = syncDictionaryForIPhone(current, remote, kModeTwoWay, conflict);
        if (merged != kSyncSuccess)
            return merged;
        if (!stageDesktopSide(QString()) || !exchnageAttachments() ||
            mHandheld->insertViewCountes(&counters) != kKVLSuccess)
            return kSyncFailure;
        if (DatabaseSync::writeNewDatabase(*mCurrent, current, mRecordPath, desktopAttachmentFolder()) !=
            KevrolinDataBaseWrapper::kSuccess)
            return kSyncFailure;
        if (const int committed = commitDesktopSide(); committed != kSyncSuccess)
            return committed;
        return merged;
    }
    // The desktop's record file is not rewritten in this direction, so nothing is staged or
    // committed.
    case kModeCurrentToRemote: {
        mShared->setMShouldDisplaySyncResult(false);
        if (!copyDesktopAttachmentsiPhoneTo(false))
            return kSyncFailure;
        if (mHandheld->writeNewDatabase(current.toVariantMap()) != kKVLSuccess)
            return kSyncFailure;
        return kSyncSuccess;
    }
    default:
        return kSyncSuccess;
    }
}

} // namespace kv

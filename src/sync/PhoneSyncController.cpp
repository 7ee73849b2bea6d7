/*
 * Runs one phone sync from the calls a sync server makes. connectionReceived() makes the merge
 * engine and the work folder, doSync() gives the engine its environment and runs the merge,
 * finalizeTheSync() commits the desktop side, and an end call leads to finish(), which drops both
 * objects and re-arms the listeners. mSyncStaus is more than display: a value above
 * kStatusReceiving tells the end calls that the merge began and the backup has to come back.
 * mMutex guards the engine, the work folder and the connection callback; it is not recursive and
 * is released before the merge runs.
 */
#include "sync/PhoneSyncController.h"

#include "handheld/KVLDataBase.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceInterfaces.h"
#include "sync/KevrolinDataBaseSync.h"
#include "sync/SyncWorkFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>

namespace kv {

namespace {

constexpr std::chrono::seconds kStepPause{1};
constexpr char kSetupWizardKey[] = "Kevrolin should run Setup Wizard";

} // namespace

QString PhoneSyncController::statusText(int status) {
    switch (status) {
    case kStatusStarting:
        return localized("Starting Sync...");
    case kStatusReceiving:
        return localized("Getting data from handheld");
    case kStatusComparing:
        return localized("Comparing data with desktop");
    case kStatusWritingDesktop:
        return localized("Writing updated data to desktop");
    case kStatusWritingHandheld:
        return localized("Writing updated data to handheld");
    case kStatusFinishing:
        return localized("Finishing...");
    case kStatusCancelling:
        return localized("Sync cancelling...");
    default:
        return QString();
    }
}

int PhoneSyncController::storedSyncMode(const MVUserDefaults& defaults) {
    const QVariant value = defaults.valueForKey(QString::fromLatin1(kSelectedSyncModeKey));
    return value.isValid() ? value.toInt() : 0;
}

PhoneSyncController::PhoneSyncController(KevrolinDataBaseWrapper& service, MVUserDefaults& defaults,
                                         PhoneSyncUI& ui, SyncListenerSettings settings)
    : mService(service), mDefaults(defaults), mUI(ui), mSettings(std::move(settings)) {}

PhoneSyncController::~PhoneSyncController() = default;

QString PhoneSyncController::workingFolder() const {
    std::lock_guard lock(mMutex);
    return mWorkFolder ? mWorkFolder->receivedFolder() : QString();
}

void PhoneSyncController::logSync(const QString& description) {
    if (mEventLog)
        mEventLog->addLogEvent(QStringLiteral("Sync"), description, QString(), QString());
}

// ---- A sync as the server drives it ----

void PhoneSyncController::watchConnection(std::function<bool()> ended) {
    std::lock_guard lock(mMutex);
    mConnectionEnded = std::move(ended);
}

void PhoneSyncController::connectionReceived(SyncDeviceKind kind) {
    {
        std::lock_guard lock(mMutex);
        mKind = kind;
        syncController = std::make_unique<KevrolinDataBaseSync>(&mService);
        syncController->setEventLog(mEventLog);
        QString error;
        // A folder that cannot be made does not end the connection here: mWorkFolder stays null,
        // the path getters answer with an empty string, and doSync() returns kSyncFailure, which
        // codeText() turns into 00000007.
        mWorkFolder = SyncWorkFolder::create(mSettings.effectiveWorkingFolderRoot(), &error);
        if (!mWorkFolder)
            std::fprintf(stderr, "kevrolin: phone sync: %s\n", qPrintable(error));
    }
    mListeners.kindAccepted(kind);
    mSyncStaus = kStatusReceiving;
    // exchange() returns the old value, so a second connection before finish() gets a new engine
    // and folder but does not open the panel again.
    if (!mActive.exchange(true))
        mUI.displaySyncProgress();
}

QString PhoneSyncController::getPathToStoreiPhoneDocs() {
    return workingFolder();
}

bool PhoneSyncController::cleanUpiPhonesDBDirectory() {
    std::lock_guard lock(mMutex);
    return mWorkFolder && mWorkFolder->clean();
}

int PhoneSyncController::syncMode() {
    return storedSyncMode(mDefaults);
}

QString PhoneSyncController::getPathToStoreiPhoneAttachments() {
    std::lock_guard lock(mMutex);
    return mWorkFolder ? mWorkFolder->attachmentFolder() : QString();
}

int PhoneSyncController::doSync() {
    const int mode = syncMode();
    constexpr int conflict = KevrolinDataBaseSync::kLatestWins;
    // Checked before the status changes: a refused sync stays at kStatusReceiving, so
    // failOrCancel() restores no backup for a merge that never ran.
    if (mUI.isLocked())
        return KevrolinDataBaseSync::kSyncNotCreated;
    mSyncStaus = kStatusComparing;
    KevrolinDataBaseSync* engine;
    {
        std::lock_guard lock(mMutex);
        // The plain pointer is used after the lock is gone, so that workingFolder() and the other
        // getters need not wait for a long merge. It is valid only while syncController is left
        // alone, so finish() must not run before the merge returns.
        engine = syncController.get();
        if (!engine || !mWorkFolder)
            return KevrolinDataBaseSync::kSyncFailure;
        KevrolinDataBaseSync::PhoneSyncEnvironment environment;
        environment.workingFolder = mWorkFolder->receivedFolder();
        environment.exchangeFolder = mWorkFolder->attachmentFolder();
        environment.backupFolder = mWorkFolder->backupFolder();
        environment.kind = mKind;
        environment.masterPassword = mMasterPassword;
        // A device that leaves, or a sync past its deadline, takes the panel with it: the
        // panel must not hold the sync, its files and every other device's way in.
        environment.showPasswordPanel = [this, ended = mConnectionEnded] {
            return mUI.showSyncPasswordPanelForNewUser(ended);
        };
        environment.showOlderVersionMessage = [this] { mUI.showOlderVersionMessage(); };
        environment.showUnreadableDatabaseMessage = [this] { mUI.showUnreadableDatabaseMessage(); };
        engine->setPhoneSyncEnvironment(environment);
    }
    engine->setMIsBlackBerrySync(mBlackBerry);
    int result;
    QString user;
    // An exception becomes an ordinary failure code, so the server still gets an answer and can
    // end the sync as failed.
    try {
        if (mBlackBerry && mBlackBerryDriver)
            result = mBlackBerryDriver(*engine, mode, &user);
        else
            result = engine->syncwithIphoneDatabase(mode, conflict, &user);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kevrolin: phone sync: the merge stopped: %s\n", e.what());
        result = KevrolinDataBaseSync::kSyncFailure;
    }
    if (!user.isEmpty())
        mUserName = user;
    // The first merge reads a missing preference as 0 and runs in mode 0; 2 is stored afterwards,
    // whatever the result, so the next sync runs in mode 2. A value already stored, even 0, is
    // left alone.
    const QString key = QString::fromLatin1(kSelectedSyncModeKey);
    if (!mDefaults.valueForKey(key).isValid())
        mDefaults.setValue(2, key);
    return result;
}

// The default covers success and each code not listed, so a new error code needs its own case or
// errorString() gives 00000000 for it.
QByteArray PhoneSyncController::codeText(int code) {
    switch (code) {
    case KevrolinDataBaseSync::kSyncPasswordRefused:
        return "00000001";
    case KevrolinDataBaseSync::kSyncNotCreated:
        return "00000005";
    case KevrolinDataBaseSync::kSyncFailure:
        return "00000007";
    default:
        return "00000000";
    }
}

bool PhoneSyncController::finalizeTheSync() {
    {
        // A BlackBerry or Windows Phone merge's record file and "Files" go in
        // place now that the device's attachment files came.
        std::lock_guard lock(mMutex);
        if (syncController && syncController->commitDesktopSide() != KevrolinDataBaseSync::kSyncSuccess)
            return false;
    }
    if (mBlackBerry)
        mService.reloadData();
    mSyncStaus = kStatusWritingHandheld;
    mSettings.pause(kStepPause);
    // A missing preference counts as yes: the wizard step is skipped only when the stored value is
    // false.
    const QVariant wizard = mDefaults.valueForKey(QString::fromLatin1(kSetupWizardKey));
    if (!wizard.isValid() || wizard.toBool())
        mUI.completeWizardSyncStep(mUserName);
    mSyncStaus = kStatusWritingDesktop;
    mSettings.pause(kStepPause);
    mSyncStaus = kStatusFinishing;
    mSettings.pause(kStepPause);
    return true;
}

QStringList PhoneSyncController::getFileNamesToSend() {
    std::lock_guard lock(mMutex);
    QStringList paths;
    if (!mWorkFolder)
        return paths;
    paths << QDir(mWorkFolder->receivedFolder()).filePath(QString::fromLatin1(kDataBaseName));
    QDirIterator it(mWorkFolder->attachmentFolder(), {QStringLiteral("*.kva")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    // QDirIterator promises no order. Only the attachments are sorted; the record file stays first
    // in the list.
    files.sort();
    return paths + files;
}

// The folder lies beside the user's record file: /a/b/x gives /a/b/Icons. With `create` it is made
// along with missing parents; without, it may not exist, and iconFiles() then finds nothing. Empty
// while no user name is known.
QString PhoneSyncController::iconFolder(bool create) {
    if (mUserName.isEmpty())
        return QString();
    const QString record = create ? mService.databaseFilePathForUser(mUserName)
                                  : mService.recordFilePathForUser(mUserName);
    if (record.isEmpty())
        return QString();
    const QString folder = QDir(QFileInfo(record).absolutePath()).filePath(QStringLiteral("Icons"));
    if (create)
        QDir().mkpath(folder);
    return folder;
}

QStringList PhoneSyncController::iconFiles(bool syncRangeOnly) {
    QStringList files;
    const QString folder = iconFolder(false);
    if (folder.isEmpty())
        return files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.suffix() != QLatin1String("png"))
            continue;
        if (syncRangeOnly) {
            bool ok = false;
            // 1500.png passes; 999.png is out of range, and logo.png and 1500.a.png fail toInt(),
            // the latter because completeBaseName() keeps 1500.a.
            const int number = info.completeBaseName().toInt(&ok);
            if (!ok || number < 1000 || number > 1999)
                continue;
        }
        files << info.filePath();
    }
    files.sort();
    return files;
}

void PhoneSyncController::removeDesktopCustomIcons() {
    for (const QString& file : iconFiles(false))
        QFile::remove(file);
}

QString PhoneSyncController::pathToiPhoneIcons() {
    return iconFolder(true);
}

QStringList PhoneSyncController::customIconsToiPhone() {
    return iconFiles(false);
}

QStringList PhoneSyncController::customIconsForSync() {
    return iconFiles(true);
}

bool PhoneSyncController::isVirginSync() {
    std::lock_guard lock(mMutex);
    return syncController && syncController->isVirginSync();
}

void PhoneSyncController::setHint(const QString& hint) {
    // Six spaces between two carriage returns count as no hint, and without a user name there is
    // nobody to store one for; the service is then not called.
    if (hint.isEmpty() || hint == QLatin1String("\r      \r") || mUserName.isEmpty())
        return;
    mService.setHint(hint, mUserName);
}

// ---- Ends ----

void PhoneSyncController::SyncHasSuccessfullyCompleted() {
    // finish() clears mActive, so the first end call wins: a connectionClosed() after this one
    // does nothing.
    if (!mActive)
        return;
    logSync(QStringLiteral("Sync Completed"));
    const bool showResults = mService.mShouldDisplaySyncResult();
    const QStringList results = mService.mSyncResultsArray();
    finish();
    if (showResults)
        mUI.showSyncResults(results.size() >= 3 ? results : QStringList());
}

void PhoneSyncController::failOrCancel(const QString& description) {
    if (!mActive)
        return;
    logSync(description);
    // At status 1 nothing was merged and the folders merely go. From 2 on the engine restores, and
    // it must do so before finish() deletes it together with the work folder whose backup folder
    // it was given.
    if (mSyncStaus > kStatusReceiving) {
        // The merge had started: the record file goes back to the backup.
        mSyncStaus = kStatusCancelling;
        mSettings.pause(kStepPause);
        std::lock_guard lock(mMutex);
        if (syncController && !syncController->reStoreDatabase())
            logSync(QStringLiteral("Sync Restore Failed"));
    }
    finish();
}

void PhoneSyncController::SyncFailed() {
    failOrCancel(QStringLiteral("Sync Failed"));
}

void PhoneSyncController::SyncHasCancelled() {
    failOrCancel(QStringLiteral("Sync Cancelled"));
}

void PhoneSyncController::connectionClosed() {
    // A connection lost after the merge began is a failed sync: its changes go back.
    if (mActive && mSyncStaus > kStatusReceiving)
        return failOrCancel(QStringLiteral("Sync Failed"));
    if (mActive)
        finish();
}

void PhoneSyncController::finish() {
    {
        // The block ends the lock before the windows and listeners are called: a window that asks
        // for workingFolder() would otherwise wait on mMutex while this thread waits on the
        // window.
        std::lock_guard lock(mMutex);
        syncController.reset();
        mWorkFolder.reset();
    }
    KevrolinDataBaseWrapper::clearSyncPassword();
    mSyncStaus = kStatusFinishing;
    mActive = false;
    mUI.dismissSyncProgress();
    // The exchange reads and clears the broken-pipe flag in one step, so it counts for this sync
    // alone.
    mListeners.rearm(mKind, mSocketPipeIsBroken.exchange(false));
}

} // namespace kv

// What a device merge writes on the desktop: the device user's record file
// and his "Files" folder are rebuilt beside themselves and put in place
// together, as one journalled step, so that a kill leaves either the old pair
// or (once the record file's next open completed the journal) the new one,
// never a record file with the other side's attachments. Its backup goes back
// the same way.
#include "core/RecordFolder.h"
#include "service/KVExchangeSupport.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "sync/KevrolinDataBaseSync.h"
#include "sync/SyncFileReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace kv {

namespace {

void logProblem(const QString& text) {
    std::fprintf(stderr, "kevrolin: device sync: %s\n", qPrintable(text));
}

} // namespace

bool KevrolinDataBaseSync::stageDesktopSide(const QString& filesSource) {
    if (!mCurrent || mStagedSet)
        return false;
    mStagedSet = std::make_unique<StagedRecordSet>(*mCurrent, mFileIO ? *mFileIO : RecordFileIO::Default());
    mStagedSet->setStepHook(mCommitStepHook);
    QString error;
    if (!mStagedSet->begin(filesSource, &error)) {
        logProblem(QStringLiteral("the attachments cannot be prepared: %1").arg(error));
        discardDesktopSide();
        return false;
    }
    return true;
}

QString KevrolinDataBaseSync::desktopAttachmentFolder() const {
    if (mStagedSet)
        return mStagedSet->filesFolder();
    return mCurrent ? mCurrent->dbSyncAttachmentFolderPath() : QString();
}

void KevrolinDataBaseSync::discardDesktopSide() {
    if (!mStagedSet)
        return;
    mStagedSet.reset(); // read again from disk
    if (mCurrent == mShared && mShared && !passToRestore.isEmpty() && mShared->hasPasswordDB())
        mShared->decryptWrapperWithPassword(passToRestore);
}

int KevrolinDataBaseSync::commitDesktopSide() {
    if (!mStagedSet)
        return kSyncSuccess;
    const std::unique_ptr<StagedRecordSet> set = std::move(mStagedSet);
    QString error;
    if (set->commit(&error) != 0) {
        logProblem(error);
        return kSyncNotCreated;
    }
    mDesktopSideCommitted = true;
    // The open file changed under its name: announced (nothing is left to write).
    if (mCurrent == mShared && mShared)
        mShared->saveToDataBase();
    return kSyncSuccess;
}

bool KevrolinDataBaseSync::restoreBackup(const QString& record, QString* error) {
    const QDir backup(mPhoneEnv.backupFolder);
    const QString backupFile = backup.filePath(QStringLiteral("KevrolinBackupFile.kvd"));
    const QString backupFiles = backup.filePath(QStringLiteral("Desktop/Files"));
    const QString files = QDir(QFileInfo(record).absolutePath()).filePath(QStringLiteral("Files"));
    const QString target = QFile::decodeName(
        QByteArray::fromStdString(ResolvedRecordFilePath(QFile::encodeName(record).toStdString())));
    // Copies of both beside what they replace; a backup without "Files" (none
    // was there) gives an empty one.
    std::unique_ptr<BuildFolder> build = makeBuildFolderBeside(target);
    StagedFolder stagedFiles;
    if (!build || !build->isValid() || !stagedFiles.stage(files, error, backupFiles))
        return false;
    SyncReplacement replacement;
    replacement.setStepHook(mCommitStepHook);
    if (QFileInfo(backupFile).isFile()) {
        const QString built = build->filePath(QFileInfo(target).fileName());
        if (!QFile::copy(backupFile, built)) {
            *error = QStringLiteral("Cannot copy %1").arg(QDir::toNativeSeparators(backupFile));
            return false;
        }
        QFile::setPermissions(built, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        replacement.add(built, target);
    }
    replacement.add(stagedFiles.staged, files);
    // The previous file and folder end in the build folders, which remove them.
    return replacement.commit(error) == 0;
}

} // namespace kv

// The desktop-file driver: merges another record file (a copy on another
// computer or a removable disk) with the current user's open record file.
// Both record files and both "Files" folders are built in full beside what
// they replace and put in place together only when every part was built;
// until then neither file on disk nor the open file's content changes.
#include "core/AtomicFile.h"
#include "core/CKevrolinDatabase.h"
#include "core/RecordFolder.h"
#include "platform/FolderTransfer.h"
#include "service/KVExchangeSupport.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "sync/KevrolinDataBaseSync.h"
#include "sync/KevrolinDataBaseWrapper_DatabaseSync.h"
#include "sync/SyncFileReplacement.h"
#include "sync/SyncServiceSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <filesystem>

namespace kv {

namespace {

using namespace SyncServiceSupport;

bool sameFileContent(const QString& a, const QString& b) {
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    return fa.size() == fb.size() && fa.readAll() == fb.readAll();
}

// What interrupted saves and syncs left beside a record file that is not open
// here. Taken under the file's writer lock, so that a save running elsewhere
// keeps its temporary file; when another writer holds it, its own next open
// cleans up.
void removeLeftoversBeside(const QString& recordFile) {
    const std::string file = QFile::encodeName(recordFile).toStdString();
    RecordFileLock lock;
    if (lock.Acquire(file) != kDBNoError)
        return;
    for (const std::string& path : {file, ResolvedRecordFilePath(file)})
        RemoveLeftovers(std::filesystem::path(path).parent_path().string(), true);
}

} // namespace

int KevrolinDataBaseSync::syncdataBase(const QVariantMap& settings) {
    mLastError.clear();
    if (!mShared)
        mShared = &KevrolinDataBaseWrapper::SharedKevrolinDataBaseWrapper();
    mCurrent = mShared;
    mPhoneSync = false;
    const QString path = settings.value(keys::kSyncFile).toString();
    const QString password = settings.value(keys::kRemoteDBPassword).toString();

    const auto failWith = [this](int code, const QString& message) {
        mLastError = message;
        return code;
    };
    CKevrolinDatabase* own = mCurrent->database();
    if (!own || !own->HasUsableKey() || mCurrent->isReadOnly())
        return failWith(kSyncFailure, QStringLiteral("The open record file cannot be changed"));
    if (!CKevrolinDatabase::DatabaseExists(QFile::encodeName(path).toStdString()))
        return failWith(kSyncFailure, QStringLiteral("The file does not exist"));
    const QString ownPath = QFileInfo(mCurrent->databasePath()).canonicalFilePath();
    if (QFileInfo(path).canonicalFilePath() == ownPath)
        return failWith(kSyncFailure, QStringLiteral("A file cannot be synchronised with itself"));
    // However this sync ends (a refused password before the file is opened
    // included), nothing staged beside the other file waits for its next
    // open. Runs after the other file is closed again.
    struct LeftoverSweep {
        QString file;
        ~LeftoverSweep() { removeLeftoversBeside(file); }
    } sweep{QFileInfo(path).absoluteFilePath()};

    // The other file, unlocked.
    std::unique_ptr<KevrolinDataBaseWrapper> other;
    if (!mCurrent->hasPasswordDB(path)) {
        other = DatabaseSync::initWithFilePath(path);
    } else if (mPasswordMatch) {
        other = DatabaseSync::initWithFilePath(path);
        if (!DatabaseSync::copyContextFrom(*other, *mCurrent))
            return failWith(kSyncWrongPassword, QStringLiteral("Invalid password"));
        other->reloadData();
    } else {
        if (password.isEmpty() || !mCurrent->doesPasswordMatch(path, password))
            return failWith(kSyncWrongPassword, QStringLiteral("Invalid password"));
        other = DatabaseSync::initWithFilePath(path);
        if (!other->decryptWrapperWithPassword(password))
            return failWith(kSyncWrongPassword, QStringLiteral("Invalid password"));
    }
    if (!other->database() || !other->database()->HasUsableKey()) {
        discard(other);
        return failWith(kSyncFailure, QStringLiteral("The file cannot be read"));
    }
    // Unsaved changes of the open file belong to the merge's starting point.
    if (const int saved = mCurrent->saveToDataBase(); saved != KevrolinDataBaseWrapper::kSuccess) {
        discard(other);
        return failWith(kSyncNotCreated, QStringLiteral("The open record file cannot be saved"));
    }
    mRemote = std::move(other);

    const int mode = settings.value(keys::kModeState).toInt();
    const int conflict = settings.value(keys::kConflictState).toInt();
    if (mode != kModeCurrentToRemote && mode != kModeRemoteToCurrent && mode != kModeTwoWay) {
        discard(mRemote);
        return kSyncSuccess; // nothing to merge in a mode that names no direction
    }

    // Backups of both record files, kept until the end of the merge.
    const QString otherPath = mRemote->databasePath();
    std::unique_ptr<BuildFolder> ownBackup = makeBuildFolderBeside(ownPath);
    std::unique_ptr<BuildFolder> otherBackup = makeBuildFolderBeside(otherPath);
    const QString ownBackupFile = ownBackup && ownBackup->isValid() ? ownBackup->filePath(QStringLiteral("backup"))
                                                                    : QString();
    const QString otherBackupFile =
        otherBackup && otherBackup->isValid() ? otherBackup->filePath(QStringLiteral("backup")) : QString();
    if (ownBackupFile.isEmpty() || otherBackupFile.isEmpty() || !QFile::copy(ownPath, ownBackupFile) ||
        !QFile::copy(otherPath, otherBackupFile)) {
        discard(mRemote);
        return failWith(kSyncFailure, QStringLiteral("The record files could not be backed up"));
    }

    StagedRecordFileIO staged(mFileIO ? *mFileIO : RecordFileIO::Default());
    // What an earlier interrupted sync or this one left beside either file
    // goes now, while both files are held, not only at their next open.
    const auto removeLeftovers = [&] {
        for (const QString& file : {ownPath, otherPath}) {
            const std::string folder = QFile::encodeName(QFileInfo(file).absolutePath()).toStdString();
            RemoveLeftovers(folder, true);
        }
    };
    const auto fail = [&](int code, const QString& message) {
        staged.removeStagedFiles();
        removeLeftovers();
        discard(mRemote);
        reopenFromDisk(*mCurrent);
        for (const auto& [file, backup] : {std::pair{ownPath, ownBackupFile}, std::pair{otherPath, otherBackupFile}})
            if (!sameFileContent(file, backup))
                ExchangeFiles(std::filesystem::path(QFile::encodeName(backup).toStdString()),
                              std::filesystem::path(QFile::encodeName(file).toStdString()));
        return failWith(code, message);
    };

    int result = kSyncSuccess;
    try {
        if (mode == kModeTwoWay) {
            deleteDeletedCategories();
            deleteDeletedTypes();
            mCurrent->reloadData();
            mRemote->reloadData();
        }
        mProcessed = 0;
        SyncSnapshot current = DatabaseSync::databaseContentdCopy(*mCurrent, true);
        SyncSnapshot remote = DatabaseSync::databaseContentdCopy(*mRemote, true);
        clearAttachmentLists();
        const bool phoneRules = QFileInfo(path).suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0;
        result = phoneRules ? syncDictionaryForIPhone(current, remote, mode, conflict)
                            : syncDictionaryForBB(current, remote, mode, conflict);
        if (result != kSyncSuccess)
            return fail(result, QStringLiteral("The merge failed"));

        // The attachment folders, rebuilt beside the real ones.
        QString error;
        StagedFolder ownFiles;
        StagedFolder otherFiles;
        ownFiles.original = mCurrent->dbSyncAttachmentFolderPath();
        otherFiles.original = mRemote->dbSyncAttachmentFolderPath();
        if (mode == kModeCurrentToRemote) {
            if (!otherFiles.stage(otherFiles.original, &error) ||
                !removeAttachments(otherFiles.current(), attachmentsToBeDeletedInSrc) ||
                !copyAttachments(ownFiles.current(), otherFiles.current(), requiredAttachmentInSrc, &error))
                return fail(kSyncNotCreated, error.isEmpty() ? QStringLiteral("Attachments cannot be changed")
                                                             : error);
        } else if (mode == kModeRemoteToCurrent) {
            if (!ownFiles.stage(ownFiles.original, &error) ||
                !removeAttachments(ownFiles.current(), attachmentsToBeDeletedInSrc) ||
                !copyAttachments(otherFiles.current(), ownFiles.current(), requiredAttachmentInSrc, &error))
                return fail(kSyncNotCreated, error.isEmpty() ? QStringLiteral("Attachments cannot be changed")
                                                             : error);
        } else {
            if (!ownFiles.stage(ownFiles.original, &error) || !otherFiles.stage(otherFiles.original, &error) ||
                !removeAttachments(ownFiles.current(), attachmentsToBeDeletedInSrc) ||
                !removeAttachments(otherFiles.current(), attachmentsToBeDeletedInRemote) ||
                !copyAttachments(otherFiles.current(), ownFiles.current(), requiredAttachmentInSrc, &error) ||
                !copyAttachments(ownFiles.current(), otherFiles.current(), requiredAttachmentInDest, &error))
                return fail(kSyncNotCreated, error.isEmpty() ? QStringLiteral("Attachments cannot be changed")
                                                             : error);
        }

        // Both record files, written under temporary names.
        const auto rewrite = [&](KevrolinDataBaseWrapper& service, const SyncSnapshot& snapshot,
                                 const QString& location, const StagedFolder& files) {
            service.database()->SetFileIO(&staged);
            return DatabaseSync::writeNewDatabase(service, snapshot, location, files.staged);
        };
        if (mode == kModeCurrentToRemote || mode == kModeTwoWay) {
            if (const int written = rewrite(*mRemote, remote, otherPath, otherFiles);
                written != KevrolinDataBaseWrapper::kSuccess)
                return fail(kSyncNotCreated, QStringLiteral("The other file cannot be written (%1)").arg(written));
        }
        if (mode == kModeRemoteToCurrent || mode == kModeTwoWay) {
            if (const int written = rewrite(*mCurrent, current, QString(), ownFiles);
                written != KevrolinDataBaseWrapper::kSuccess)
                return fail(kSyncNotCreated, QStringLiteral("The open record file cannot be written (%1)").arg(written));
        }

        // Everything is built: put it in place together.
        SyncReplacement replacement;
        replacement.setStepHook(mCommitStepHook);
        staged.stageInto(replacement);
        if (otherFiles.active())
            replacement.add(otherFiles.staged, otherFiles.original);
        if (ownFiles.active())
            replacement.add(ownFiles.staged, ownFiles.original);
        if (const int committed = replacement.commit(&error); committed != 0)
            return fail(kSyncNotCreated, error);
        staged.removeStagedFiles();
        removeLeftovers();
        if (mCurrent->database())
            mCurrent->database()->SetFileIO(nullptr);
        discard(mRemote);
        // The open file changed under its name: announce it (nothing is left to write).
        if (mode != kModeCurrentToRemote)
            mCurrent->saveToDataBase();
    } catch (...) {
        return fail(kSyncFailure, QStringLiteral("The merge stopped unexpectedly"));
    }
    return result;
}

} // namespace kv

// Rotating backups, the backup for e-mail, restore, and reset of one or all
// users. Every file that replaces another is built beside it first and
// swapped in only once it is complete.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"
#include "core/ExchangeErrors.h"
#include "core/ImportReaders.h"
#include "core/KevrolinExport.h"
#include "core/RecordFolder.h"
#include "core/SecureMemory.h"
#include "core/SecureRandom.h"
#include "platform/DistributedNotice.h"
#include "platform/FolderTransfer.h"
#include "platform/Localization.h"
#include "service/KevrolinString.h"
#include "service/MVUserDefaults.h"
#include "service/WrapperAttachmentSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv {

namespace {

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Holds a copy of a key schedule, out of core dumps, wiped when done.
struct KeyCopy {
    SecureUniquePtr<BLOWFISH_CTX> held = MakeSecure<BLOWFISH_CTX>();
    BLOWFISH_CTX& schedule = *held;
    bool valid = false;
};

// The first free name of the form "<path>", "<path> 2", ...
QString freeName(const QString& path) {
    QString name = path;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = path + QLatin1Char(' ') + QString::number(n);
    return name;
}

// Only a kVX file replaces the records: a CSV export or any other file would
// otherwise be read by its own kind and put in their place.
int checkBackupFile(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return -43; // not found
    const QByteArray head = file.read(64 * 1024);
    const EFileType kind =
        GetFileType(std::string_view(head.constData(), static_cast<std::size_t>(head.size())));
    if (kind == kFileTypeKVXUnknown)
        return kExchangeErrUnknownVersion;
    return kind >= kFileTypeKVX1 && kind <= kFileTypeKVX4 ? kDBNoError : kExchangeErrNotABackup;
}

// Fills a fresh record file from a backup and copies the backup's attachments
// into `builtFiles`. 0, or the import's or the copy's code.
int fillFromBackup(CKevrolinDatabase& fresh, const QString& path, const QString& password,
                   const QString& builtFiles) {
    AttachmentIdMap idMap;
    int result;
    {
        std::string bytes = password.toStdString();
        result = ImportFile(fresh, nativePath(path), kFileTypeKVX3, password.isEmpty() ? nullptr : bytes.c_str(),
                            &idMap, nullptr, CKevrolString(localized("Unfiled")));
        SecureZero(bytes.data(), bytes.size());
    }
    if (result != kDBNoError)
        return result;
    if (::mkdir(QFile::encodeName(builtFiles).constData(), 0700) != 0)
        return DBErrorFromErrno(errno);
    const QString sourceFolder = QFileInfo(path).absolutePath() + QStringLiteral("/Files/");
    for (const auto& [oldId, newId] : idMap) {
        if (!IsValidAttachmentId(oldId) || !IsValidAttachmentId(newId))
            continue;
        const QString source = sourceFolder + QString::fromStdString(oldId) + QStringLiteral(".kva");
        const QFileInfo info(source);
        if (!info.isFile() || info.isSymLink() || info.size() > WrapperAttachmentSupport::kMaxAttachmentSize)
            continue;
        if (const int err = copyRegularFile(source, builtFiles + QLatin1Char('/') + QString::fromStdString(newId) +
                                                 QStringLiteral(".kva"));
            err != 0)
            return DBErrorFromErrno(err);
    }
    return kDBNoError;
}

// Sets a fresh file's password (in the service's text form), which saves it encrypted.
int changePasswordOf(CKevrolinDatabase& fresh, const QString& password) {
    std::string bytes = CKevrolString(password);
    const int err = fresh.ChangePassword(bytes.c_str());
    SecureZero(bytes.data(), bytes.size());
    return err;
}

// What each rotating entry says of the record file it was made from, in a
// small file inside the entry: its records, whether it had a password, and a
// digest of its bytes. An entry of an older version has none: its password is
// read from its kVX file and it is taken to hold records.
constexpr char kEntryInfoName[] = ".backup-info";

struct EntryInfo {
    QString path;
    QDateTime written;
    QByteArray digest;
    bool holdsRecords = true;
    bool isProtected = false;
};

QByteArray fileDigest(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QByteArray entryInfoText(qsizetype records, bool isProtected, const QByteArray& digest) {
    return QByteArrayLiteral("records ") + QByteArray::number(records) + QByteArrayLiteral("\nprotected ") +
           (isProtected ? "1" : "0") + QByteArrayLiteral("\ndigest ") + digest + '\n';
}

// 0 or the errno of the step that failed.
int writeEntryInfo(const QString& path, const QByteArray& text) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int err = 0;
    errno = 0;
    if (::write(fd, text.constData(), static_cast<std::size_t>(text.size())) != text.size())
        err = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

std::vector<EntryInfo> rotatingEntries(const QString& folder, KevrolinDataBaseWrapper& service) {
    std::vector<EntryInfo> entries;
    for (int n = 0; n <= 4; ++n) {
        EntryInfo entry;
        entry.path = folder + QStringLiteral("/Backup %1.kvx").arg(n);
        const QString kvx = entry.path + QStringLiteral("/Backup %1.kvx").arg(n);
        const QFileInfo file(kvx);
        if (!file.isFile() || QFileInfo(entry.path).isSymLink())
            continue;
        entry.written = file.lastModified();
        QFile info(entry.path + QLatin1Char('/') + QLatin1String(kEntryInfoName));
        if (info.open(QIODevice::ReadOnly) && info.size() < 4096) {
            for (const QByteArray& line : info.readAll().split('\n')) {
                if (line.startsWith("records "))
                    entry.holdsRecords = line.mid(8).toLongLong() > 0;
                else if (line.startsWith("protected "))
                    entry.isProtected = line.mid(10) == "1";
                else if (line.startsWith("digest "))
                    entry.digest = line.mid(7);
            }
        } else {
            entry.isProtected = service.isKVXFilePassProtected(kvx);
        }
        entries.push_back(entry);
    }
    return entries;
}

} // namespace

int WrapperBackup::writeBackup(const QString& kvxPath, const QString& filesParent) {
    // Under the record file's own key when it has a password, else unprotected.
    const int exported =
        ExportKVXFile(*mdataBase, {}, true, nativePath(kvxPath), nullptr, mdataBase->IsDBEncrypted(),
                      kFileTypeKVX4, CKevrolString(localized("Unfiled")));
    if (exported != kDBNoError)
        return exported;
    const WrapperAttachmentSupport attachments(currentDataFolder());
    return attachments.copyAttachmentsForRecords(std::nullopt, filesParent) ? kSuccess : kNotCreated;
}

int WrapperBackup::doBackup() {
    if (isReadOnly())
        return kRecordFileReadOnly;
    if (!mdataBase)
        return kBadArgument;
    // The rotation never lets a record file that lost its records or its
    // password push out what the backups hold: a record file unchanged since
    // an entry that is still there adds nothing (so quits without a change
    // write nothing), and while the file holds no records, or has no password,
    // the newest entry that held records (under a password, when the file has
    // none) stays out of the rotation.
    const QString folder = getBackupFolderNameForUser(getDefaultUser());
    const std::vector<EntryInfo> entries =
        folder.isEmpty() ? std::vector<EntryInfo>() : rotatingEntries(folder, wrapper());
    // Only what is on disk can be compared: records not saved yet are always backed up.
    const QByteArray digest = mdataBase->NeedsSaving() ? QByteArray() : fileDigest(databasePath());
    for (const EntryInfo& entry : entries)
        if (!digest.isEmpty() && entry.digest == digest)
            return kSuccess;
    const qsizetype records = mitems.size();
    const bool isProtected = mdataBase->IsDBEncrypted();
    QString kept;
    QDateTime keptWritten;
    for (const EntryInfo& entry : entries)
        if (entry.holdsRecords && (records == 0 || (entry.isProtected && !isProtected)) &&
            (kept.isEmpty() || entry.written > keptWritten)) {
            kept = entry.path;
            keptWritten = entry.written;
        }
    int code = kSuccess;
    QString entry = backupbaseFilePathForUser(getDefaultUser(), &code);
    if (!entry.isEmpty() && entry == kept)
        entry = backupbaseFilePathForUser(getDefaultUser(), &code);
    if (entry.isEmpty())
        return code == kSuccess ? kBadArgument : code;
    const std::unique_ptr<BuildFolder> build = makeBuildFolderBeside(entry);
    if (!build->isValid())
        return build->error();
    const QString name = QFileInfo(entry).fileName();
    const QString built = build->filePath(name);
    if (!makePrivateFolder(built))
        return kNotCreated;
    if (const int result = writeBackup(built + QLatin1Char('/') + name, built); result != kSuccess)
        return result; // the entry that was there stays
    if (const int err = writeEntryInfo(built + QLatin1Char('/') + QLatin1String(kEntryInfoName),
                                       entryInfoText(records, isProtected, digest));
        err != 0)
        return -err;
    // The entry shows as a folder: Linux has no bundle attribute to set.
    return swapIntoPlace(built, entry) ? kSuccess : kNotCreated;
}

TemporaryBackup WrapperBackup::doBackupTotmpDir() {
    TemporaryBackup backup;
    if (!mdataBase)
        return backup;
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty() || !QDir().mkpath(base + QStringLiteral("/kevrolin")))
        base = QDir::tempPath();
    else
        base += QStringLiteral("/kevrolin");
    // QTemporaryDir makes the folder 0700 under a fresh random name.
    backup.folder = std::make_shared<QTemporaryDir>(base + QStringLiteral("/backup-XXXXXX"));
    if (!backup.folder->isValid())
        return backup;
    QFile::setPermissions(backup.folder->path(), kPrivateFolder);
    backup.kvxPath = backup.folder->filePath(QStringLiteral("backup.kvx"));
    backup.filesPath = backup.folder->filePath(QStringLiteral("Files"));
    backup.result = writeBackup(backup.kvxPath, backup.folder->path());
    return backup;
}

int WrapperBackup::restoreKVXFile(const QString& givenPath, const QString& password,
                                  const QString& newPassword) {
    mDamagedRecordFileKeptAs.clear();
    // A backup package folder stands for the kVX file of its own name inside it.
    const QFileInfo given(givenPath);
    const QString path = given.isDir() ? QDir(givenPath).filePath(given.fileName()) : givenPath;
    if (const int checked = checkBackupFile(path); checked != kDBNoError)
        return checked;
    if (!mdataBase && !isReadOnly() && (!mUnreadableRecordFile.isEmpty() || !mMissingRecordFile.isEmpty()))
        return restoreOntoUnreadableFile(path, password, newPassword);
    if (!mdataBase || isReadOnly())
        return kBadArgument;
    const QString recordPath = databasePath();
    const QString dataFolder = QFileInfo(recordPath).absolutePath();

    // The password stays: the new file gets this file's crib and key.
    KeyCopy key;
    std::uint8_t crib[kDBCribSize] = {};
    if (mdataBase->IsDBEncrypted()) {
        key.valid = mdataBase->CopyContext(&key.schedule);
        if (!key.valid || !mdataBase->GetAppInfo())
            return kBadArgument; // not unlocked
        std::memcpy(crib, mdataBase->GetAppInfo()->crib, kDBCribSize);
    }

    const bool takesBackupPassword = !key.valid && !password.isEmpty();

    std::unique_ptr<BuildFolder> build = makeBuildFolderBeside(recordPath);
    if (!build->isValid())
        return build->error();
    const QString builtRecordFile = build->filePath(QFileInfo(recordPath).fileName());
    const QString builtFiles = build->filePath(QStringLiteral("Files"));
    {
        CKevrolinDatabase fresh(nativePath(builtRecordFile), CKevrolinDatabase::OpenMode::ReadWrite);
        if (const int err = fresh.LoadDatabase(false); err != kDBNoError)
            return err;
        if (key.valid) {
            std::memcpy(fresh.GetAppInfo()->crib, crib, kDBCribSize);
            fresh.SetAppInfoModified();
            if (!fresh.SetAnotherContext(key.schedule))
                return kNotCreated;
        }
        if (const int result = fillFromBackup(fresh, path, password, builtFiles); result != kDBNoError)
            return result; // wrong password or damaged backup: nothing was touched
        // A file without a password takes the backup's: its records never reach the disk unprotected.
        if (const int err = takesBackupPassword ? changePasswordOf(fresh, password) : fresh.SaveDatabase();
            err != kDBNoError)
            return err;
    }

    // The current file is saved first; its object keeps the writer's lock
    // while both are exchanged under a journal, so a crash at any step
    // leaves the old set or (completed on the next open) the new one.
    // A record file that is gone has nothing to save: the restore puts one in its place.
    if (QFileInfo::exists(recordPath) || QFileInfo(recordPath).isSymLink()) {
        if (const int saved = saveToDataBase(); saved != kSuccess)
            return saved;
    }
    if (const int err = ExchangeRecordSet(nativePath(recordPath), nativePath(build->path()));
        err != kDBNoError)
        return err;
    build.reset(); // removes the previous set
    cleanUPDS();
    mStagedAttachments.clear();
    mAttachmentsToDelete.clear();
    if (const int err = mdataBase->LoadDatabase(true); err != kDBNoError) {
        dropRecordFile();
        return err;
    }
    if (key.valid)
        mdataBase->SetAnotherContext(key.schedule);
    if (takesBackupPassword) {
        if (!decryptWrapperWithPassword(password))
            return kBadArgument;
        postNotice(QLatin1String(kNoticeDefaultUserChanged)); // the user has a password now
    } else {
        reloadData();
    }
    return saveToDataBase();
}

int WrapperBackup::restoreOntoUnreadableFile(const QString& path, const QString& password,
                                             const QString& newPassword) {
    // A missing file has nothing to keep aside; its attachments are kept as for a damaged one.
    const bool missing = mUnreadableRecordFile.isEmpty();
    const QString recordPath = missing ? mMissingRecordFile : mUnreadableRecordFile;
    const QString& filePassword = password.isEmpty() ? newPassword : password;
    std::unique_ptr<BuildFolder> build = makeBuildFolderBeside(recordPath);
    if (!build->isValid())
        return build->error();
    const QString builtRecordFile = build->filePath(QFileInfo(recordPath).fileName());
    {
        CKevrolinDatabase fresh(nativePath(builtRecordFile), CKevrolinDatabase::OpenMode::ReadWrite);
        if (const int err = fresh.LoadDatabase(false); err != kDBNoError)
            return err;
        if (const int result = fillFromBackup(fresh, path, password, build->filePath(QStringLiteral("Files")));
            result != kDBNoError)
            return result; // wrong password or damaged backup: nothing was touched
        // No password of the old file is known: the file keeps the backup's own, or
        // takes the one the user chose for a backup without one.
        if (const int err =
                filePassword.isEmpty() ? fresh.SaveDatabase() : changePasswordOf(fresh, filePassword);
            err != kDBNoError)
            return err;
    }

    // The unreadable file is kept beside, never removed: it may still be mended. One removed since the
    // launch leaves nothing to keep.
    QString aside;
    if (QFileInfo::exists(recordPath) || QFileInfo(recordPath).isSymLink()) {
        aside = freeName(recordPath + QStringLiteral(" (damaged)"));
        if (!QFile::rename(recordPath, aside))
            return kNotCreated;
    }
    if (const int err = ExchangeRecordSet(nativePath(recordPath), nativePath(build->path())); err != kDBNoError) {
        if (!aside.isEmpty())
            QFile::rename(aside, recordPath);
        return err;
    }
    // The attachments of the unreadable file are kept beside it too.
    const QString oldFiles = build->filePath(QStringLiteral("Files"));
    if (QFileInfo(oldFiles).isDir())
        QFile::rename(oldFiles, freeName(QFileInfo(recordPath).absolutePath() +
                                         (missing ? QStringLiteral("/Files (before restore)")
                                                  : QStringLiteral("/Files (damaged)"))));
    build.reset();
    mDamagedRecordFileKeptAs = aside;
    mUnreadableRecordFile.clear();
    mMissingRecordFile.clear();

    auto database =
        std::make_unique<CKevrolinDatabase>(nativePath(recordPath), CKevrolinDatabase::OpenMode::ReadWriteExisting);
    if (const int err = database->LoadDatabase(true); err != kDBNoError)
        return err;
    mdataBase = std::move(database);
    mAttachmentsRecovered = false;
    cleanUPDS();
    updateIconSources();
    if (mdataBase->IsDBEncrypted()) {
        if (!decryptWrapperWithPassword(filePassword))
            return kBadArgument;
    } else {
        reloadData();
    }
    return saveToDataBase();
}

int WrapperBackup::resetUserData(int mode, QStringList* left) {
    if (mode != kResetErase && mode != kResetArchive)
        return kBadArgument;
    const QString name = getDefaultUser();
    const QString dataFolder = getCurrentUserFilesPath();
    const QString backupFolder = getBackupFolderNameForUser(name);
    if (name.isEmpty() || dataFolder.isEmpty())
        return kNoSuchUser;

    cleanUPDS();
    dropRecordFile();
    iconStore().clearCache();

    // Both modes first move the backups and the data into one folder, both or
    // neither: a user is never left listed with part of his data gone. An
    // archive keeps that folder; an erase removes it once the user is
    // forgotten, so what cannot be removed belongs to no listed user.
    // An earlier archive of this user stays: the new one takes the first free name.
    const bool erase = mode == kResetErase;
    const QString archive = freeName(dataFolder + (erase ? QStringLiteral(".(erasing)") : QStringLiteral(".(old)")));
    createDirectoryRecursivelyAtPath(archive);
    if (!isRealFolder(archive)) {
        if (left)
            left->append(archive);
        return kNotCreated;
    }
    std::vector<MovedFolder> moved;
    bool ok = true;
    if (!backupFolder.isEmpty())
        ok = archiveDataFolder(backupFolder, archive + QLatin1Char('/') + QFileInfo(backupFolder).fileName(), left,
                               &moved);
    ok = ok && archiveDataFolder(dataFolder, archive + QLatin1Char('/') + QFileInfo(dataFolder).fileName(), left,
                                 &moved);
    if (!ok) {
        if (moveFoldersBack(moved, left))
            QDir().rmdir(archive); // only when empty
        return kNotCreated; // still listed: what is left stays his
    }
    resetCurrentUser();
    if (!erase)
        return kSuccess;
    // A data folder given as a link stays the user's place: the link names an empty folder again.
    for (const MovedFolder& folder : moved)
        if (!folder.link.isEmpty() && makePrivateFolder(folder.from) && !QFileInfo(folder.link).isSymLink())
            QFile::link(folder.linkTarget, folder.link);
    return eraseDataFolder(archive, left) ? kSuccess : kPartlyErased;
}

int WrapperBackup::resetAllUserData(int mode, QStringList* left) {
    cleanUPDS();
    dropRecordFile();
    iconStore().clearCache();
    bool ok = true;
    if (mode == kResetErase) {
        // The users are forgotten before anything is removed: an erase that
        // stops part-way leaves no user listed without his record file. The
        // preference file that cannot go keeps them all, and all their data.
        if (!mDefaults->removePreferenceFile() && QFileInfo(mDefaults->preferncePath()).exists()) {
            if (left)
                left->append(mDefaults->lastError());
            savePreference(); // what the removal dropped from memory is written back
            return kNotCreated;
        }
        ok = deleteAllUserData(left);
    } else {
        // All or nothing: when anything stays, every user keeps his data where it was.
        if (mode == kResetArchive && !moveAllUserData(left))
            return kNotCreated;
        mDefaults->removePreferenceFile();
    }
    // The service starts over as on a first run: users still held would be written back by the next save.
    mUsersArray.clear();
    mPreferenceDictionary.clear();
    mHasPreferenceDictionary = false;
    mDefaults->setObject(true, QLatin1String(kFirstRunKey));
    mDefaults->removeObjectForKey(QLatin1String(kDatabaseUpdatedKey));
    mDefaults->synchronize();
    updateIconSources();
    return ok ? kSuccess : kPartlyErased;
}

} // namespace kv

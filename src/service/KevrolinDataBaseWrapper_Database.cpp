// The database service's record file: opening, loading, saving and announcing,
// password operations, and the lists of changed records the sync reads.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"
#include "core/PasswordGenerator.h"
#include "core/RecordFolder.h"
#include "core/SecureMemory.h"
#include "core/SecureRandom.h"
#include "platform/DictionaryKeys.h"
#include "platform/DistributedNotice.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "service/KVExchangeSupport.h"
#include "service/KVSampleRecords.h"
#include "service/KevrolinString.h"
#include "service/MVEventLog.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceInterfaces.h"
#include "service/SmartLists.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kv {

namespace {

std::mutex gSyncPasswordMutex;
// The password the sync reads, in pages of its own kept out of core dumps;
// never a share of the string it was given.
struct HeldSyncPassword {
    SecureBuffer characters; // UTF-16
    qsizetype length = 0;
    bool set = false;
};
HeldSyncPassword& syncPassword() {
    static HeldSyncPassword held;
    return held;
}

// Holds the core form of a password and wipes it when done.
class CorePassword {
public:
    explicit CorePassword(const QString& password) : mBytes(CKevrolString(password)) {}
    ~CorePassword() { SecureZero(mBytes.data(), mBytes.size()); }
    CorePassword(const CorePassword&) = delete;
    CorePassword& operator=(const CorePassword&) = delete;
    const char* c_str() const { return mBytes.c_str(); }

private:
    std::string mBytes;
};

// Whether either byte form of a password passes the check: the core's text
// form the service sets passwords with, or UTF-8, which files made elsewhere
// may have been keyed with.
template <typename Check> bool eitherPasswordForm(const QString& password, Check&& check) {
    const CorePassword core(password);
    if (check(core.c_str()))
        return true;
    QByteArray utf8 = password.toUtf8();
    bool match = false;
    if (std::strcmp(utf8.constData(), core.c_str()) != 0)
        match = check(utf8.constData());
    SecureZero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return match;
}

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Gives a file built beside its place that place, never replacing what lies
// there, and makes the new name durable. 0 or a record-file code.
int putInPlace(const QString& built, const QString& target) {
    const QByteArray from = QFile::encodeName(built);
    const QByteArray to = QFile::encodeName(target);
    int err = 0;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        err = errno;
        // A file system without RENAME_NOREPLACE: a hard link refuses a name that is taken too.
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
            err = ::link(from.constData(), to.constData()) == 0 ? 0 : errno;
            if (err == 0)
                ::unlink(from.constData());
        }
    }
    if (err != 0)
        return DBErrorFromErrno(err);
    const int folder = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return kDBNoError;
}

} // namespace

QString WrapperRecordFile::defaultContentResourcePath() {
    return QStringLiteral(":/kevrolin/DB.plist");
}

KevrolinDataBaseWrapper& WrapperRecordFile::SharedKevrolinDataBaseWrapper() {
    // Made on first use and never freed: windows and the sync keep pointers to it.
    static KevrolinDataBaseWrapper* shared = [] {
        auto* service = new KevrolinDataBaseWrapper();
        MVEventLog& log = MVEventLog::sharedEventLog();
        log.setCurrentUserName([service] { return service->getDefaultUser(); });
        service->setEventLog(&log);
        service->init();
        return service;
    }();
    return *shared;
}

void WrapperRecordFile::init() {
    User_Preference_Management_Init();
    if (!mUserSwitchHandler)
        mUserSwitchHandler = [this](const QString& name) { readDatabaseFromUser(name); };
    installRecordFileHooks();
    mReminderEvents.clear();
    mInstallSamples = false;
    if (!mSampleImporter && !isReadOnly())
        mSampleImporter = &KVSampleRecords::shared();
    readDatabaseFromUser(getDefaultUser());
    sweepBackupFolder();
}

void WrapperRecordFile::sweepBackupFolder() {
    if (isReadOnly())
        return;
    // A backup killed while it was built leaves its build folder beside the
    // entries; one still locked belongs to a backup that runs now.
    const QString folder = getBackupFolderNameForUser(getDefaultUser());
    if (!folder.isEmpty() && QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink())
        RemoveLeftovers(QFile::encodeName(folder).toStdString(), false);
}

void WrapperRecordFile::installRecordFileHooks() {
    mHooks.storePassword = [this](const QString& password) { return storePassword(password) == kSuccess; };
    // Without an open file the current user's file on disk answers.
    // A file that could not be read has no password to check: only a restore can replace it.
    mHooks.openFileHasPassword = [this] {
        if (!mdataBase && !mUnreadableRecordFile.isEmpty())
            return false;
        return mdataBase ? hasPasswordDB(QString()) : hasPasswordDB(recordFilePathForUser(getDefaultUser()));
    };
    mHooks.openFilePasswordMatches = [this](const QString& password) {
        return doesPasswordMatch(mdataBase ? QString() : recordFilePathForUser(getDefaultUser()), password);
    };
    mHooks.saveToDataBase = [this] { return !mdataBase || saveToDataBase() == kSuccess; };
    mHooks.currentRecordFileMoved = [this](const QString& path) { recordFileMoved(path); };
}

void WrapperRecordFile::recordFileMoved(const QString& newPath) {
    if (mdataBase && !newPath.isEmpty())
        mdataBase->SetPath(nativePath(newPath));
}

QString WrapperRecordFile::databasePath() const {
    return mdataBase ? QFile::decodeName(QByteArray::fromStdString(mdataBase->Path())) : QString();
}

// ---- opening and loading ----------------------------------------------------

bool WrapperRecordFile::loadDefaultContent(QVariantList* categories, QVariantList* types) const {
    // Read through QFile: the default is a built-in resource.
    QFile file(mDefaultContentPath);
    constexpr qint64 kMaxDefaultContent = 4 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDefaultContent)
        return false;
    const QVariant content = PropertyList::parse(file.read(kMaxDefaultContent));
    if (content.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = content.toMap();
    const auto entries = [](const QVariant& value) {
        QVariantList list;
        for (const QVariant& entry : value.toList())
            if (entry.typeId() == QMetaType::QVariantMap &&
                !entry.toMap().value(keys::kName).toString().isEmpty())
                list.append(entry);
        return list;
    };
    *categories = entries(map.value(keys::kCategories));
    *types = entries(map.value(keys::kTypes));
    return true;
}

void WrapperRecordFile::readDatabaseFromUser(const QString& userName) {
    cleanUPDS();
    dropRecordFile(); // saves and closes the previous user's file
    mRecordFileAccess = RecordFileAccess::Writable;
    mRecordFileLoadError = kSuccess;
    mUnreadableRecordFile.clear();
    mMissingRecordFile.clear();
    wrapper().updateIconSources();

    int code = kSuccess;
    const QString looked = recordFilePathForUser(userName, &code);
    if (looked.isEmpty() || code != kSuccess)
        return;
    bool exists = CKevrolinDatabase::DatabaseExists(nativePath(looked));
    if (!exists && !isReadOnly() &&
        QFileInfo::exists(QFileInfo(looked).absolutePath() + QLatin1Char('/') +
                          QLatin1String(kRecordSetJournalName))) {
        // A restore a crash interrupted before its file was in place is completed first.
        RecordFileLock lock;
        if (lock.Acquire(nativePath(looked)) == kDBNoError)
            RecoverRecordSet(nativePath(looked));
        exists = CKevrolinDatabase::DatabaseExists(nativePath(looked));
    }
    if (isReadOnly()) {
        if (exists)
            reloadDataFromDB(looked);
        return;
    }
    // A file that is gone is made afresh only on a first run: for a user who
    // had one, a new file would drop his password without a word.
    if (!exists && hadRecordFile(userName, looked)) {
        mMissingRecordFile = looked;
        return;
    }
    const QString path = databaseFilePathForUser(userName, &code);
    if (path.isEmpty() || code != kSuccess)
        return;
    if (CKevrolinDatabase::DatabaseExists(nativePath(path))) {
        reloadDataFromDB(path);
        return;
    }
    createRecordFileAt(path);
}

// A user had a record file when anything it leaves behind is there: the lock
// file every writer makes beside it (kept when the file goes, also after the
// wipe at ten wrong passwords), the attachments folder "Files", an entry in his
// backup folder, or, in his entry of the preference file, a password hint
// (set only on a record file) or the number of his next rotating backup (set
// when one was written of his record file, so it stays when the data and
// backup folders are removed). A user without any of these never had one, or
// has nothing left that a new file could be mistaken for.
bool WrapperRecordFile::hadRecordFile(const QString& userName, const QString& recordPath) const {
    const QString lockFile =
        QFile::decodeName(QByteArray::fromStdString(RecordFileLock::LockFilePath(nativePath(recordPath))));
    const QString folder = QFileInfo(recordPath).absolutePath();
    if (QFileInfo::exists(lockFile) || QFileInfo::exists(folder + QStringLiteral("/Files")))
        return true;
    const QString backups = getBackupFolderNameForUser(userName);
    if (!backups.isEmpty() && QFileInfo(backups).isDir() &&
        !QDir(backups).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
        return true;
    const QVariantMap* user = userDictionary(userName);
    return user && (user->contains(QLatin1String(kUserPasswordHintDictionary)) ||
                    user->contains(QLatin1String(kBackUpID)));
}

bool WrapperRecordFile::recordFileMissingForUser(const QString& userName) const {
    if (isReadOnly())
        return false;
    int code = kSuccess;
    const QString path = recordFilePathForUser(userName, &code);
    return !path.isEmpty() && code == kSuccess && !CKevrolinDatabase::DatabaseExists(nativePath(path)) &&
           hadRecordFile(userName, path);
}

int WrapperRecordFile::createMissingRecordFile(const QString& password) {
    if (mdataBase || mMissingRecordFile.isEmpty() || isReadOnly())
        return kBadArgument;
    // The sample records are offered by the panel that chose the password, never put in unasked.
    mInstallSamples = false;
    int code = kSuccess;
    const QString path = databaseFilePathForUser(getDefaultUser(), &code);
    if (path.isEmpty() || code != kSuccess)
        return code == kSuccess ? kBadArgument : code;
    // Something put there meanwhile is never replaced (nor given this password): the next start opens it.
    if (CKevrolinDatabase::DatabaseExists(nativePath(path)) || QFileInfo(path).isSymLink())
        return kDBErrDuplicateName;
    // Built beside under its password, then given its name: the file never lies
    // there without the password the user chose, whatever stops this half-way.
    const std::unique_ptr<BuildFolder> build = makeBuildFolderBeside(path);
    if (!build->isValid())
        return build->error();
    createRecordFileAt(build->filePath(QFileInfo(path).fileName()));
    if (!mdataBase)
        return mRecordFileLoadError != kSuccess ? mRecordFileLoadError : kNotCreated;
    int err;
    {
        const CorePassword core(password);
        err = password.isEmpty() ? mdataBase->SaveDatabase() : mdataBase->ChangePassword(core.c_str());
    }
    if (err == kDBNoError)
        err = mdataBase->ReleaseFile();
    cleanUPDS();
    dropRecordFile();
    if (err == kDBNoError)
        err = putInPlace(build->filePath(QFileInfo(path).fileName()), path);
    if (err != kDBNoError)
        return err;
    mMissingRecordFile.clear();
    reloadDataFromDB(path);
    if (!mdataBase)
        return mRecordFileLoadError != kSuccess ? mRecordFileLoadError : kNotCreated;
    if (!password.isEmpty() && !decryptWrapperWithPassword(password))
        return kBadArgument;
    return kSuccess;
}

bool WrapperRecordFile::discardNewRecordFile(bool forget) {
    if (!mdataBase || isReadOnly() || !mitems.isEmpty())
        return false;
    const QString path = databasePath();
    cleanUPDS();
    dropRecordFile();
    const bool gone = QFile::remove(path) || !QFileInfo::exists(path);
    if (gone && forget)
        QFile::remove(QFile::decodeName(QByteArray::fromStdString(RecordFileLock::LockFilePath(nativePath(path)))));
    if (gone && !forget)
        mMissingRecordFile = path;
    return gone;
}

void WrapperRecordFile::createRecordFileAt(const QString& path) {
    auto database =
        std::make_unique<CKevrolinDatabase>(nativePath(path), CKevrolinDatabase::OpenMode::ReadWrite);
    if (const int err = database->LoadDatabase(true); err != kDBNoError) {
        mRecordFileLoadError = err;
        return;
    }
    mdataBase = std::move(database);
    mAttachmentsRecovered = false;
    QVariantList categories, types;
    if (loadDefaultContent(&categories, &types)) {
        mcategories = categories;
        wrapper().createDefaultCategories();
        mtypes = types;
        wrapper().createDefaultTypes();
    }
    // The first save of a new file announces nothing.
    mdataBase->SaveDatabase();
    wrapper().updateIconSources();
    wrapper().addUnfiledCategory();
    wrapper().addUnfiledType();
    if (mInstallSamples) {
        mInstallSamples = false;
        if (mSampleImporter)
            installSampleRecords();
    }
}

int WrapperRecordFile::installSampleRecords() {
    if (!mSampleImporter || !mdataBase)
        return kBadArgument;
    const int result = mSampleImporter->importSampleRecords(wrapper());
    // Reloaded also after a failure: a partial import must not leave the lists stale.
    reloadData();
    return result;
}

void WrapperRecordFile::reloadDataFromDB(const QString& path) {
    cleanUPDS();
    dropRecordFile();
    mRecordFileAccess = RecordFileAccess::Writable;
    mUnreadableRecordFile.clear();
    auto database = std::make_unique<CKevrolinDatabase>(
        nativePath(path), isReadOnly() ? CKevrolinDatabase::OpenMode::ReadOnly
                                       : CKevrolinDatabase::OpenMode::ReadWriteExisting);
    int err = database->LoadDatabase(true);
    mRecordFileLoadError = err;
    const bool notWritable = err == -EACCES || err == -EPERM || err == -EROFS;
    if (!isReadOnly() && (err == kDBErrLocked || notWritable)) {
        // Shown, but never written: another Kevrolin has it, or it cannot be written.
        mRecordFileAccess =
            err == kDBErrLocked ? RecordFileAccess::HeldByAnotherWriter : RecordFileAccess::NotWritable;
        database = std::make_unique<CKevrolinDatabase>(nativePath(path), CKevrolinDatabase::OpenMode::ReadOnly);
        err = database->LoadDatabase(true);
        mRecordFileLoadError = err;
    }
    if (err == kDBNoError)
        mdataBase = std::move(database);
    else
        mUnreadableRecordFile = path; // a restore from a backup can still replace it
    mAttachmentsRecovered = false;
    wrapper().updateIconSources();
    if (err != kDBNoError)
        return;
    if (mdataBase->IsDBEncrypted()) {
        // While the password is typed: the memory its records will fill, mapped now.
        mitems.prepare(static_cast<qsizetype>(mdataBase->GetRecordCount()),
                       static_cast<std::size_t>(mdataBase->CalcFileSize(false)));
        return;
    }
    readListsAndRecordsFromDB();
}

void WrapperRecordFile::reloadData() {
    cleanUPDS();
    // The read-only build closed the file after reading it: read it afresh.
    const bool reopened = !mdataBase || !isReadOnly() || mdataBase->ReopenFile() == kDBNoError;
    wrapper().updateIconSources();
    if (!mdataBase || !reopened)
        return;
    if (!mdataBase->HasUsableKey())
        return;
    readListsAndRecordsFromDB();
}

void WrapperRecordFile::readListsAndRecordsFromDB() {
    readAllCategoriesFromDB();
    wrapper().addUnfiledCategory();
    readAllTypesFromDB();
    wrapper().addUnfiledType();
    readAllRecordsFromDB();
}

void WrapperRecordFile::reloadRecordsFromDB() {
    mitems.clear();
    mrecordIndexes.clear();
    readAllRecordsFromDB();
}

void WrapperRecordFile::readAllCategoriesFromDB() {
    if (!mdataBase || !mdataBase->HasUsableKey())
        return;
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    while (mdataBase->GetNextCategory(index, &record)) {
        wrapper().readCategoryRecord(record);
        ++index;
    }
}

void WrapperRecordFile::readAllTypesFromDB() {
    if (!mdataBase || !mdataBase->HasUsableKey())
        return;
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    while (mdataBase->GetNextType(index, &record)) {
        wrapper().readTypeRecord(record);
        ++index;
    }
}

void WrapperRecordFile::readAllRecordsFromDB() {
    if (!mdataBase || !mdataBase->HasUsableKey())
        return;
    // Each record is decrypted once, into the compact list; dictionaries wait for a caller.
    mitems.reserve(static_cast<qsizetype>(mitems.size() + mdataBase->GetRecordCount()),
                   static_cast<std::size_t>(mdataBase->CalcFileSize(false)));
    mrecordIndexes.reserve(mrecordIndexes.size() + mdataBase->GetRecordCount());
    std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> buffer;
    buffer.reserve(kDBMaxDataSize);
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    while (mdataBase->GetNextRecordInTypeAndCategory(index, kAllCategories, kAllCategories, &record)) {
        wrapper().appendCompactItem(record, buffer);
        mrecordIndexes.push_back(index);
        ++index;
    }
    mSmartLists->rebuildMostViewed();
    wrapper().recoverAttachmentFiles();
}

void WrapperRecordFile::cleanUPDS() {
    mcategories.clear();
    mtypes.clear();
    mitems.clear();
    mrecordIndexes.clear();
    mSmartLists->clear();
}

void WrapperRecordFile::finishForExit() {
    if (mIconStore)
        mIconStore->waitForWorkers();
    if (mdataBase)
        mdataBase->FinishForExit();
    mitems.wipeText();
    clearSyncPassword();
}

void WrapperRecordFile::cleanUpAll() {
    cleanUPDS();
    dropRecordFile();
}

void WrapperRecordFile::dropRecordFile() {
    // Staged files and deletions still due are settled by the next open.
    mStagedAttachments.clear();
    mAttachmentsToDelete.clear();
    mdataBase.reset(); // saves and closes the file
}

// ---- saving and passwords -----------------------------------------------------

QString WrapperRecordFile::recordFileAccessMessage() const {
    switch (mRecordFileAccess) {
    case RecordFileAccess::HeldByAnotherWriter:
        // Opened read-only, it stays so: closing the other one is not enough.
        return localized("Another Kevrolin has this record file open. It was opened read-only: "
                         "changes cannot be saved until the other Kevrolin is closed and this one is started "
                         "again.");
    case RecordFileAccess::NotWritable:
        return localized("This record file cannot be written (check its permissions). It was opened "
                         "read-only: changes cannot be saved.");
    case RecordFileAccess::Writable:
        break;
    }
    return {};
}

int WrapperRecordFile::saveToDataBase() {
    return saveToDataBase({});
}

int WrapperRecordFile::saveToDataBase(const std::function<void()>& onSaved) {
    if (!mdataBase)
        return kDBErrNotOpen;
    // A file opened read-only for want of access: a change is not saved, and says so.
    if (mMode == Mode::ReadWrite && mRecordFileAccess != RecordFileAccess::Writable)
        return mRecordFileAccess == RecordFileAccess::HeldByAnotherWriter ? kDBErrLocked : -EACCES;
    if (isReadOnly()) {
        if (onSaved)
            onSaved();
        return kSuccess;
    }
    const int err = mdataBase->SaveDatabase();
    // A failed save leaves the file as it was: nothing to announce.
    if (err != kDBNoError) {
        // A closed file was read afresh by the save: show what the file holds.
        if (err == kDBErrNotOpen)
            reloadData();
        return err;
    }
    wrapper().settleAttachments();
    if (onSaved)
        onSaved();
    postNotice(QLatin1String(kNoticeDatabaseModified));
    return kSuccess;
}

int WrapperRecordFile::storePassword(const QString& password) {
    if (!mdataBase || isReadOnly())
        return kBadArgument;
    if (!mdataBase->HasUsableKey())
        return kBadArgument;
    int err;
    {
        // A failed save leaves the records, crib and key as they were, so no
        // later save writes the file under a password the user was told it lacks.
        const CorePassword core(password);
        err = mdataBase->ChangePassword(core.c_str());
    }
    if (err != kDBNoError)
        return err;
    postNotice(QLatin1String(kNoticeDefaultUserChanged));
    return kSuccess;
}

bool WrapperRecordFile::decryptWrapperWithPassword(const QString& password) {
    if (!mdataBase)
        return false;
    // A wrong form changes nothing: the file keeps the key it has.
    const bool match = eitherPasswordForm(
        password, [this](const char* bytes) { return mdataBase->CheckPassword(bytes, true); });
    if (match)
        reloadData();
    return match;
}

bool WrapperRecordFile::hasPasswordDB(const QString& path) const {
    if (path.isNull()) {
        const DBAppInfoRecord* info = mdataBase ? mdataBase->GetAppInfo() : nullptr;
        return info != nullptr && CKevrolinDatabase::HasPassword(info->crib);
    }
    const std::string file = nativePath(path);
    if (!CKevrolinDatabase::DatabaseExists(file))
        return false;
    return CKevrolinDatabase::HasPasswordDB(file);
}

bool WrapperRecordFile::doesPasswordMatch(const QString& path, const QString& password) {
    // The bytes the service sets passwords with, or UTF-8.
    if (path.isNull())
        return mdataBase && eitherPasswordForm(password, [this](const char* bytes) {
                   return mdataBase->CheckPassword(bytes, false);
               });
    const std::string file = nativePath(path);
    return eitherPasswordForm(
        password, [&file](const char* bytes) { return CKevrolinDatabase::DoesPasswordMatch(file, bytes); });
}

int WrapperRecordFile::closeDatabaseFile() {
    return mdataBase ? mdataBase->ReleaseFile() : kSuccess;
}

int WrapperRecordFile::reOpenDatabaseFile(const QString& password) {
    if (!mdataBase || mdataBase->ReopenFile() != kDBNoError)
        return kNotCreated;
    if (!password.isEmpty() && mdataBase->IsDBEncrypted()) {
        if (!decryptWrapperWithPassword(password))
            return kBadArgument;
        return kSuccess;
    }
    reloadData();
    return kSuccess;
}

QString WrapperRecordFile::generatePasswordWith(quint16 flags, int length) const {
    char buffer[64] = {};
    randomword(length, flags, buffer, sizeof buffer);
    QString password = stringWithCCharacters(buffer, sizeof buffer);
    SecureZero(buffer, sizeof buffer);
    return password;
}

// ---- what the sync reads ----------------------------------------------------------

void WrapperRecordFile::savePasswordForSync(const QString& password) {
    const std::lock_guard lock(gSyncPasswordMutex);
    HeldSyncPassword& held = syncPassword();
    const std::size_t bytes = static_cast<std::size_t>(password.size()) * sizeof(QChar);
    held.characters = SecureBuffer(std::max<std::size_t>(bytes, 1)); // the old one is wiped
    if (bytes)
        std::memcpy(held.characters.data(), password.constData(), bytes);
    held.length = password.size();
    held.set = !password.isNull();
}

void WrapperRecordFile::clearSyncPassword() {
    const std::lock_guard lock(gSyncPasswordMutex);
    HeldSyncPassword& held = syncPassword();
    held.characters = SecureBuffer();
    held.length = 0;
    held.set = false;
}

QString WrapperRecordFile::passwordForSync() {
    const std::lock_guard lock(gSyncPasswordMutex);
    const HeldSyncPassword& held = syncPassword();
    if (!held.set)
        return QString();
    return QString(reinterpret_cast<const QChar*>(held.characters.data()), held.length);
}

QList<quint32> WrapperRecordFile::readAllDeletedRecordsFromDB() const {
    QList<quint32> ids;
    if (!mdataBase)
        return ids;
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    while (mdataBase->GetNextDeletedRecordInTypeAndCategory(index, kAllCategories, kAllCategories, &record)) {
        ids.append(record->UniqueID());
        ++index;
    }
    return ids;
}

QList<quint32> WrapperRecordFile::readAllEditedRecordsFromDB() const {
    QList<quint32> ids;
    if (!mdataBase)
        return ids;
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    while (mdataBase->GetNextEditedRecordInTypeAndCategory(index, kAllCategories, kAllCategories, &record)) {
        if (!record->IsDeleted())
            ids.append(record->UniqueID());
        ++index;
    }
    return ids;
}

namespace {

QStringList flaggedUIDs(const CKevrolinDatabase* db, std::uint8_t kind, std::uint8_t mask) {
    QStringList uids;
    if (!db)
        return uids;
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    while (db->GetNextFlaggedRecord(kind, mask, index, &record)) {
        UID uid;
        std::memcpy(uid.bytes.data(), record->UIDBytes(), 8);
        uids.append(QString::fromLatin1(UID_ToString(uid)));
        ++index;
    }
    return uids;
}

} // namespace

QStringList WrapperRecordFile::deletedCategories() const {
    return flaggedUIDs(mdataBase.get(), kDBKindCategory, kDBFlagDeleted);
}
QStringList WrapperRecordFile::deletedTypes() const {
    return flaggedUIDs(mdataBase.get(), kDBKindType, kDBFlagDeleted);
}
QStringList WrapperRecordFile::editedCategories() const {
    return flaggedUIDs(mdataBase.get(), kDBKindCategory, kDBFlagChanged);
}
QStringList WrapperRecordFile::editedTypes() const {
    return flaggedUIDs(mdataBase.get(), kDBKindType, kDBFlagChanged);
}

} // namespace kv

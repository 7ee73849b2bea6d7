// Data locations and paths of the database service: where each user's data
// folder and backup folder live, and moving them when a location changes.
#include "service/KevrolinDataBaseWrapper.h"

#include "service/KVExchangeSupport.h"

#include "platform/DistributedNotice.h"
#include "platform/Localization.h"
#include "service/MVUserDefaults.h"

#include <QDir>
#include <QFileInfo>

namespace kv {

namespace {

using W = KevrolinDataBaseWrapper;

QString key(const char* k) {
    return QLatin1String(k);
}

QString dataHomeFolder() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(QDir::homePath() + QLatin1String("/.local/share"));
}

constexpr char kPlaceholder[] = "%@";

QString join(const QString& location, const QString& name) {
    return QDir::cleanPath(location) + QLatin1Char('/') + name;
}

// Copies <oldParent>/<folder> into target, made when missing. True also when
// there is nothing to copy; the old folder stays either way.
bool copyUserFolder(const QString& oldParent, const QString& folder, const QString& target,
                    const FileOperations& ops) {
    const QString source = join(oldParent, folder);
    if (!isRealFolder(source))
        return true;
    if (!QFileInfo(target).isDir())
        W::createDirectoryRecursivelyAtPath(target);
    return copyFolderVerified(source, join(target, folder), ops);
}

} // namespace

QString getDefaultDatabaseLocation(const MVUserDefaults& defaults) {
    if (defaults.isAppLuachedFromRemovableDisk())
        return QLatin1String(kPlaceholder) + QLatin1Char('/');
    return dataHomeFolder() + QLatin1String("/Kevrolin Coffer/");
}

QString getDefaultDatabaseBackupLocation(const MVUserDefaults& defaults) {
    if (defaults.isAppLuachedFromRemovableDisk())
        return QLatin1String(kPlaceholder) + QLatin1String("/Backup");
    return dataHomeFolder() + QLatin1String("/Kevrolin Coffer/Backup");
}

QString stringByAddingBasePath(const QString& locationTemplate, const MVUserDefaults& defaults) {
    if (defaults.isAppLuachedFromRemovableDisk()) {
        if (locationTemplate.startsWith(QLatin1String(kPlaceholder)))
            return defaults.folderPathKevrolin() + locationTemplate.mid(2);
        return locationTemplate;
    }
    if (locationTemplate == QLatin1String("~"))
        return QDir::homePath();
    if (locationTemplate.startsWith(QLatin1String("~/")))
        return QDir::homePath() + locationTemplate.mid(1);
    return locationTemplate;
}

QString getDefaultDatabaseLocation() {
    return getDefaultDatabaseLocation(MVUserDefaults::standardUserDefaults());
}

QString getDefaultDatabaseBackupLocation() {
    return getDefaultDatabaseBackupLocation(MVUserDefaults::standardUserDefaults());
}

QString stringByAddingBasePath(const QString& locationTemplate) {
    return stringByAddingBasePath(locationTemplate, MVUserDefaults::standardUserDefaults());
}

// ---- Folder names ----

QString WrapperPaths::userNameByRemovingStandaloneKeyFromString(const QString& name) {
    const QString marker = QLatin1Char('<') + localized("Standalone") + QLatin1Char('>');
    return name.startsWith(marker) ? name.mid(marker.size()) : name;
}

QString WrapperPaths::userDataFolderName(const QVariantMap& user) {
    const QString s = localized("Standalone");
    const QString name = user.value(key(kUserName)).toString();
    const QString stripped = userNameByRemovingStandaloneKeyFromString(name);
    QString folder;
    if (name == s || user.contains(key(kPalmUserID))) {
        folder = name;
    } else if (user.contains(key(kiPhoneUserID))) {
        const QString id = user.value(key(kiPhoneUserID)).toString();
        if (id == QLatin1String(kDeviceID)) {
            folder = name.startsWith(QLatin1Char('<') + s + QLatin1Char('>'))
                         ? QLatin1Char('_') + s + QLatin1Char('_') + stripped
                         : name;
        } else {
            if (!isSafePathComponent(id))
                return {};
            folder = name + QLatin1Char('(') + id + QLatin1Char(')');
        }
    } else {
        folder = QLatin1Char('_') + s + QLatin1Char('_') + stripped;
    }
    if (!isSafePathComponent(name) || !isSafePathComponent(stripped) || !isSafePathComponent(folder))
        return {};
    return folder;
}

QString WrapperPaths::userBackupFolderName(const QVariantMap& user) {
    const QString s = localized("Standalone");
    const QString name = user.value(key(kUserName)).toString();
    const QString stripped = userNameByRemovingStandaloneKeyFromString(name);
    QString folder;
    if (name == s || user.contains(key(kiPhoneUserID)))
        folder = QLatin1String("Backup-") + name;
    else if (user.contains(key(kPalmUserID)))
        folder = QLatin1String("Backup-Palm_") + name;
    else
        folder = QLatin1String("Backup--_") + s + QLatin1Char('_') + stripped;
    if (!isSafePathComponent(name) || !isSafePathComponent(stripped) || !isSafePathComponent(folder))
        return {};
    return folder;
}

// ---- Locations ----

QString WrapperPaths::userFolderPath(const QVariantMap& user, const char* locationKey) const {
    const QString location = resolvedLocation(user, locationKey);
    const QString folder =
        qstrcmp(locationKey, kBackupLocation) == 0 ? userBackupFolderName(user) : userDataFolderName(user);
    // Only an absolute location and a one-component folder name can give a path.
    if (folder.isEmpty() || !QDir::isAbsolutePath(location))
        return {};
    return join(location, folder);
}

QString WrapperPaths::resolvedLocation(const QVariantMap& user, const char* k) const {
    QVariant stored = user.value(key(k));
    QString locationTemplate = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    if (locationTemplate.isEmpty())
        locationTemplate = qstrcmp(k, kBackupLocation) == 0 ? getDefaultDatabaseBackupLocation(*mDefaults)
                                                            : getDefaultDatabaseLocation(*mDefaults);
    return stringByAddingBasePath(locationTemplate, *mDefaults);
}

QString WrapperPaths::recordFilePathForUser(const QString& name, int* returnCode) const {
    const QVariantMap* user = userDictionary(name);
    if (!user) {
        if (returnCode)
            *returnCode = kNoSuchUser;
        return {};
    }
    const QString folder = userFolderPath(*user, kDataBaseLocation);
    if (folder.isEmpty()) {
        if (returnCode)
            *returnCode = kBadArgument;
        return {};
    }
    if (returnCode)
        *returnCode = kSuccess;
    return folder + QLatin1Char('/') + localized("KevrolinDataBase.kvd");
}

QString WrapperPaths::databaseFilePathForUser(const QString& name, int* returnCode) {
    int code = kSuccess;
    const QString path = recordFilePathForUser(name, &code);
    if (returnCode)
        *returnCode = code;
    if (code != kSuccess)
        return {};
    const QVariantMap* user = userDictionary(name);
    if (user->contains(key(kiPhoneUserID)) &&
        user->value(key(kiPhoneUserID)).toString() != QLatin1String(kDeviceID))
        mDefaults->removeObjectForKey(key(kOldDBUsersKey));
    const QString location = QDir::cleanPath(resolvedLocation(*user, kDataBaseLocation));
    const QString folder = QFileInfo(path).absolutePath();
    if (isPathInside(folder, location)) {
        if (!QFileInfo(location).isDir())
            createDirectoryRecursivelyAtPath(location);
        if (!QFileInfo(folder).isDir())
            makePrivateFolder(folder);
    }
    return path;
}

QString WrapperPaths::backupbaseFilePathForUser(const QString& name, int* returnCode) {
    QVariantMap* user = mutableUser(name);
    if (!user) {
        if (returnCode)
            *returnCode = kNoSuchUser;
        return {};
    }
    const QString folder = getBackupFolderNameForUser(name);
    if (folder.isEmpty()) {
        if (returnCode)
            *returnCode = kBadArgument;
        return {};
    }
    const QVariant stored = user->value(key(kBackUpID));
    qlonglong n = stored.isValid() ? stored.toLongLong() : 0;
    if (n < 0 || n > 4)
        n = 0;
    const QString location = QFileInfo(folder).absolutePath();
    if (!QFileInfo(location).isDir())
        createDirectoryRecursivelyAtPath(location);
    if (!QFileInfo(folder).isDir())
        makePrivateFolder(folder);
    user->insert(key(kBackUpID), n + 1);
    savePreference();
    if (returnCode)
        *returnCode = kSuccess;
    return folder + QStringLiteral("/Backup %1.kvx").arg(n);
}

QString WrapperPaths::getBackupFolderNameForUser(const QString& name) const {
    const QVariantMap* user = userDictionary(name);
    return user ? userFolderPath(*user, kBackupLocation) : QString();
}

QString WrapperPaths::databaseBaseLocationofUser(const QString& name) const {
    const QVariantMap* user = userDictionary(name);
    return user ? resolvedLocation(*user, kDataBaseLocation) : QString();
}

QString WrapperPaths::getCurrentUserFilesPath() const {
    const int current = currentUserIndex();
    if (current < 0)
        return {};
    return userFolderPath(mUsersArray[current], kDataBaseLocation);
}

QString WrapperPaths::dataBaseLocation(int* returnCode) const {
    const int current = currentUserIndex();
    if (returnCode)
        *returnCode = current >= 0 ? kSuccess : kNoSuchUser;
    return current >= 0 ? resolvedLocation(mUsersArray[current], kDataBaseLocation) : QString();
}

QString WrapperPaths::backupBaseLocation(int* returnCode) const {
    const int current = currentUserIndex();
    if (returnCode)
        *returnCode = current >= 0 ? kSuccess : kNoSuchUser;
    return current >= 0 ? resolvedLocation(mUsersArray[current], kBackupLocation) : QString();
}

// ---- Moving and copying ----

int WrapperPaths::moveCurrentUserFolder(const QString& oldFolder, const QString& newLocationTemplate,
                                        const char* /*key*/, QString* error) {
    const QString newLocation = stringByAddingBasePath(newLocationTemplate, *mDefaults);
    if (!QDir::isAbsolutePath(newLocation)) {
        if (error)
            *error = QStringLiteral("The location must be an absolute path: %1").arg(newLocation);
        return kBadArgument;
    }
    if (!isRealFolder(oldFolder))
        return kSuccess; // nothing there yet: only the setting changes
    const QString newFolder = join(newLocation, QFileInfo(oldFolder).fileName());
    if (QDir::cleanPath(newFolder) == QDir::cleanPath(oldFolder))
        return kSuccess;
    if (QDir::cleanPath(newLocation) == QDir::cleanPath(oldFolder) || isPathInside(newLocation, oldFolder)) {
        if (error)
            *error = QStringLiteral("Cannot move %1 into itself").arg(oldFolder);
        return kBadArgument;
    }
    if (QFileInfo::exists(newFolder) || QFileInfo(newFolder).isSymLink()) {
        if (error)
            *error = QStringLiteral("%1 exists already").arg(newFolder);
        return kNameExists;
    }
    if (!QFileInfo(newLocation).isDir())
        createDirectoryRecursivelyAtPath(newLocation);
    if (!QFileInfo(newLocation).isDir()) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1").arg(newLocation);
        return kNotCreated;
    }
    return moveFolder(oldFolder, newFolder, mFileOperations, error) ? kSuccess : kNotCreated;
}

int WrapperPaths::setDataBaseLocation(const QString& path, QString* error) {
    const int current = currentUserIndex();
    if (current < 0)
        return kNoSuchUser;
    const QString oldFolder = getCurrentUserFilesPath();
    if (oldFolder.isEmpty() || path.isEmpty())
        return kBadArgument;
    const QString openFile = wrapper().databasePath();
    const int moved = moveCurrentUserFolder(oldFolder, path, kDataBaseLocation, error);
    if (moved != kSuccess)
        return moved; // the data and the setting stay where they were
    mUsersArray[current].insert(key(kDataBaseLocation), path);
    // The open record file moved with the folder: later saves go to its new place.
    if (openFile.startsWith(oldFolder + QLatin1Char('/')) && !QFileInfo::exists(openFile))
        wrapper().recordFileMoved(join(getCurrentUserFilesPath(), openFile.mid(oldFolder.size() + 1)));
    const int result = saveResult();
    postNotice(QLatin1String(kNoticeDefaultUserChanged));
    return result;
}

int WrapperPaths::setBackUpLocation(const QString& path, QString* error) {
    const int current = currentUserIndex();
    if (current < 0)
        return kNoSuchUser;
    const QString oldFolder =
        getBackupFolderNameForUser(mUsersArray[current].value(key(kUserName)).toString());
    if (oldFolder.isEmpty() || path.isEmpty())
        return kBadArgument;
    const int moved = moveCurrentUserFolder(oldFolder, path, kBackupLocation, error);
    if (moved != kSuccess)
        return moved;
    mUsersArray[current].insert(key(kBackupLocation), path);
    return saveResult();
}

int WrapperPaths::changeDatabaseLocationForAllUsersToPath(const QString& path) {
    const QString defaultTemplate = getDefaultDatabaseLocation(*mDefaults);
    const QString targetTemplate = path.isEmpty() ? defaultTemplate : path;
    const QString target = stringByAddingBasePath(targetTemplate, *mDefaults);
    const QString defaultLocation = QDir::cleanPath(stringByAddingBasePath(defaultTemplate, *mDefaults));
    if (!QDir::isAbsolutePath(target) || !QDir::isAbsolutePath(defaultLocation))
        return kBadArgument;
    const QString oldDefault = join(QFileInfo(defaultLocation).absolutePath(), QStringLiteral("Kevrolin"));
    int result = kSuccess;
    for (qsizetype i = 0; i < mUsersArray.size(); ++i) {
        if (QDir::cleanPath(resolvedLocation(mUsersArray[i], kDataBaseLocation)) != oldDefault)
            break;
        const QString folder = userDataFolderName(mUsersArray[i]);
        if (folder.isEmpty()) {
            result = kBadArgument;
            continue;
        }
        // A copy: the old folder stays; the user switches only when the copy is whole.
        if (!copyUserFolder(oldDefault, folder, target, mFileOperations)) {
            result = kNotCreated;
            continue;
        }
        mUsersArray[i].insert(key(kDataBaseLocation), targetTemplate);
        savePreference();
        postNotice(QLatin1String(kNoticeDefaultUserChanged));
    }
    return result;
}

int WrapperPaths::changeDatabaseBackupLocationForAllUsersToPath(const QString& path) {
    const QString defaultTemplate = getDefaultDatabaseBackupLocation(*mDefaults);
    const QString targetTemplate = path.isEmpty() ? defaultTemplate : path;
    const QString target = stringByAddingBasePath(targetTemplate, *mDefaults);
    const QString defaultData =
        QDir::cleanPath(stringByAddingBasePath(getDefaultDatabaseLocation(*mDefaults), *mDefaults));
    if (!QDir::isAbsolutePath(target) || !QDir::isAbsolutePath(defaultData))
        return kBadArgument;
    // The old relative default "./Kevrolin/Backup" belongs beside the old data location.
    const QString oldBackup = join(QFileInfo(defaultData).absolutePath(), QStringLiteral("Kevrolin/Backup"));
    int result = kSuccess;
    for (qsizetype i = 0; i < mUsersArray.size(); ++i) {
        const QString stored = mUsersArray[i].value(key(kBackupLocation)).toString();
        if (stored != QLatin1String("./Kevrolin/Backup") &&
            QDir::cleanPath(stringByAddingBasePath(stored, *mDefaults)) != oldBackup)
            break;
        const QString folder = userBackupFolderName(mUsersArray[i]);
        if (folder.isEmpty()) {
            result = kBadArgument;
            continue;
        }
        if (!copyUserFolder(oldBackup, folder, target, mFileOperations)) {
            result = kNotCreated;
            continue;
        }
        mUsersArray[i].insert(key(kBackupLocation), targetTemplate);
        savePreference();
    }
    return result;
}

void WrapperPaths::createDirectoryRecursivelyAtPath(const QString& path) {
    if (path.isEmpty())
        return;
    makePrivateFolder(path);
}

namespace {

void noteLeft(QStringList* left, const QString& what) {
    if (left)
        left->append(what);
}

// The first free name of the form "<path><suffix>", "<path><suffix> 2", ...
QString freeArchiveName(const QString& path, const QString& suffix) {
    QString archive = path + suffix;
    for (int n = 2; QFileInfo::exists(archive) || QFileInfo(archive).isSymLink(); ++n)
        archive = path + suffix + QLatin1Char(' ') + QString::number(n);
    return archive;
}

} // namespace

bool WrapperPaths::eraseDataFolder(const QString& folder, QStringList* left) {
    if (!QFileInfo(folder).isSymLink() && !QFileInfo::exists(folder))
        return true;
    QString error;
    const QString real = folderBehindLink(folder, &error);
    if (real.isEmpty()) {
        noteLeft(left, error);
        return false;
    }
    // A linked folder is emptied: the link and the folder it names stay for the next start.
    const bool ok = real == folder ? removeFolderRecursively(folder, &error) : emptyFolder(real, &error);
    if (!ok)
        noteLeft(left, error.isEmpty() ? folder : error);
    return ok;
}

bool WrapperPaths::archiveDataFolder(const QString& folder, const QString& destination, QStringList* left,
                                     std::vector<MovedFolder>* moved) {
    if (!QFileInfo(folder).isSymLink() && !QFileInfo::exists(folder))
        return true;
    QString error;
    const QString real = folderBehindLink(folder, &error);
    if (real.isEmpty()) {
        noteLeft(left, error);
        return false;
    }
    if (!moveFolder(real, destination, mFileOperations, &error)) {
        noteLeft(left, error.isEmpty() ? folder : error);
        return false;
    }
    MovedFolder done{real, destination, {}, {}};
    if (real != folder) {
        done.link = folder;
        done.linkTarget = QFileInfo(folder).symLinkTarget();
        QFile::remove(folder); // the link names nothing now
    }
    if (moved)
        moved->push_back(std::move(done));
    return true;
}

bool WrapperPaths::moveFoldersBack(std::vector<MovedFolder>& moved, QStringList* left) {
    bool ok = true;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        QString error;
        if (!moveFolder(it->to, it->from, mFileOperations, &error)) {
            noteLeft(left, localized("%1 was archived as %2 and could not be moved back: %3")
                               .arg(it->from, it->to, error));
            ok = false;
            continue;
        }
        if (!it->link.isEmpty() && !QFileInfo(it->link).isSymLink() &&
            !QFile::link(it->linkTarget, it->link)) {
            noteLeft(left,
                     localized("The link %1 to %2 could not be made again").arg(it->link, it->linkTarget));
            ok = false;
        }
    }
    moved.clear();
    return ok;
}

bool WrapperPaths::moveAllUserData(QStringList* left) {
    const QString base =
        QDir::cleanPath(stringByAddingBasePath(getDefaultDatabaseLocation(*mDefaults), *mDefaults));
    const QString backupBase =
        QDir::cleanPath(stringByAddingBasePath(getDefaultDatabaseBackupLocation(*mDefaults), *mDefaults));
    if (!QDir::isAbsolutePath(base) || base == QLatin1String("/")) {
        noteLeft(left, base);
        return false;
    }
    QString error;
    // A linked data folder: the archive goes beside the folder the link names, on its disk.
    const QString realBase = folderBehindLink(base, &error);
    if (realBase.isEmpty()) {
        noteLeft(left, error);
        return false;
    }
    // Backups kept elsewhere join the default backup folder, inside the data folder that is archived.
    const QString backupTarget =
        isPathInside(backupBase, base) ? realBase + backupBase.mid(base.size()) : backupBase;
    // All or nothing: once a step fails, what was moved so far goes back and every user keeps his data
    // where it was.
    std::vector<MovedFolder> moved;
    bool ok = true;
    const auto gather = [&](const QString& source, const QString& parent) {
        if (!ok)
            return;
        createDirectoryRecursivelyAtPath(parent);
        // Something of that name already there stays: the gathered folder takes a free name beside it.
        const QString destination = freeArchiveName(join(parent, QFileInfo(source).fileName()), QString());
        ok = archiveDataFolder(source, destination, left, &moved);
    };
    for (const QVariantMap& user : std::as_const(mUsersArray)) {
        const QString folder = userDataFolderName(user);
        const QString location = QDir::cleanPath(resolvedLocation(user, kDataBaseLocation));
        if (!folder.isEmpty() && QDir::isAbsolutePath(location) && location != base) {
            const QString source = join(location, folder);
            if (QFileInfo(source).isDir() && wrapper().isOurs(user, source))
                gather(source, realBase);
        }
        const QString backupFolder = getBackupFolderNameForUser(user.value(key(kUserName)).toString());
        if (!backupFolder.isEmpty() && QFileInfo(backupFolder).absolutePath() != backupBase &&
            QFileInfo(backupFolder).isDir() && wrapper().isOurs(user, backupFolder))
            gather(backupFolder, backupTarget);
    }
    if (!ok) {
        moveFoldersBack(moved, left);
        return false;
    }
    if (!isRealFolder(realBase))
        return true;
    // An earlier archive stays: the new one takes the first free name.
    const QString archive = freeArchiveName(realBase, QStringLiteral(".old"));
    if (!moveFolder(realBase, archive, mFileOperations, &error)) {
        noteLeft(left, error);
        moveFoldersBack(moved, left);
        return false;
    }
    if (realBase != base && !makePrivateFolder(realBase)) {
        // The link stays the data folder and needs a folder to name: the archive goes back.
        noteLeft(left, realBase);
        std::vector<MovedFolder> whole{{realBase, archive, {}, {}}};
        if (moveFoldersBack(whole, left))
            moveFoldersBack(moved, left);
        return false;
    }
    return true;
}

bool WrapperPaths::deleteAllUserData(QStringList* left) {
    const QString base =
        QDir::cleanPath(stringByAddingBasePath(getDefaultDatabaseLocation(*mDefaults), *mDefaults));
    const QString backupBase =
        QDir::cleanPath(stringByAddingBasePath(getDefaultDatabaseBackupLocation(*mDefaults), *mDefaults));
    if (!QDir::isAbsolutePath(base) || base == QLatin1String("/")) {
        noteLeft(left, base);
        return false;
    }
    bool ok = true;
    for (const QVariantMap& user : std::as_const(mUsersArray)) {
        const QString folder = userDataFolderName(user);
        const QString location = QDir::cleanPath(resolvedLocation(user, kDataBaseLocation));
        if (!folder.isEmpty() && QDir::isAbsolutePath(location) && location != base &&
            wrapper().isOurs(user, join(location, folder)))
            ok = eraseDataFolder(join(location, folder), left) && ok;
        const QString backupFolder = getBackupFolderNameForUser(user.value(key(kUserName)).toString());
        if (!backupFolder.isEmpty() && QFileInfo(backupFolder).absolutePath() != backupBase &&
            wrapper().isOurs(user, backupFolder))
            ok = eraseDataFolder(backupFolder, left) && ok;
    }
    return eraseDataFolder(base, left) && ok;
}

} // namespace kv

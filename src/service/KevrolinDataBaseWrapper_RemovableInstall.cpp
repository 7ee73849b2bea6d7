// A copy of the application on a removable disk: the executable and its
// resources, with a preference file holding only the current user, whose data
// and backups travel with it.
#include "service/KevrolinDataBaseWrapper.h"

#include "platform/PropertyList.h"
#include "service/MVUserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace kv {

namespace {

using W = KevrolinDataBaseWrapper;

QString key(const char* k) {
    return QLatin1String(k);
}

// Copies a file over what may be there, through a temporary sibling, so a
// failed copy leaves the old file whole.
bool replaceFileWithCopy(const QString& from, const QString& to, const FileOperations& ops) {
    const QString part = to + QLatin1String(".part");
    QFile::remove(part);
    QString error;
    if (!ops.copyFile(from, part, &error)) {
        QFile::remove(part);
        return false;
    }
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

} // namespace

KevrolinDataBaseWrapper::InstallSource WrapperPaths::runningInstallSource() {
    InstallSource source;
    source.executablePath = QCoreApplication::instance()
                                ? QCoreApplication::applicationFilePath()
                                : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QDir folder = QFileInfo(source.executablePath).absoluteDir();
    // A copy on a removable disk keeps its resources beside it; an installed
    // one in the data folder of its prefix.
    const QString beside = folder.filePath(QLatin1String(kPortableResourceFolder));
    const QString installed = QDir::cleanPath(folder.filePath(QStringLiteral("../share/kevrolin")));
    if (isRealFolder(beside))
        source.resourceFolder = beside;
    else if (isRealFolder(installed))
        source.resourceFolder = installed;
    return source;
}

void WrapperPaths::setInstallSource(InstallSource source) {
    mInstallSource = std::move(source);
}

int WrapperPaths::installKevrolinToRemovableDisk(const QString& destination) {
    if (!QDir::isAbsolutePath(destination))
        return kBadArgument;
    int result = kSuccess;
    const auto failed = [&result] { result = kNotCreated; };
    const InstallSource source = mInstallSource ? *mInstallSource : runningInstallSource();

    if (mHooks.saveToDataBase && !mHooks.saveToDataBase())
        failed();
    QDir().mkdir(destination);
    if (!isRealFolder(destination))
        return kNotCreated;
    const QDir target(destination);

    // The executable. Its data folder "Kevrolin" lies beside it, and removable
    // disks often ignore letter case, so it may not be called "kevrolin" there.
    QString executableName = QFileInfo(source.executablePath).fileName();
    if (executableName.compare(QLatin1String(MVUserDefaults::kDataFolderName), Qt::CaseInsensitive) == 0)
        executableName += QLatin1String("-portable");
    if (executableName.isEmpty() || !QFileInfo(source.executablePath).isFile() ||
        !replaceFileWithCopy(source.executablePath, target.filePath(executableName), mFileOperations))
        failed();
    if (!source.resourceFolder.isEmpty()) {
        const QString resources = target.filePath(QLatin1String(kPortableResourceFolder));
        if (isRealFolder(resources))
            removeFolderRecursively(resources);
        if (!isRealFolder(source.resourceFolder) ||
            !copyFolderVerified(source.resourceFolder, resources, mFileOperations))
            failed();
    }

    const QString dataFolder = target.filePath(QLatin1String(MVUserDefaults::kDataFolderName));
    QDir().mkdir(dataFolder);
    const QString prefFile = dataFolder + QLatin1Char('/') +
                             QLatin1String(MVUserDefaults::kBundleIdentifier) + QLatin1String(".plist");
    mDefaults->synchronize();
    const QString storePath = mDefaults->preferncePath();
    if (!QFileInfo(storePath).isFile() ||
        !replaceFileWithCopy(storePath, dataFolder + QLatin1Char('/') + QFileInfo(storePath).fileName(),
                             mFileOperations))
        failed();

    const int current = currentUserIndex();
    if (current < 0)
        return kNotCreated;
    QVariantMap user = mUsersArray[current];
    const QString userName = user.value(key(kUserName)).toString();
    // Data already on the disk is never replaced: it may be newer than ours.
    const QString userFolder = getCurrentUserFilesPath();
    if (isRealFolder(userFolder) &&
        !copyFolderVerified(userFolder, dataFolder + QLatin1Char('/') + QFileInfo(userFolder).fileName(),
                            mFileOperations))
        failed();
    user.insert(key(kDataBaseLocation), QStringLiteral("%@/"));
    const QString backups = dataFolder + QLatin1String("/Backup");
    QDir().mkdir(backups);
    const QString backupFolder = QFileInfo(backupbaseFilePathForUser(userName)).absolutePath();
    if (isRealFolder(backupFolder) &&
        !copyFolderVerified(backupFolder, backups + QLatin1Char('/') + QFileInfo(backupFolder).fileName(),
                            mFileOperations))
        failed();
    user.insert(key(kBackupLocation), QStringLiteral("%@/Backup"));
    user.remove(key(kDataSynchDetails));

    // Without a copied preference file nothing is written: the disk copy then
    // starts with the first-run set-up.
    const QVariant root = PropertyList::readFile(prefFile);
    if (root.typeId() != QMetaType::QVariantMap)
        return kNotCreated;
    QVariantMap preferences = root.toMap();
    QVariantMap entry = mPreferenceDictionary;
    entry.insert(key(kUsersKey), QVariantList{user});
    preferences.insert(key(kUserPreferenceKey), entry);
    if (!PropertyList::writeFile(prefFile, preferences))
        failed();
    return result;
}

} // namespace kv

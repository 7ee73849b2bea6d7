// Users beside the desktop users: phone partners, users made by hand in the
// list editor, users taken over from the other desktop editions' preference
// files; adding, renaming and deleting users with their folders.
#include "service/KevrolinDataBaseWrapper.h"

#include "service/KVExchangeSupport.h"

#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "service/MVUserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace kv {

namespace {

using W = KevrolinDataBaseWrapper;

QString key(const char* k) {
    return QLatin1String(k);
}

// The presence of the ID key alone makes a phone user. An entry holding an empty ID still counts,
// and so do users added by hand in the list editor, since they get an ID too.
bool isPhoneUser(const QVariantMap& user) {
    return user.contains(key(W::kiPhoneUserID));
}

QString nameOf(const QVariantMap& user) {
    return user.value(key(W::kUserName)).toString();
}

QString join(const QString& location, const QString& name) {
    return QDir::cleanPath(location) + QLatin1Char('/') + name;
}

// Compares device and inode numbers, so two spellings of one folder match where the file system
// ignores case. lstat does not follow links, so a link and its target count as different entries.
// If either path cannot be read the answer is false.
bool sameEntry(const QString& a, const QString& b) {
    struct stat sa {
    }, sb{};
    if (::lstat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::lstat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Renames a folder within its location. On a file system that ignores case
// the new name may already "exist" as the folder itself; then it goes by way
// of a temporary name.
bool renameFolder(const QString& from, const QString& to, const FileOperations& ops) {
    // exists() follows links and reports false for a link whose target is gone. The isSymLink()
    // test catches that case, so a dangling link still counts as a taken name.
    if (!QFileInfo::exists(to) && !QFileInfo(to).isSymLink())
        return moveFolder(from, to, ops);
    if (!sameEntry(from, to))
        return false; // another folder has that name: never merge or replace it
    // Renaming "Anna" to "anna" goes "Anna", then "Anna.renaming", then "anna".
    const QString step = from + QLatin1String(".renaming");
    int code = 0;
    if (!ops.renameEntry(from, step, &code))
        return false;
    if (ops.renameEntry(step, to, &code))
        return true;
    // The second step failed, so the folder gets its old name back and does not stay under the
    // temporary one, where the user's entry would not find it.
    ops.renameEntry(step, from, &code);
    return false;
}

// Creates nothing when the default location does not resolve to an absolute path, as a relative
// one would depend on the working directory. The outcome is not reported to the caller.
void makeDataFolderAtDefaultLocation(const QVariantMap& user, const MVUserDefaults& defaults) {
    const QString location = stringByAddingBasePath(getDefaultDatabaseLocation(defaults), defaults);
    if (QDir::isAbsolutePath(location)) {
        W::createDirectoryRecursivelyAtPath(location);
        makePrivateFolder(QDir(location).filePath(W::userDataFolderName(user)));
    }
}

} // namespace

// ---- Lookups ----

bool WrapperUsers::isIphoneUser(const QString& userName) const {
    // An unknown name gives a null pointer and so false. The localized standalone user counts as a
    // phone user even without an ID, but only while he is in the list.
    const QVariantMap* user = userDictionary(userName);
    return user && (userName == localized("Standalone") || isPhoneUser(*user));
}

QStringList WrapperUsers::getiPhoneUsersIDs() const {
    QStringList ids;
    // Starts at 1, so the first user is left out even if he carries an ID; getiPhoneUsers does
    // include him. IDs shared by several users appear more than once.
    for (qsizetype i = 1; i < mUsersArray.size(); ++i)
        if (isPhoneUser(mUsersArray[i]))
            ids.append(mUsersArray[i].value(key(kiPhoneUserID)).toString());
    return ids;
}

QStringList WrapperUsers::getiPhoneUsers() const {
    QStringList names;
    for (const QVariantMap& user : mUsersArray)
        if (isPhoneUser(user))
            names.append(nameOf(user));
    return names;
}

// Ignores letter case, which lets addiPhoneUser spot a user whose name changed only in case. When
// nothing matches the result is the list size, for example 3 for three users, so callers must
// compare with the size before using it as an index.
int WrapperUsers::iPhoneUserIndexWithUsername(const QString& userName) const {
    for (qsizetype i = 0; i < mUsersArray.size(); ++i)
        if (isPhoneUser(mUsersArray[i]) && nameOf(mUsersArray[i]).compare(userName, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return static_cast<int>(mUsersArray.size());
}

// Matches the ID exactly and skips the first user. As with the lookup by name, the list size means
// not found.
int WrapperUsers::iPhoneUserIndexWithID(const QString& identifier) const {
    for (qsizetype i = 1; i < mUsersArray.size(); ++i)
        if (isPhoneUser(mUsersArray[i]) && mUsersArray[i].value(key(kiPhoneUserID)).toString() == identifier)
            return static_cast<int>(i);
    return static_cast<int>(mUsersArray.size());
}

// ---- Adding ----

QVariantMap WrapperUsers::makeDeviceUser(const QString& userName) const {
    QVariantMap user = createDefaultUserDictionary();
    user.insert(key(kUserName), userName);
    return user;
}

// Moves the folders only; the list entry keeps its old name until the caller changes it after
// kSuccess. The new paths come from a copy of the entry with the new name, so they follow the same
// rules as the old ones.
int WrapperUsers::renameUserFolders(int index, const QString& newName) {
    const QVariantMap& user = mUsersArray[index];
    QVariantMap renamed = user;
    renamed.insert(key(kUserName), newName);
    const QString dataFrom = userFolderPath(user, kDataBaseLocation);
    const QString dataTo = userFolderPath(renamed, kDataBaseLocation);
    const QString backupFrom = userFolderPath(user, kBackupLocation);
    const QString backupTo = userFolderPath(renamed, kBackupLocation);
    // All four paths are checked before the first move, so a name or location that gives no path
    // leaves the disk untouched.
    if (dataFrom.isEmpty() || dataTo.isEmpty() || backupFrom.isEmpty() || backupTo.isEmpty())
        return kBadArgument;
    bool dataMoved = false;
    // A folder that does not exist is no error: there is nothing to move and the user can still be
    // renamed.
    if (dataFrom != dataTo && isRealFolder(dataFrom)) {
        if (!renameFolder(dataFrom, dataTo, mFileOperations))
            return kNotCreated;
        dataMoved = true;
    }
    if (backupFrom != backupTo && isRealFolder(backupFrom) &&
        !renameFolder(backupFrom, backupTo, mFileOperations)) {
        // Data and backup folders should carry the same name, so a failed backup move takes the
        // data folder back. This is done only if it was moved in this call.
        if (dataMoved)
            renameFolder(dataTo, dataFrom, mFileOperations);
        return kNotCreated;
    }
    return kSuccess;
}

// Folders move first and the entry changes only when that worked, so a failed move leaves list and
// disk in agreement. Returns 2 when the renamed user is the current one and kSuccess for another
// user.
int WrapperUsers::renameDeviceUser(int index, const QString& newName, const QString& newLocation) {
    const bool current = index == currentUserIndex();
    const int moved = renameUserFolders(index, newName);
    if (moved != kSuccess)
        return moved;
    mUsersArray[index].insert(key(kUserName), newName);
    // A null location keeps the stored one. The test is for null, not empty, so an empty string
    // that is not null would be stored.
    if (!newLocation.isNull())
        mUsersArray[index].insert(key(kDataBaseLocation), newLocation);
    // The preferences refer to the current user by name, so that reference has to follow the
    // rename.
    if (current)
        mPreferenceDictionary.insert(key(kDefaultUserKey), newName);
    const int saved = saveResult();
    // Called even when saving failed, because the folders have already moved and the open record
    // file has a new path either way.
    if (current && mHooks.currentRecordFileMoved)
        mHooks.currentRecordFileMoved(recordFilePathForUser(newName));
    if (saved != kSuccess)
        return saved;
    return current ? 2 : kSuccess;
}

// Returns 1 when a user was added, kSuccess when there was nothing to do, and the result of
// renameDeviceUser when only the spelling changed, which can be 2.
int WrapperUsers::addiPhoneUser(const QString& userName, const QString& identifier) {
    if (identifier.isEmpty())
        return kBadArgument;
    const bool manual = identifier == QLatin1String(kManualID);
    QVariantMap user = makeDeviceUser(userName);
    // kManualID is a marker, not a real ID. Such a user is stored with kDeviceID as his ID, and a
    // separate key records that he was made by hand.
    user.insert(key(kiPhoneUserID), manual ? QString::fromLatin1(kDeviceID) : identifier);
    if (manual)
        user.insert(key(kManuallCreatedUser), QString::fromLatin1(kManualID));
    // Checked before anything is created, so a name that yields no folder name leaves no trace.
    if (userName.isEmpty() || userDataFolderName(user).isEmpty())
        return kBadArgument;

    const int found = iPhoneUserIndexWithUsername(userName);
    if (found >= mUsersArray.size()) {
        if (indexOfUser(userName) < mUsersArray.size())
            return kSuccess; // a desktop user of that name exists: nothing to add
        if (checkNewUserName(userName) != kSuccess)
            return kBadArgument; // would share a folder name with another user in some letter case
        makeDataFolderAtDefaultLocation(user, *mDefaults);
        mUsersArray.append(user);
        return saveResult() == kSuccess ? 1 : kNotCreated;
    }

    const QString oldName = nameOf(mUsersArray[found]);
    if (oldName == userName || indexOfUser(userName) < mUsersArray.size())
        return kSuccess;
    // Only the letter case differs: the user and his folders take the new form.
    return renameDeviceUser(found, userName);
}

// Unlike addiPhoneUser, the user comes with his own location, and the folder is made there and not
// at the default one. The result values are the same.
int WrapperUsers::addBlackBerryUser(const QString& userName, const QString& identifier,
                                    const QString& location) {
    if (identifier.isEmpty())
        return kBadArgument;
    QVariantMap user = makeDeviceUser(userName);
    user.insert(key(kiPhoneUserID), identifier);
    user.insert(key(kDataBaseLocation), location);
    // The entry keeps the location as given; the resolved form serves only for this check and for
    // creating the folder.
    const QString resolved = stringByAddingBasePath(location, *mDefaults);
    if (userName.isEmpty() || userDataFolderName(user).isEmpty() || !QDir::isAbsolutePath(resolved))
        return kBadArgument;

    if (getiPhoneUsers().contains(identifier)) {
        const int index = iPhoneUserIndexWithID(identifier);
        if (index >= mUsersArray.size())
            return kSuccess;
        const QString oldName = nameOf(mUsersArray[index]);
        if (oldName == userName || indexOfUser(userName) < mUsersArray.size())
            return kSuccess;
        return renameDeviceUser(index, userName, location);
    }

    switch (checkNewUserName(userName)) {
    case kSuccess:
        break;
    case kNameExists:
        return kSuccess; // that user is here already (or one whose name differs only in case)
    default:
        return kBadArgument;
    }
    const QString folder = join(resolved, userDataFolderName(user));
    // An existing folder is taken over with its contents.
    if (!QFileInfo(folder).isDir())
        createDirectoryRecursivelyAtPath(folder);
    // The mark makes isOurs stricter when this user is deleted later.
    if (mAddingMergedUsers)
        user.insert(key(kMergedFromEdition), true);
    mUsersArray.append(user);
    return saveResult() == kSuccess ? 1 : kNotCreated;
}

int WrapperUsers::addUser(const QString& userName) {
    const QString s = localized("Standalone");
    // With the text "Standalone" and the name "Anna" the stored name is "<Standalone>Anna". The
    // checks below use this full form, so a plain "Anna" is a different name.
    const QString fullName = QLatin1Char('<') + s + QLatin1Char('>') + userName;
    if (getUsers().contains(fullName))
        return kNameExists;
    switch (checkNewUserName(fullName)) {
    case kSuccess:
        break;
    case kNameExists:
        return kNameExists;
    default:
        return kBadArgument;
    }
    QVariantMap user = makeDeviceUser(fullName);
    makeDataFolderAtDefaultLocation(user, *mDefaults);
    mUsersArray.append(user);
    return saveResult();
}

// ---- Deleting and renaming ----

bool WrapperUsers::isInsideOurLocations(const QString& folder) const {
    QStringList locations{stringByAddingBasePath(getDefaultDatabaseLocation(*mDefaults), *mDefaults),
                          stringByAddingBasePath(getDefaultDatabaseBackupLocation(*mDefaults), *mDefaults)};
    for (const QVariantMap& user : mUsersArray) {
        // Locations of merged users came from another edition's file. If they counted here, a
        // merged user's folder would lie inside his own location and always pass as ours.
        if (user.value(key(kMergedFromEdition)).toBool())
            continue;
        locations << resolvedLocation(user, kDataBaseLocation) << resolvedLocation(user, kBackupLocation);
    }
    for (const QString& location : std::as_const(locations))
        if (QDir::isAbsolutePath(location) && isPathInside(folder, location))
            return true;
    return false;
}

bool WrapperUsers::isOurs(const QVariantMap& user, const QString& folder) const {
    // Folders of users created here need no further check. Those of a merged user must lie inside
    // one of our own locations, otherwise deleting him leaves them on disk for the other edition.
    return !user.value(key(kMergedFromEdition)).toBool() || isInsideOurLocations(folder);
}

int WrapperUsers::deleteUser(const QString& userName) {
    const QStringList listed = getUsers();
    // The first user and the current user stay.
    if (!listed.contains(userName) || userName == listed.first() || userName == getDefaultUser())
        return kNoSuchUser;
    const int index = indexOfUser(userName);
    // A copy, because the entry is still needed while the folders are worked out and the list is
    // changed at the end.
    const QVariantMap user = mUsersArray[index];
    const auto mayRemove = [&](const QString& folder) {
        return !folder.isEmpty() && isRealFolder(folder) && isOurs(user, folder);
    };

    const QString location = resolvedLocation(user, kDataBaseLocation);
    const QString dataFolder = userFolderPath(user, kDataBaseLocation);
    const QString backupFolder = getBackupFolderNameForUser(userName);
    QStringList toRemove;
    if (mayRemove(dataFolder))
        toRemove << dataFolder;
    if (mayRemove(backupFolder))
        toRemove << backupFolder;
    if (userName == localized("Stand alone") && QDir::isAbsolutePath(location)) {
        // Folders of the first-run user of older versions.
        for (const QString& old :
             {join(location, localized("Stand alone")),
              join(location, localized("Backup") + QLatin1String("/Backup--_") + localized("Standalone") +
                                 QLatin1Char('_') + localized("Stand alone"))})
            if (isRealFolder(old) && !toRemove.contains(old))
                toRemove << old;
    }
    // Folders go before the list entry. One that was removed before a later failure is not
    // restored.
    for (const QString& folder : std::as_const(toRemove))
        if (!removeFolderRecursively(folder))
            return kNotCreated; // the user stays listed, so the deletion can be tried again

    mUsersArray.removeAt(index);
    return saveResult();
}

// Leaves the folders on disk. An unknown name and the current user are ignored without a message.
void WrapperUsers::deleteUserFromPreferenceListOnly(const QString& userName) {
    const int index = indexOfUser(userName);
    if (index >= mUsersArray.size() || index == currentUserIndex())
        return;
    mUsersArray.removeAt(index);
    savePreference();
}

int WrapperUsers::replaceUser(const QString& oldName, const QString& newName) {
    // The standalone marker is stripped first, so the checks, the folders and the stored entry all
    // use the same plain name.
    const QString name = userNameByRemovingStandaloneKeyFromString(newName);
    const QStringList listed = getUsers();
    if (oldName == name || listed.contains(name))
        return kNameExists;
    // The current user is refused here, so unlike renameDeviceUser this method need not update the
    // default user or report a moved record file.
    if (!listed.contains(oldName) || oldName == localized("Standalone") || name.isEmpty() ||
        oldName == listed.first() || oldName == getDefaultUser())
        return kNoSuchUser;
    switch (checkNewUserName(name, oldName)) {
    case kSuccess:
        break;
    case kNameExists:
        return kNameExists;
    default:
        return kNoSuchUser; // not a name a folder can carry
    }
    const int index = indexOfUser(oldName);
    const int moved = renameUserFolders(index, name);
    if (moved != kSuccess)
        return moved;
    mUsersArray[index].insert(key(kUserName), name);
    return saveResult();
}

// ---- Other editions ----

QString WrapperUsers::otherEditionPreferencePath() {
    return QDir::homePath() + QLatin1String("/Library/Preferences/com.morrowvale.kevrolin.plist");
}

void WrapperUsers::mergeUsersFromEditionFile(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // Our own preference file is never another edition's.
    const QString own = mDefaults->preferncePath();
    // The canonical paths catch links that lead to our file, and the inode comparison catches a
    // second hard link to it.
    if (QFileInfo(path).canonicalFilePath() == QFileInfo(own).canonicalFilePath() || sameEntry(path, own))
        return;
    const QVariant root = PropertyList::readFile(path);
    // toMap() gives an empty map for a value of another type, so a damaged or foreign file ends at
    // the type check below.
    const QVariant users = root.toMap().value(key(kUserPreferenceKey)).toMap().value(key(kUsersKey));
    if (users.typeId() != QMetaType::QVariantList)
        return;
    for (const QVariant& entry : users.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap user = entry.toMap();
        const QVariant name = user.value(key(kUserName));
        const QVariant id = user.value(key(kiPhoneUserID));
        const QVariant location = user.value(key(kDataBaseLocation));
        // Entries with a missing or mistyped name or location are skipped one by one, and the rest
        // are still read. A missing ID is allowed and becomes kDeviceID, but an ID of another type
        // is not.
        if (name.typeId() != QMetaType::QString || location.typeId() != QMetaType::QString ||
            (id.isValid() && id.typeId() != QMetaType::QString))
            continue;
        const QString identifier = id.isValid() ? id.toString() : QString::fromLatin1(kDeviceID);
        // Set only around this call, so users added in other ways do not get the merged mark. The
        // result is ignored, so one refused entry does not stop the others.
        mAddingMergedUsers = true;
        addBlackBerryUser(name.toString(), identifier, location.toString());
        mAddingMergedUsers = false;
    }
}

void WrapperUsers::checkAndAddiPhoneUsers() {
    mergeUsersFromEditionFile(otherEditionPreferencePath());
}

void WrapperUsers::checkAndAddBlackBerryUsers() {
    mergeUsersFromEditionFile(mDefaults->blackberryPreferencePath());
}

void WrapperUsers::saveOldDBUsers() {
    QVariantList names;
    for (const QString& name : getUsers())
        names.append(name);
    // Stores names only, without IDs or locations, and replaces the list saved before.
    mDefaults->setObject(names, key(kOldDBUsersKey));
    mDefaults->synchronize();
}

} // namespace kv
